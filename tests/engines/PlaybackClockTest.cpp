/*
 * Checks the converter profile tables and the playback clock built from them. Rows of
 * converterProfiles carry their own index, label, native rate, filter kind and crosstalk flag,
 * with componentSets alongside. profileFor and componentsFor clamp any index past row 10.
 * snapToClockDivider turns a requested rate into a master clock divided by a whole number, kept
 * between a 500 Hz floor and a 250 kHz ceiling. computePlaybackClock combines a profile, the rate
 * override, pitch, hot45 and a morph amount into a base rate, a clock rate, a pitch ratio and a
 * fixed-point step in which 65536 stands for a ratio of one.
 */
#include "engines/PlaybackClock.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillmarsh::tz48;

namespace
{
    EngineParams withProfile (uint8_t hw)
    {
        EngineParams p;
        p.hw = hw;
        return p;
    }
}

TEST (ConverterProfiles, TableRowsAreInOrderAndExact)
{
    for (int i = 0; i < numConverterProfiles; ++i)
        EXPECT_EQ (converterProfiles[(size_t) i].index, i);

    EXPECT_STREQ (converterProfiles[1].label, "26K TDM LADDER");
    EXPECT_EQ (converterProfiles[1].nativeRateHz, 26041.666667);
    EXPECT_EQ (converterProfiles[9].nativeRateHz, 33333.333333);
    EXPECT_EQ (converterProfiles[9].filterKind, 6);
    EXPECT_EQ (componentSets[1][7], 3.94e-08);
    EXPECT_EQ (componentSets[4][0], 5000.0);

    for (const auto& p : converterProfiles)
        EXPECT_NE (p.filterKind, 4);
}

TEST (ConverterProfiles, IndexPastTheTableSelectsTheLastRow)
{
    // Both 200 and 10 give row 10, so indices past the last row clamp to it rather than wrap.
    EXPECT_EQ (profileFor (200).index, 10);
    EXPECT_EQ (profileFor (10).index, 10);
    EXPECT_EQ (componentsFor (255)[0], componentSets[10][0]);
}

TEST (SnapToClockDivider, ClampsAndDivides)
{
    // 1 MHz exceeds the ceiling: 8 MHz / 32 = 250000. With a zero master clock the request is
    // returned unchanged, 26041.666667 snaps to 1e7 / 384, and 1 Hz is raised to 1e7 / 20000 = 500
    // Hz.
    EXPECT_DOUBLE_EQ (snapToClockDivider (1.0e6, 8.0e6), 250000.0);
    EXPECT_DOUBLE_EQ (snapToClockDivider (30000.0, 0.0), 30000.0);
    EXPECT_DOUBLE_EQ (snapToClockDivider (26041.666667, 1.0e7), 1.0e7 / 384.0);
    EXPECT_DOUBLE_EQ (snapToClockDivider (1.0, 1.0e7), 1.0e7 / 20000.0);
    EXPECT_TRUE (std::isfinite (snapToClockDivider (std::nan (""), 1.0e7)));
}

TEST (PlaybackClock, UnpitchedProfileOneRunsOnTheMasterDivider)
{
    // Unpitched profile 1 snaps its native rate to 1e7 / 384, so the base and clock rates agree
    // and the step is the unit 65536.
    const auto c = computePlaybackClock (profileFor (1), withProfile (1), -1.0);
    EXPECT_DOUBLE_EQ (c.baseRate, 1.0e7 / 384.0);
    EXPECT_DOUBLE_EQ (c.clockRate, 1.0e7 / 384.0);
    EXPECT_EQ (c.ratio, 1.0);
    EXPECT_EQ (c.step, 65536);
}

TEST (PlaybackClock, RateOverrideAboveOneHundredOnly)
{
    auto p = withProfile (1);
    p.srOver = 100.0;
    EXPECT_DOUBLE_EQ (computePlaybackClock (profileFor (1), p, -1.0).baseRate, 1.0e7 / 384.0);
    p.srOver = 100.5;
    // An srOver of exactly 100 is ignored, while 100.5 is taken as a requested rate and lifted to
    // the 500 Hz divider floor.
    EXPECT_DOUBLE_EQ (computePlaybackClock (profileFor (1), p, -1.0).baseRate, 500.0);
}

TEST (PlaybackClock, PitchIsClampedAndQuantised)
{
    auto p = withProfile (1);
    p.pitchSt = -30.0;
    p.hot45 = 1;
    const auto c = computePlaybackClock (profileFor (1), p, -1.0);
    // -30 semitones is clamped to two octaves down, a ratio of 0.25, and the step follows: 65536 x
    // 0.25 = 16384.
    EXPECT_EQ (c.ratio, 0.25);
    EXPECT_EQ (c.step, 16384);
}

TEST (PlaybackClock, Hot45OnFixedClockMovesTheSamplingClockOnly)
{
    auto p = withProfile (0);
    p.pitchSt = 12.0;
    p.hot45 = 1;
    const auto c = computePlaybackClock (profileFor (0), p, -1.0);
    // On fixed-clock profile 0, hot45 with +12 semitones doubles the ratio and step (131072), and
    // the clock rate is half the 55000 Hz base.
    EXPECT_DOUBLE_EQ (c.baseRate, 55000.0);
    EXPECT_DOUBLE_EQ (c.clockRate, 27500.0);
    EXPECT_EQ (c.ratio, 2.0);
    EXPECT_EQ (c.step, 131072);
}

TEST (PlaybackClock, VariableClockCarriesThePitch)
{
    auto p = withProfile (2); // clock mode 1
    p.pitchSt = -12.0;
    const auto c = computePlaybackClock (profileFor (2), p, -1.0);
    // On variable-clock profile 2, -12 semitones asks for a 16000 Hz clock snapped to an 8 MHz
    // divider, and the step stays 65536.
    EXPECT_DOUBLE_EQ (c.clockRate, snapToClockDivider (16000.0, 8.0e6));
    EXPECT_EQ (c.step, 65536);
}

TEST (PlaybackClock, FixedClockCarriesThePitchInTheStep)
{
    auto p = withProfile (1);
    p.pitchSt = -12.0;
    const auto c = computePlaybackClock (profileFor (1), p, -1.0);
    EXPECT_DOUBLE_EQ (c.clockRate, c.baseRate);
    // On fixed-clock profile 1 the clock stays at the base rate, and -12 semitones halves the step
    // to 32768 instead.
    EXPECT_EQ (c.step, 32768);
}

TEST (PlaybackClock, MorphBlendsAndClamps)
{
    auto p = withProfile (2);
    p.pitchSt = -12.0;
    const auto variable = computePlaybackClock (profileFor (2), p, -1.0);
    const auto overDriven = computePlaybackClock (profileFor (2), p, 1.7);
    const auto fixed = computePlaybackClock (profileFor (2), p, 0.0);
    // A morph of 1.7 gives the same clock and step as the -1.0 case. A morph of 0 gives the
    // fixed-clock result: 32000 Hz snapped, step 32768. A morph of 0.5 falls strictly between the
    // two in both rate and step.
    EXPECT_EQ (overDriven.clockRate, variable.clockRate);
    EXPECT_EQ (overDriven.step, 65536);
    EXPECT_DOUBLE_EQ (fixed.clockRate, snapToClockDivider (32000.0, 8.0e6));
    EXPECT_EQ (fixed.step, 32768);

    const auto half = computePlaybackClock (profileFor (2), p, 0.5);
    EXPECT_GT (half.clockRate, variable.clockRate);
    EXPECT_LT (half.clockRate, fixed.clockRate);
    EXPECT_GT (half.step, 32768);
    EXPECT_LT (half.step, 65536);
}

TEST (PlaybackClock, StepStaysInRangeForEveryProfileAndPitch)
{
    for (uint8_t hw = 0; hw < numConverterProfiles; ++hw)
        for (double pitch : { -24.0, -5.0, 0.0, 7.0, 12.0 })
            for (uint8_t hot : { 0, 1 })
                for (double morph : { -1.0, 0.0, 0.5, 1.0 })
                {
                    auto p = withProfile (hw);
                    p.pitchSt = pitch;
                    p.hot45 = hot;
                    const auto c = computePlaybackClock (profileFor (hw), p, morph);
                    // For every profile, pitch, hot45 and morph tried, the step stays between 4096
                    // and 262144, a sixteenth to four times the unit step.
                    EXPECT_GE (c.step, 4096);
                    EXPECT_LE (c.step, 262144);
                    EXPECT_GT (c.clockRate, 0.0);
                    EXPECT_TRUE (std::isfinite (c.baseRate));
                }
}
