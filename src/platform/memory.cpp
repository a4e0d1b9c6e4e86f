/*
 * Tunes glibc's malloc; with another C library both functions do nothing.
 */
#include "platform/memory.hpp"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tidemoor::platform {

void bound_allocator() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Free space at the heap's top is kept up to 4 MiB.
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace tidemoor::platform
