/*
 * Puts counting versions of the C allocation functions into the program, each adding one to a
 * shared atomic before handing the call to glibc. AllocationsCounted tells a caller whether the
 * count means anything, since without glibc or under a sanitizer nothing is replaced and the count
 * stays 0.
 */
#include "support/AllocationCounter.h"

#include <atomic>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ENGINE_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ENGINE_SANITIZED_ALLOCATOR 1
#endif

namespace
{

// Constant-initialised, so allocations made by static constructors before main are counted too.
// Relaxed order is enough because the number guards no other data.
std::atomic<int64_t> allocations{0};

} // namespace

#if !defined(ENGINE_SANITIZED_ALLOCATOR) && defined(__GLIBC__)

// glibc's own entry points, which its malloc, calloc, realloc and free are aliases of.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void __libc_free(void* block);

extern "C" void* malloc(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size)
{
    // Counts each call, even one that shrinks a block or fails.
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

extern "C" void free(void* block)
{
    __libc_free(block);
}

bool AllocationsCounted()
{
    return true;
}

#else

bool AllocationsCounted()
{
    return false;
}

#endif

int64_t AllocationCount()
{
    return allocations.load(std::memory_order_relaxed);
}
