/*
 * Checks that createEngine gives each type number below numEngineTypes an engine reporting that
 * number as its engineId, and gives engineQM01 for the numbers tried past the table. It also
 * checks that the latency each type reports changes with the host rate passed to prepare.
 */
#include "engines/EngineFactory.h"

#include <gtest/gtest.h>

using namespace quillmarsh::tz48;

TEST (EngineFactory, EveryTypeBuildsItsOwnEngine)
{
    for (int t = 0; t < numEngineTypes; ++t)
    {
        auto engine = createEngine (static_cast<uint8_t> (t));
        ASSERT_NE (engine, nullptr);
        EXPECT_EQ (engine->engineId(), t);
    }
}

TEST (EngineFactory, NumbersPastTheTableBuildQM01)
{
    // Numbers from 12 up to the top of the uint8_t range must all yield engineQM01.
    for (int t : { 12, 15, 99, 255 })
        EXPECT_EQ (createEngine (static_cast<uint8_t> (t))->engineId(), engineQM01) << t;
}

TEST (EngineFactory, LatencyFollowsTheOversamplingFactor)
{
    struct Case { uint8_t type; int at44k, at96k, at192k; };
    // Each row gives the expected latency at 44.1, 96 and 192 kHz. E09 and QM03 share QM01's 2, 5,
    // 11, and the zero rows report no latency at any rate.
    const Case cases[] = {
        { engineE01, 0, 0, 0 },   { engineE06, 0, 0, 0 },   { engineE09, 2, 5, 11 }, { engineE11, 0, 0, 0 },
        { engineQM01, 2, 5, 11 }, { engineQM02, 1, 1, 3 },  { engineQM03, 2, 5, 11 },
    };
    for (const auto& c : cases)
    {
        auto engine = createEngine (c.type);
        const double rates[] = { 44100.0, 96000.0, 192000.0 };
        const int expected[] = { c.at44k, c.at96k, c.at192k };
        for (int i = 0; i < 3; ++i)
        {
            // One engine is prepared again at each rate, so every prepare must recompute the
            // latency rather than keep the first value.
            engine->prepare (rates[i], 512);
            EXPECT_EQ (engine->latencySamples(), expected[i]) << int (c.type) << " at " << rates[i];
        }
    }
}
