#pragma once
// Keeps the allocator from holding on to memory that large answers used once.

namespace tidemoor::platform {

// Call at the start of main, before any thread starts. Limits the allocator to a few arenas
// (one per thread would keep each thread's peak), and serves blocks of 1 MiB and more
// straight from the system, so a list's answer goes back to it when freed instead of
// raising a threshold that keeps the next ones in the heap.
void bound_allocator();

// Hands the free memory the allocator still holds back to the system: for the end of work that
// many threads did at once (a search), whose freed pieces would otherwise stay resident.
void release_free_memory();

}  // namespace tidemoor::platform
