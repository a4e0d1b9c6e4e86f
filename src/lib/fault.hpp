#pragma once
// A broken internal assumption ends the process at once: message to stderr, no unwinding,
// so no lock is ever seen damaged by another thread.
#include <string_view>

namespace tidemoor {

[[noreturn]] void fault(std::string_view message);

#define TIDEMOOR_ASSERT(cond)                                                       \
    do {                                                                            \
        if (!(cond)) ::tidemoor::fault("assertion failed: " #cond " at " __FILE__); \
    } while (0)

}  // namespace tidemoor
