#pragma once

#include <cstdint>

namespace tz48test
{

/** Counts heap calls (allocations and frees) made on the calling thread between start and
    stop, the plug-in's included: the test program replaces malloc and its relatives. */
struct AllocationCounter
{
    /** False in sanitizer builds, which replace the allocator themselves. */
    static bool available() noexcept;
    static void start() noexcept;
    static uint64_t stop() noexcept;
};

} // namespace tz48test
