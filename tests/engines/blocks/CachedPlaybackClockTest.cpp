/*
 * Checks that CachedPlaybackClock recomputes its clock only when a setting the clock depends on
 * changes. A call to refresh returns true exactly when it recomputes, and clock() then matches
 * computePlaybackClock for those settings. Calling invalidate forces the next refresh to compute
 * again.
 */
#include "engines/blocks/CachedPlaybackClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmarsh::tz48
{
namespace
{
    void expectSameClock (const PlaybackClock& a, const PlaybackClock& b)
    {
        EXPECT_EQ (a.baseRate, b.baseRate);
        EXPECT_EQ (a.clockRate, b.clockRate);
        EXPECT_EQ (a.ratio, b.ratio);
        EXPECT_EQ (a.step, b.step);
    }
} // namespace

TEST (CachedPlaybackClock, FollowsEveryClockSettingAndRecomputesOnlyWhenOneMoved)
{
    // Each block moves one of the settings the clock depends on, from the block before.
    std::vector<EngineParams> sequence (1);
    auto next = [&sequence]() -> EngineParams& {
        // The last element is copied before emplace_back, because reallocation can leave a
        // reference to back() dangling.
        const EngineParams last = sequence.back();
        return sequence.emplace_back (last);
    };
    next().hw = 2;
    next().pitchSt = -12.0;
    next().hot45 = 1;
    next().srOver = 22050.0;
    next().hw = 0;
    next().pitchSt = 7.0;

    CachedPlaybackClock cache;
    for (const EngineParams& q : sequence)
    {
        // Each entry moves one clock setting, so every refresh here must recompute.
        EXPECT_TRUE (cache.refresh (q));
        expectSameClock (cache.clock(), computePlaybackClock (profileFor (q.hw), q, -1.0));

        // Settings that do not reach the clock leave it alone.
        EngineParams other = q;
        // Drive, cutoff and seed do not feed the clock.
        other.driveDb = 12.0;
        other.cutoff = 3000.0;
        other.unitSeed = 99;
        EXPECT_FALSE (cache.refresh (other));
        // Going back to q after other still finds nothing moved.
        EXPECT_FALSE (cache.refresh (q));
    }
}

TEST (CachedPlaybackClock, FirstRefreshAndRefreshAfterInvalidateAlwaysCompute)
{
    CachedPlaybackClock cache;
    const EngineParams defaults;
    EXPECT_TRUE (cache.refresh (defaults));
    // The default settings give a clock of 10 MHz / 384.
    EXPECT_EQ (cache.clock().clockRate, 10000000.0 / 384.0);
    EXPECT_FALSE (cache.refresh (defaults));
    cache.invalidate();
    EXPECT_TRUE (cache.refresh (defaults));
}

} // namespace quillmarsh::tz48
