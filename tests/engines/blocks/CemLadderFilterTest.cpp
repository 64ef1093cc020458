#include "engines/blocks/CemLadderFilter.h"

#include "FilterMeasure.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace quillmarsh::tz48;
using namespace quillmarsh::tz48::testing;

TEST (CemLadderFilter, SmallSignalResponseAcrossRatesAndVariants)
{
    for (const double rate : sweepRates)
    {
        for (const bool variant : { false, true })
        {
            CemLadderFilter f;
            f.prepare (rate);
            const double corner = 2000.0;
            const auto run = [&] (double x) { return f.process (x, corner, 0.0, 1.0, variant, 1.0); };

            EXPECT_NEAR (settledValue (run, 1.0e-3, 20000), 1.0e-3, 1.0e-8) << rate << " variant " << variant;
            f.reset();
            EXPECT_NEAR (measureGain (run, 50.0, rate, 1.0e-3), 1.0, 2.0e-3) << rate << " variant " << variant;
            // Four matched one-pole stages are each 3.01 dB down at the corner.
            f.reset();
            EXPECT_NEAR (toDb (measureGain (run, corner, rate, 1.0e-3)), -12.041, 0.05) << rate << " variant " << variant;
            f.reset();
            EXPECT_LT (toDb (measureGain (run, 4.0 * corner, rate, 1.0e-3)), -45.0) << rate << " variant " << variant;
        }
    }
}

TEST (CemLadderFilter, ResonanceFeedbackAcrossRates)
{
    for (const double rate : sweepRates)
    {
        CemLadderFilter f;
        f.prepare (rate);
        const double corner = 1500.0;
        const double r = 0.7;
        const auto run = [&] (double x) { return f.process (x, corner, r, 1.0, false, 1.0); };

        // The loop feeds back k = 4.35 r^1.65 of the output: DC gain 1 / (1 + k). At the corner the
        // four stages turn the phase by 180 degrees, so the feedback adds: 0.25 / (1 - k / 4).
        const double k = 4.35 * std::pow (r, 1.65);
        EXPECT_NEAR (settledValue (run, 0.05, 40000), 0.05 / (1.0 + k), 1.0e-6) << rate;
        f.reset();
        // The loop solve stops within 2e-5 of the drive level, so measure well above that.
        EXPECT_NEAR (measureGain (run, corner, rate, 0.1), 0.25 / (1.0 - 0.25 * k), 0.02) << rate;
    }
}

TEST (CemLadderFilter, LoudSelfOscillationStaysBounded)
{
    for (const double rate : sweepRates)
    {
        CemLadderFilter f;
        f.prepare (rate);
        for (int n = 0; n < 40000; ++n)
        {
            const double y = f.process (n < 100 ? 3.0 : 0.0, 0.4 * rate, 1.0, 8.0, n % 2 == 0, 1.0);
            ASSERT_TRUE (std::isfinite (y));
            ASSERT_LE (std::abs (y), 4.5);
        }
    }
}

TEST (CemLadderFilter, NonFiniteInputsClearAndDoNotLatch)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CemLadderFilter unprepared, fresh, hit;
    EXPECT_EQ (unprepared.sampleRate(), 48000.0);
    fresh.prepare (48000.0);
    hit.prepare (nan);
    EXPECT_EQ (hit.sampleRate(), 48000.0);

    for (int n = 0; n < 300; ++n)
        hit.process (0.5, 3000.0, 0.5, 1.0, true, 1.0);
    EXPECT_EQ (hit.process (nan, 3000.0, 0.5, 1.0, true, 1.0), 0.0);
    for (int n = 0; n < 500; ++n)
    {
        const double x = 0.6 * std::sin (0.03 * n);
        const double expected = fresh.process (x, 3000.0, 0.5, 1.0, true, 1.0);
        ASSERT_EQ (hit.process (x, 3000.0, 0.5, 1.0, true, 1.0), expected);
        ASSERT_EQ (unprepared.process (x, 3000.0, 0.5, 1.0, true, 1.0), expected);
    }

    // NaN cutoff, resonance and drive fall to their lower limits instead of poisoning the state.
    for (int n = 0; n < 100; ++n)
        ASSERT_TRUE (std::isfinite (hit.process (0.5, nan, nan, nan, false, 1.0)));
    EXPECT_TRUE (std::isfinite (hit.process (0.5, 3000.0, 0.5, 1.0, false, 1.0)));
}
