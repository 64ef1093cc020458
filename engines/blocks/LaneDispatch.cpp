/*
 * Picks the instruction set for vector-lane blocks. The processor's AVX2 support is probed once
 * and cached, and a relaxed atomic override lets tests force either choice, with AVX2 granted only
 * where it is supported.
 */
#include "engines/blocks/LaneDispatch.h"

#include <atomic>

namespace quillmarsh::tz48
{

namespace
{
    bool detectAvx2() noexcept
    {
#if TZ48_LANES_HAVE_AVX2
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
#else
        return false;
#endif
    }

    // -1: the best the processor supports; 0 or 1 once a choice was forced.
    std::atomic<int> forcedAvx2 { -1 };
} // namespace

bool avx2LanesAvailable() noexcept
{
    // The function-local static runs the probe only on the first call; later calls read the cached
    // answer.
    static const bool available = detectAvx2();
    return available;
}

LaneInstructions activeLaneInstructions() noexcept
{
    const int forced = forcedAvx2.load (std::memory_order_relaxed);
    const bool avx2 = forced < 0 ? avx2LanesAvailable() : forced != 0;
    return avx2 ? LaneInstructions::avx2 : LaneInstructions::portable;
}

void setLaneInstructions (LaneInstructions choice) noexcept
{
    // An AVX2 request on a processor without it stores 0, so portable lanes follow.
    forcedAvx2.store (choice == LaneInstructions::avx2 && avx2LanesAvailable() ? 1 : 0, std::memory_order_relaxed);
}

} // namespace quillmarsh::tz48
