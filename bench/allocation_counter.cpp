/*
 * Counts the process's heap requests by defining the C allocation functions and operator new in
 * the executable itself. Each hook bumps an atomic total and passes the request on to glibc's
 * internal entry point. operator new adds to its own total and then calls malloc, so with the
 * hooks built one new raises both counts.
 */
#include "bench/allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define PELRO_BENCH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELRO_BENCH_SANITIZER 1
#endif
#endif

#if defined(__GLIBC__) && !defined(PELRO_BENCH_SANITIZER)
// __GLIBC__ comes from the library's headers, so this test has to stay below the includes.
#define PELRO_BENCH_COUNTS_ALLOCATIONS 1
#endif

namespace {
// Constant-initialised, so allocations made by other files' static constructors are already
// counted.
std::atomic<long> g_HeapAllocations{0};
std::atomic<long> g_NewCalls{0};

#if PELRO_BENCH_COUNTS_ALLOCATIONS
// Must not allocate, or the hooks would recurse. Relaxed order suffices because only the totals
// matter.
void count_heap_allocation() {
    g_HeapAllocations.fetch_add(1, std::memory_order_relaxed);
}
#endif
}  // namespace

namespace bench {

bool counting_allocations() {
#if PELRO_BENCH_COUNTS_ALLOCATIONS
    return true;
#else
    return false;
#endif
}

long heap_allocations() {
    return g_HeapAllocations.load(std::memory_order_relaxed);
}

long new_calls() {
    return g_NewCalls.load(std::memory_order_relaxed);
}

}  // namespace bench

#if PELRO_BENCH_COUNTS_ALLOCATIONS
// The executable's definitions come before the C library's for every module of the process; they
// count and hand over to the C library's own allocator.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) {
    count_heap_allocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    count_heap_allocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    count_heap_allocation();
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    count_heap_allocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count_heap_allocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    // A power of two shares no bit with its predecessor: 16 & 15 is 0, but 24 & 23 is 16, giving
    // EINVAL uncounted.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    count_heap_allocation();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr)
        return ENOMEM;
    *out = pointer;
    return 0;
}
}  // extern "C"
#endif

void* operator new(std::size_t size) {
    g_NewCalls.fetch_add(1, std::memory_order_relaxed);
    // Asking for at least one byte means a null result can only be failure.
    if (void* pointer = std::malloc(size != 0 ? size : 1))
        return pointer;
    throw std::bad_alloc();
}
void operator delete(void* pointer) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    std::free(pointer);
}
