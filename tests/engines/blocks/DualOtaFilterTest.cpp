/*
 * Checks DualOtaFilter against the shared measurement helpers: small-signal gain at DC, in the
 * passband, at the corner and two octaves above, for both pole counts at every sweep rate;
 * large-signal asymmetry; rebuilding the feedback when only the pole count changes; bounded
 * self-oscillation; and recovery from non-finite input, controls and rate.
 */
#include "engines/blocks/DualOtaFilter.h"

#include "FilterMeasure.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace quillmarsh::tz48;
using namespace quillmarsh::tz48::testing;

TEST (DualOtaFilter, SmallSignalResponseAcrossRatesAndPoleCounts)
{
    struct Case
    {
        bool twoPole;
        // -12.041 dB is a gain of 0.25 and -6.0206 dB a gain of 0.5, so at the corner the
        // four-pole setting must pass a quarter of the amplitude and the two-pole setting half.
        double cornerDb;
        double octavesUpDb;
    };
    for (const double rate : sweepRates)
    {
        for (const auto& c : { Case { false, -12.041, -45.0 }, Case { true, -6.0206, -22.0 } })
        {
            DualOtaFilter f;
            f.prepare (rate);
            const double corner = 2000.0;
            const auto run = [&] (double x) { return f.process (x, corner, 0.0, 1.0, c.twoPole, 1.0); };

            // A small constant input must settle to itself, giving unity gain at DC.
            EXPECT_NEAR (settledValue (run, 1.0e-3, 20000), 1.0e-3, 1.0e-7) << rate << " two-pole " << c.twoPole;
            // Each measurement starts from cleared state so the previous run's tail cannot leak
            // into it.
            f.reset();
            EXPECT_NEAR (measureGain (run, 50.0, rate, 1.0e-3), 1.0, 2.0e-3) << rate;
            f.reset();
            EXPECT_NEAR (toDb (measureGain (run, corner, rate, 1.0e-3)), c.cornerDb, 0.05) << rate << " two-pole " << c.twoPole;
            f.reset();
            // Four times the corner is two octaves up.
            EXPECT_LT (toDb (measureGain (run, 4.0 * corner, rate, 1.0e-3)), c.octavesUpDb) << rate;
        }
    }
}

TEST (DualOtaFilter, AsymmetricStagesBendLargeSignals)
{
    DualOtaFilter f;
    f.prepare (48000.0);
    const auto run = [&] (double x) { return f.process (x, 5000.0, 0.0, 1.0, false, 1.0); };
    const double up = settledValue (run, 1.5, 20000);
    f.reset();
    const double down = settledValue (run, -1.5, 20000);
    // Symmetric stages would settle to opposite values and sum to zero; a sum of at least 1e-3
    // proves the bend.
    EXPECT_GT (std::abs (up + down), 1.0e-3);
}

TEST (DualOtaFilter, TogglingPoleCountRebuildsFeedbackAtSameResonance)
{
    // A filter that last built its feedback for four poles must build it again for two poles, even
    // though the resonance did not move.
    DualOtaFilter toggled, twoPoleOnly;
    toggled.prepare (48000.0);
    twoPoleOnly.prepare (48000.0);
    for (int n = 0; n < 10; ++n)
        toggled.process (0.0, 1000.0, 0.6, 1.0, false, 1.0);
    // The reset clears signal state, so any later mismatch can only come from feedback left over
    // from the four-pole build.
    toggled.reset();
    for (int n = 0; n < 2000; ++n)
    {
        const double x = n < 10 ? 0.5 : 0.0;
        ASSERT_EQ (toggled.process (x, 1000.0, 0.6, 1.0, true, 1.0), twoPoleOnly.process (x, 1000.0, 0.6, 1.0, true, 1.0)) << n;
    }
}

TEST (DualOtaFilter, LoudSelfOscillationStaysBounded)
{
    for (const double rate : sweepRates)
    {
        for (const bool twoPole : { false, true })
        {
            DualOtaFilter f;
            f.prepare (rate);
            for (int n = 0; n < 40000; ++n)
            {
                // A 100-sample burst of -3.0 at high resonance drives the filter hard; output must
                // stay finite and within 4.5.
                const double y = f.process (n < 100 ? -3.0 : 0.0, 0.4 * rate, 1.0, 8.0, twoPole, 1.0);
                ASSERT_TRUE (std::isfinite (y));
                ASSERT_LE (std::abs (y), 4.5);
            }
        }
    }
}

TEST (DualOtaFilter, NonFiniteInputsClearAndDoNotLatch)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    DualOtaFilter unprepared, fresh, hit;
    EXPECT_EQ (unprepared.sampleRate(), 48000.0);
    fresh.prepare (48000.0);
    // A non-finite rate is refused and the default 48000 stays in place.
    hit.prepare (std::numeric_limits<double>::infinity());
    EXPECT_EQ (hit.sampleRate(), 48000.0);

    for (int n = 0; n < 300; ++n)
        hit.process (0.5, 3000.0, 0.5, 1.0, false, 1.0);
    // After a NaN input the output is exactly 0 and then matches a fresh filter bit for bit, so no
    // state survives.
    EXPECT_EQ (hit.process (nan, 3000.0, 0.5, 1.0, false, 1.0), 0.0);
    for (int n = 0; n < 500; ++n)
    {
        const double x = 0.6 * std::sin (0.03 * n);
        const double expected = fresh.process (x, 3000.0, 0.5, 1.0, false, 1.0);
        ASSERT_EQ (hit.process (x, 3000.0, 0.5, 1.0, false, 1.0), expected);
        ASSERT_EQ (unprepared.process (x, 3000.0, 0.5, 1.0, false, 1.0), expected);
    }

    for (int n = 0; n < 100; ++n)
        ASSERT_TRUE (std::isfinite (hit.process (0.5, nan, nan, nan, true, 1.0)));
}
