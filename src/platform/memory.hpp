#pragma once
// Keeps the allocator from holding on to memory that large answers used once.

namespace tidemoor::platform {

// Call at the start of main, before any thread starts. Limits the allocator to a few arenas
// (one per thread would keep each thread's peak), and serves blocks of 1 MiB and more
// straight from the system, so a list's answer goes back to it when freed instead of
// raising a threshold that keeps the next ones in the heap.
void bound_allocator();

}  // namespace tidemoor::platform
