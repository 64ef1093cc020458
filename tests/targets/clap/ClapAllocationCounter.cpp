// The program's own malloc family, found before the C library's by every loaded library, so a
// plug-in's heap use on a thread can be counted. Each call forwards to the C library.

#include "ClapAllocationCounter.h"

#include <cerrno>
#include <cstddef>

// A sanitizer brings its own allocator; the counter then stands aside.
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define TZ48_COUNT_ALLOCATIONS 0
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer) || __has_feature (memory_sanitizer)
  #define TZ48_COUNT_ALLOCATIONS 0
 #endif
#endif

#ifndef TZ48_COUNT_ALLOCATIONS
 #define TZ48_COUNT_ALLOCATIONS 1
#endif

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    thread_local bool counting = false;
    thread_local uint64_t calls = 0;

    inline void note() noexcept
    {
        if (counting)
            ++calls;
    }
}

namespace tz48test
{

bool AllocationCounter::available() noexcept
{
    return TZ48_COUNT_ALLOCATIONS != 0;
}

void AllocationCounter::start() noexcept
{
    calls = 0;
    counting = true;
}

uint64_t AllocationCounter::stop() noexcept
{
    counting = false;
    return calls;
}

} // namespace tz48test

#if TZ48_COUNT_ALLOCATIONS
extern "C"
{

void* malloc (size_t size)
{
    note();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    note();
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size)
{
    note();
    return __libc_realloc (p, size);
}

void free (void* p)
{
    if (p != nullptr)
        note();

    __libc_free (p);
}

void* memalign (size_t alignment, size_t size)
{
    note();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    note();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    note();

    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    void* p = __libc_memalign (alignment, size);

    if (p == nullptr)
        return ENOMEM;

    *out = p;
    return 0;
}

}
#endif
