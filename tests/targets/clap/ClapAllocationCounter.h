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

/** The long runs of the deliverables' audio-thread tests: blocks left uncounted while the first
    blocks settle lazy state, then the blocks counted. */
inline constexpr int warmUpBlocks = 64;
inline constexpr int countedBlocks = 1000;

} // namespace tz48test
