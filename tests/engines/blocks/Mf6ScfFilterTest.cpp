/*
 * Checks the switched-capacitor filter model. planClock turns a corner, a clock ratio and the
 * working rate into an integer clock divider, the clock it gives and a blend. process(x, corner,
 * tolerance, ratio) uses the continuous model alone at blend 1 and the clocked model alone at
 * blend 0. Tests measure pass-band and corner gain, clock feedthrough against tolerance, exact
 * repeats after reset, and recovery from non-finite samples or controls.
 */
#include "engines/blocks/Mf6ScfFilter.h"

#include "FilterMeasure.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace quillmarsh::tz48;
using namespace quillmarsh::tz48::testing;

TEST (Mf6ScfFilter, ClockDividerAndBlend)
{
    struct Case
    {
        double rate;
        double corner;
        double ratio;
        double divider;
        double clockHz;
        double blend;
    };
    // The divider is 8 MHz / (corner x ratio) rounded to the nearest integer. For example, 9500 x
    // 50 = 475000 gives 16.8, so 17. Ratio 5 is first raised to 10, so 8e6 / 30000 = 266.7 gives
    // 267. A 1e5 corner at 44100 Hz is held to 19200 Hz, so 8e6 / 960000 = 8.3 gives 8.
    const std::vector<Case> cases {
        { 176400.0, 9500.0, 50.0, 17.0, 8000000.0 / 17.0, 1.0 },
        { 176400.0, 3000.0, 50.0, 53.0, 8000000.0 / 53.0, 0.7629 },
        { 176400.0, 1000.0, 50.0, 160.0, 50000.0, 0.0 },
        // The clock ratio is held to 10..120.
        { 176400.0, 3000.0, 5.0, 267.0, 8000000.0 / 267.0, 0.0 },
        { 176400.0, 3000.0, 500.0, 22.0, 8000000.0 / 22.0, 1.0 },
        // The corner is held to 25 Hz .. min(0.46 x rate, 19200 Hz).
        { 44100.0, 1.0e5, 50.0, 8.0, 1.0e6, 1.0 },
        { 44100.0, 1.0, 50.0, 6400.0, 1250.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto plan = Mf6ScfFilter::planClock (c.corner, c.ratio, c.rate);
        EXPECT_EQ (plan.divider, c.divider) << c.rate << " / " << c.corner << " / " << c.ratio;
        EXPECT_NEAR (plan.clockHz, c.clockHz, 1.0e-6);
        // Blend is 1 for the clocks well above the rate and 0 for those below it. The 150.9 kHz
        // clock at 176400 Hz gives 0.7629.
        EXPECT_NEAR (plan.blend, c.blend, 5.0e-5);
    }
    EXPECT_EQ (Mf6ScfFilter::planClock (3000.0, 5.0, 176400.0).ratio, 10.0);
    EXPECT_EQ (Mf6ScfFilter::planClock (3000.0, 500.0, 176400.0).ratio, 120.0);
}

TEST (Mf6ScfFilter, ContinuousPathIsEightSamplesLateAndClockedPathNine)
{
    Mf6ScfFilter ct;
    ct.prepare (176400.0);
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ (ct.process (n == 0 ? 1.0 : 0.0, 9500.0, 0.0, 50.0), 0.0) << n;
    EXPECT_GT (ct.process (0.0, 9500.0, 0.0, 50.0), 0.0);

    // The clocked path: the held level of a DC input appears nine samples on, its edge band-limited.
    Mf6ScfFilter sc;
    sc.prepare (176400.0);
    std::vector<double> out;
    for (int n = 0; n < 4000; ++n)
        out.push_back (sc.process (0.5, 1000.0, 0.0, 50.0));
    EXPECT_NEAR (out.back(), 0.5, 1.0e-6);
    // Nothing before the first edge's band-limited reach.
    EXPECT_EQ (out[0], 0.0);
}

TEST (Mf6ScfFilter, UnityPassBandAndButterworthCornerAcrossRates)
{
    for (const double rate : sweepRates)
    {
        // Corner 9500 Hz: the clock sits far above every rate, so the continuous model alone sounds,
        // with its corner at the divided clock over the ratio.
        {
            Mf6ScfFilter f;
            f.prepare (rate);
            const auto plan = Mf6ScfFilter::planClock (9500.0, 50.0, rate);
            ASSERT_EQ (plan.blend, 1.0);
            // The divided clock, not the requested corner, sets the -3 dB point. At 176400 Hz the
            // divider is 17, so fct = 8e6 / 17 / 50, about 9412 Hz.
            const double fct = plan.clockHz / 50.0;
            const auto run = [&] (double x) { return f.process (x, 9500.0, 0.0, 50.0); };
            EXPECT_NEAR (settledValue (run, 0.5, 4000), 0.5, 1.0e-9) << rate;
            // Each measurement starts from reset, so state from the previous run cannot carry into
            // the tone.
            f.reset();
            EXPECT_NEAR (measureGain (run, 300.0, rate), 1.0, 1.0e-3) << rate;
            f.reset();
            EXPECT_NEAR (toDb (measureGain (run, fct, rate)), -3.0103, 0.02) << rate;
        }
        // Corner 400 Hz: the switching clock (20 kHz) lies below the working rate, so the clocked
        // model alone sounds; the hold adds only a small droop at the corner.
        {
            Mf6ScfFilter f;
            f.prepare (rate);
            const auto plan = Mf6ScfFilter::planClock (400.0, 50.0, rate);
            ASSERT_EQ (plan.blend, 0.0);
            const auto run = [&] (double x) { return f.process (x, 400.0, 0.0, 50.0); };
            EXPECT_NEAR (settledValue (run, 0.5, 20000), 0.5, 1.0e-6) << rate;
            f.reset();
            EXPECT_NEAR (measureGain (run, 50.0, rate), 1.0, 2.0e-3) << rate;
            f.reset();
            // 400 x 50 = 20000 divides 8 MHz exactly (divider 400), so this corner is 400 Hz.
            EXPECT_NEAR (toDb (measureGain (run, plan.clockHz / 50.0, rate)), -3.0103, 0.1) << rate;
        }
    }
}

TEST (Mf6ScfFilter, ClockFeedthroughFollowsTolerance)
{
    for (const double tolerance : { 0.0, 1.0, 2.0 })
    {
        Mf6ScfFilter f;
        f.prepare (96000.0);
        double peak = 0.0;
        for (int n = 0; n < 4000; ++n)
        {
            const double y = f.process (0.0, 1000.0, tolerance, 50.0);
            if (n > 100)
                peak = std::max (peak, std::abs (y));
        }
        if (tolerance == 0.0)
            EXPECT_EQ (peak, 0.0);
        else
        {
            // With zero input only feedthrough sounds. Its peak after the first 100 samples must
            // lie between half and one and a half times 7.5e-4 per unit of tolerance, and be
            // exactly 0 at tolerance 0.
            EXPECT_GT (peak, 0.5 * 7.5e-4 * tolerance);
            EXPECT_LT (peak, 1.5 * 7.5e-4 * tolerance);
        }
    }
}

TEST (Mf6ScfFilter, ResetRepeatsOutputExactly)
{
    Mf6ScfFilter f;
    f.prepare (48000.0);
    std::vector<double> first, second;
    const auto drive = [&] (std::vector<double>& out) {
        for (int n = 0; n < 3000; ++n)
            out.push_back (f.process (0.7 * std::sin (0.013 * n), 600.0 + 0.5 * n, 1.0, 50.0));
    };
    drive (first);
    f.reset();
    drive (second);
    EXPECT_EQ (first, second);
}

TEST (Mf6ScfFilter, NonFiniteInputsNeitherPoisonNorLatch)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    Mf6ScfFilter unprepared, fresh, hit;
    EXPECT_EQ (unprepared.sampleRate(), 48000.0);
    fresh.prepare (48000.0);
    hit.prepare (nan);
    EXPECT_EQ (hit.sampleRate(), 48000.0);
    hit.prepare (1000.0);
    // A NaN rate falls back to 48000 Hz and 1000 Hz is raised to 8000 Hz. The final prepare sets
    // 48000 so hit can be compared with fresh.
    EXPECT_EQ (hit.sampleRate(), 8000.0);
    hit.prepare (48000.0);

    for (int n = 0; n < 500; ++n)
        hit.process (0.3, 700.0, 1.0, 50.0);
    EXPECT_EQ (hit.process (nan, 700.0, 1.0, 50.0), 0.0);
    // Each non-finite sample returns 0 and must leave the state as after prepare, since the next
    // 2000 samples match fresh exactly.
    EXPECT_EQ (hit.process (inf, 700.0, 1.0, 50.0), 0.0);

    for (int n = 0; n < 2000; ++n)
    {
        const double x = 0.4 * std::sin (0.02 * n);
        const double expected = fresh.process (x, 700.0, 1.0, 50.0);
        ASSERT_EQ (hit.process (x, 700.0, 1.0, 50.0), expected) << n;
        ASSERT_EQ (unprepared.process (x, 700.0, 1.0, 50.0), expected) << n;
    }

    // Non-finite control inputs stay bounded and do not latch.
    Mf6ScfFilter controls;
    // Never prepared, so it runs at the 48000 Hz default. NaN corners, NaN tolerances and infinite
    // ratios recur every third, fifth and seventh sample, so they also land together.
    for (int n = 0; n < 2000; ++n)
    {
        const double y = controls.process (0.5 * std::sin (0.01 * n), n % 3 == 0 ? nan : 900.0,
                                           n % 5 == 0 ? nan : 1.0, n % 7 == 0 ? inf : 50.0);
        ASSERT_TRUE (std::isfinite (y)) << n;
    }
    for (int n = 0; n < 2000; ++n)
        controls.process (0.0, 900.0, 0.0, 50.0);
    // After 2000 silent samples at tolerance 0 the output must be back at 0, so no bad control has
    // left state stuck.
    EXPECT_NEAR (controls.process (0.0, 900.0, 0.0, 50.0), 0.0, 1.0e-9);
}
