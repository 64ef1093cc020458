/*
 * Checks the six-pole lowpass through the shared measuring helpers: unity gain at DC and 200 Hz, a
 * fixed gain at the corner and steep loss above it. Other tests cover how requested corners are
 * clamped and how the rate is floored, the soft output rails, and recovery after non-finite input.
 */
#include "engines/blocks/SixPoleLowpass.h"

#include "FilterMeasure.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillmarsh::tz48;
using namespace quillmarsh::tz48::testing;

namespace
{
// At the corner each prewarped section contributes 1 / damping.
const double cornerGain = 1.0 / (1.8518518518518516 * 1.282051282051282 * 0.46511627906976744);
} // namespace

TEST (SixPoleLowpass, ResponseAcrossRates)
{
    for (const double rate : sweepRates)
    {
        for (const double corner : { 4000.0, 9000.0, 18500.0 })
        {
            SixPoleLowpass f;
            f.prepare (rate);
            const auto run = [&] (double x) { return f.process (x, corner); };
            // Each measurement starts from a reset filter so one result's state does not leak into
            // the next.
            EXPECT_NEAR (settledValue (run, 0.5, 4000), 0.5, 1.0e-9) << rate << " Hz, corner " << corner;

            f.reset();
            EXPECT_NEAR (measureGain (run, 200.0, rate), 1.0, 1.0e-3) << rate << " Hz, corner " << corner;
            f.reset();
            EXPECT_NEAR (measureGain (run, corner, rate), cornerGain, 2.0e-3) << rate << " Hz, corner " << corner;
            // The octave-up check runs only where twice the corner lies below a quarter of the
            // rate, clear of Nyquist.
            if (2.0 * corner < 0.5 * rate)
            {
                f.reset();
                EXPECT_LT (toDb (measureGain (run, 2.0 * corner, rate)), -30.0) << rate << " Hz, corner " << corner;
            }
        }
    }
}

TEST (SixPoleLowpass, CornerLimits)
{
    for (const double rate : sweepRates)
    {
        struct Case
        {
            double requested;
            double effective;
        };
        // Requested corners clamp to a 4 kHz floor and to 0.465 x rate, with NaN taken as the
        // floor. The gain at 3 kHz must then match a filter given the clamped corner directly.
        for (const auto& c : { Case { 100.0, 4000.0 }, Case { 1.0e6, 0.465 * rate },
                               Case { std::numeric_limits<double>::quiet_NaN(), 4000.0 } })
        {
            SixPoleLowpass a, b;
            a.prepare (rate);
            b.prepare (rate);
            const auto ga = measureGain ([&] (double x) { return a.process (x, c.requested); }, 3000.0, rate);
            const auto gb = measureGain ([&] (double x) { return b.process (x, c.effective); }, 3000.0, rate);
            EXPECT_DOUBLE_EQ (ga, gb) << rate << " Hz, requested " << c.requested;
        }
    }
}

TEST (SixPoleLowpass, BelowTheLowestRatedRateTheNyquistSideWins)
{
    // Below about 8.6 kHz the 4 kHz floor lies above 0.465 x rate; the corner stays under Nyquist.
    SixPoleLowpass f;
    // The rate is floored to 8000 Hz, so 0.465 x 8000 = 3720 Hz caps the corner below the 4 kHz
    // floor, and the requested 5 kHz ends up at 3720 Hz.
    f.prepare (4000.0);
    EXPECT_EQ (f.sampleRate(), 8000.0);
    const auto run = [&] (double x) { return f.process (x, 5000.0); };
    EXPECT_NEAR (settledValue (run, 0.25, 4000), 0.25, 1.0e-9);
    f.reset();
    EXPECT_NEAR (measureGain (run, 0.465 * 8000.0, 8000.0), cornerGain, 5.0e-3);
}

TEST (SixPoleLowpass, RailsAreSoftAboveFourAndLinearBelow)
{
    SixPoleLowpass f;
    f.prepare (48000.0);
    const auto run = [&] (double x) { return f.process (x, 12000.0); };
    // DC up to ±3.9 passes unchanged, so the rails do not bend the signal below four.
    EXPECT_NEAR (settledValue (run, 3.9, 4000), 3.9, 1.0e-9);
    EXPECT_NEAR (settledValue (run, -3.9, 4000), -3.9, 1.0e-9);

    f.reset();
    for (int n = 0; n < 20000; ++n)
    {
        // A ±50 square wave that flips every 37 samples drives the filter hard, yet no output may
        // exceed 4.2 in magnitude.
        const double y = f.process ((n / 37) % 2 == 0 ? 50.0 : -50.0, 12000.0);
        ASSERT_LT (std::abs (y), 4.2);
    }
}

TEST (SixPoleLowpass, NonFiniteInputClearsAndRatesAreFloored)
{
    SixPoleLowpass unprepared, fresh, hit;
    fresh.prepare (48000.0);
    // A filter that was never prepared runs at 48000 Hz, and non-finite rates also leave it there.
    EXPECT_EQ (unprepared.sampleRate(), 48000.0);

    hit.prepare (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (hit.sampleRate(), 48000.0);
    hit.prepare (std::numeric_limits<double>::infinity());
    EXPECT_EQ (hit.sampleRate(), 48000.0);
    hit.prepare (48000.0);

    for (int n = 0; n < 100; ++n)
        hit.process (0.8, 6000.0);
    // Non-finite input yields 0 and clears the state. Afterwards `hit` and the unprepared filter
    // must match a fresh filter bit for bit.
    EXPECT_EQ (hit.process (std::numeric_limits<double>::quiet_NaN(), 6000.0), 0.0);
    EXPECT_EQ (hit.process (-std::numeric_limits<double>::infinity(), 6000.0), 0.0);

    for (int n = 0; n < 200; ++n)
    {
        const double x = std::sin (0.05 * n);
        const double expected = fresh.process (x, 6000.0);
        ASSERT_EQ (hit.process (x, 6000.0), expected);
        ASSERT_EQ (unprepared.process (x, 6000.0), expected);
    }
}
