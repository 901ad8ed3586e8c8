// Heap allocations of the whole bench process, counted by hooks in front of the C library's
// allocator and by a replacement of operator new: the per-frame figures of the benchmarks show
// what a frame allocates in the library and in the OpenCL runtime's worker threads.
#pragma once

namespace bench {

// False where the hooks are not built (sanitizer runtimes bring allocators of their own, and the
// hooks forward to the GNU C library's); the counts then stay 0.
bool counting_allocations();

long heap_allocations();  // malloc, calloc, realloc and the aligned forms, from every thread
long new_calls();         // operator new, from every thread (each is also a heap allocation)

}  // namespace bench
