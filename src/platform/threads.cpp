#include "platform/threads.hpp"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tidemoor::platform {

void lower_this_thread_priority() {
#if defined(__linux__)
    // On Linux a thread id names that thread alone. A failure leaves the priority as it was.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const int now = ::getpriority(PRIO_PROCESS, tid);
    (void)::setpriority(PRIO_PROCESS, tid, now + 5);
#endif
}

}  // namespace tidemoor::platform
