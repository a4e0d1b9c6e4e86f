#pragma once
// Scheduling of the program's own threads.

namespace tidemoor::platform {

// Lowers the calling thread's priority for good (a few steps of nice): for threads that only
// take the processor time nothing else of the program wants. Does nothing where threads
// cannot be set apart.
void lower_this_thread_priority();

}  // namespace tidemoor::platform
