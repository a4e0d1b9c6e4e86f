#include "lib/fault.hpp"

#include <unistd.h>

#include <cstdlib>

namespace tidemoor {

void fault(std::string_view message) {
    // write(2) directly: no locks, no buffers that another thread might hold.
    (void)!::write(2, message.data(), message.size());
    (void)!::write(2, "\n", 1);
    std::abort();
}

}  // namespace tidemoor
