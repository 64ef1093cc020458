/*
 * Checks the input stage. prepare(rate) sets its working rate and process(x, gain, corner, slew,
 * bypass) takes one sample. The bypassed path with gain above 1 still slews and saturates, while
 * gain at or below 1 is a plain multiply. The full path adds an anti-alias low-pass, checked
 * against an analog-prototype formula, and settles constant input to zero. Many tests feed two
 * stages the same samples, so any state left by bypass, reset, non-finite input or a broken rate
 * shows as an exact mismatch.
 */
#include "engines/blocks/InputStage.h"

#include "ToneFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

using namespace quillmarsh::tz48;

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Small-signal slope of the op-amp curve at rest.
const double saturatorSlope = std::pow (1.0 + std::pow (0.015 / 1.045, 2.0), -1.5);

// Small-signal magnitude at f: the antiderivative saturator averages adjacent samples (a half-sample
// two-tap mean), then the two-section low-pass follows its analog prototype at the pre-warped frequency.
double expectedDb (double f, double cutoff, double rate)
{
    // Ratio of the pre-warped tone to the pre-warped corner. At f equal to the cutoff, w is 1, so
    // each section's denominator reduces to its k. The corner then sits near 0 dB, apart from the
    // saturator slope and the cosine term.
    const double w = std::tan (std::numbers::pi * f / rate) / std::tan (std::numbers::pi * cutoff / rate);
    // The cosine is the magnitude of the two-tap mean; at f = rate/4 it is about 0.707, roughly -3
    // dB.
    double mag = saturatorSlope * std::cos (std::numbers::pi * f / rate);
    for (const double k : { 1.6180339887496193, 0.6180339887498547 })
        mag /= std::abs (std::complex<double> (1.0 - w * w, k * w));
    return tz48test::toDb (mag);
}
} // namespace

TEST (InputStage, BypassAtUnityOrLessIsAPlainGain)
{
    InputStage stage, reference;
    stage.prepare (176400.0);
    reference.prepare (176400.0);

    for (int n = 0; n < 100; ++n)
    {
        const double x = std::sin (0.1 * n);
        // Compared exactly: bypassed at gain 0.5, the output must be the same double as x * 0.5.
        EXPECT_EQ (stage.process (x, 0.5, 12000.0, 9.0, true), x * 0.5);
    }

    // The bypassed samples left the filter states untouched.
    for (int n = 0; n < 100; ++n)
    {
        const double x = std::sin (0.3 * n);
        // The reference never ran, so this matches only if the 100 bypassed samples left no trace
        // in the stage.
        ASSERT_EQ (stage.process (x, 1.0, 12000.0, 9.0, false), reference.process (x, 1.0, 12000.0, 9.0, false));
    }
}

TEST (InputStage, SlewLimitFollowsTheRateAndHasAFloor)
{
    struct Case
    {
        double rate;
        double slewVPerUs;
        double maxStep;
    };
    // maxStep is slew x 1e6 / 5 / rate, with a floor of 0.02. At 176400 Hz, 0.01 V/us would give
    // about 0.0113, so the floor wins.
    const Case cases[] = {
        { 176400.0, 0.25, 0.25e6 / 5.0 / 176400.0 }, // 0.2834 per sample
        { 176400.0, 0.01, 0.02 },                    // below about 0.0176 V/us the floor holds
        { 44100.0, 0.05, 0.05e6 / 5.0 / 44100.0 },
        { 192000.0, 0.1, 0.1e6 / 5.0 / 192000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.slewVPerUs << " V/us");
        InputStage stage;
        stage.prepare (c.rate);
        // A full-scale step through the bypassed (gain above 1) path climbs at the slew limit.
        EXPECT_DOUBLE_EQ (stage.process (1.0, 1.5, 12000.0, c.slewVPerUs, true), c.maxStep);
        // The second sample is twice the first, so the limit is a per-sample step added to the
        // held output.
        EXPECT_DOUBLE_EQ (stage.process (1.0, 1.5, 12000.0, c.slewVPerUs, true), 2.0 * c.maxStep);
    }
}

TEST (InputStage, FastSlewDoesNotLimitSignalsWithinTheRails)
{
    InputStage slow, unlimited;
    slow.prepare (176400.0);
    unlimited.prepare (176400.0);
    for (int n = 0; n < 4000; ++n)
    {
        const double x = 4.0 * std::sin (0.9 * n);
        // At 9 V/us and 176400 Hz a sample may move about 10.2 (9e6 / 5 / 176400). That is more
        // than this input's largest sample-to-sample change of about 3.5, so both stages must
        // agree exactly.
        ASSERT_EQ (slow.process (x, 1.01, 12000.0, 9.0, true), unlimited.process (x, 1.01, 12000.0, 1.0e6, true));
    }
}

TEST (InputStage, SaturatesAsymmetricallyTowardItsRails)
{
    // Inputs far beyond any real signal sit on the same rails.
    for (const auto& [level, rail] : { std::pair { 1000.0, 1.03 }, std::pair { -1000.0, -1.06 },
                                       std::pair { 1.0e300, 1.03 }, std::pair { -1.0e300, -1.06 } })
    {
        InputStage stage;
        stage.prepare (176400.0);
        double y = 0.0;
        for (int n = 0; n < 8; ++n)
            y = stage.process (level, 1.01, 12000.0, 1.0e6, true);
        // Eight samples at 1e6 V/us are enough to reach the rail. Inputs of ±1e300 must land on
        // the same rails as ±1000, so no overflow shows.
        EXPECT_NEAR (y, rail, 1.0e-3);
    }
}

TEST (InputStage, TinyFirstSampleAfterResetGivesNoSpike)
{
    InputStage stage;
    stage.prepare (176400.0);
    // The first sample after prepare, and below after reset, must stay near its tiny input instead
    // of jumping from leftover state.
    EXPECT_LT (std::abs (stage.process (1.0e-5, 1.01, 12000.0, 12.0, true)), 1.0e-4);

    stage.process (0.5, 1.01, 12000.0, 12.0, true);
    stage.reset();
    EXPECT_LT (std::abs (stage.process (-2.0e-5, 1.01, 12000.0, 12.0, true)), 1.0e-4);
}

TEST (InputStage, ConstantInputDecaysToZero)
{
    for (const double rate : { 44100.0, 192000.0 })
    {
        InputStage stage;
        stage.prepare (rate);
        double y = 1.0;
        // One second of samples at each rate. y starts at 1, so a loop that never ran would fail.
        for (int n = 0; n < static_cast<int> (rate); ++n)
            y = stage.process (0.5, 1.0, 12000.0, 9.0, false);
        EXPECT_LT (std::abs (y), 1.0e-6) << rate;
    }
}

TEST (InputStage, AntiAliasLowpassMatchesItsDesign)
{
    // Both sections have the damping product 1, so the corner sits at 0 dB and the roll-off is four-pole.
    for (const double rate : { 44100.0, 48000.0, 96000.0, 176400.0, 192000.0 })
    {
        for (const double cutoff : { 11800.0, 18200.0 })
        {
            // The 0.465 x rate clamp lies above both cutoffs at every listed rate (20506.5 Hz at
            // 44100), so limited equals cutoff here. The top tone is capped at 0.45 x rate, for
            // example 19845 Hz instead of 27300 Hz.
            const double limited = std::min (cutoff, 0.465 * rate);
            for (const double f : { 1000.0, 0.5 * limited, limited, std::min (1.5 * limited, 0.45 * rate) })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, corner " << cutoff << ", tone " << f);
                InputStage stage;
                stage.prepare (rate);
                const double gain = tz48test::toneGainDb (
                    [&] (double x) { return stage.process (x, 1.0, cutoff, 12.0, false); }, f, rate, 1.0e-3);
                EXPECT_NEAR (gain, expectedDb (f, limited, rate), 0.01);
            }
        }
    }
}

TEST (InputStage, CornerIsClampedToTheWorkingRange)
{
    struct Case
    {
        double requested;
        double used;
    };
    // Corners are held between 200 Hz and 0.465 x rate (22320 Hz at 48000). A NaN corner takes the
    // 200 Hz floor.
    const Case cases[] = { { 100.0, 200.0 }, { 50000.0, 0.465 * 48000.0 }, { notANumber, 200.0 } };
    for (const auto& c : cases)
    {
        InputStage a, b;
        a.prepare (48000.0);
        b.prepare (48000.0);
        for (int n = 0; n < 500; ++n)
        {
            const double x = 0.3 * std::sin (0.6 * n);
            ASSERT_EQ (a.process (x, 1.0, c.requested, 12.0, false), b.process (x, 1.0, c.used, 12.0, false))
                << c.requested;
        }
    }
}

TEST (InputStage, NonFiniteInputClearsTheStage)
{
    for (const double bad : { notANumber, infinity, -infinity })
    {
        InputStage stage, fresh;
        stage.prepare (96000.0);
        fresh.prepare (96000.0);
        for (int n = 0; n < 300; ++n)
            stage.process (0.7 * std::sin (0.2 * n), 2.0, 14000.0, 9.0, false);
        // A non-finite sample gives exactly 0 and must clear all state, so the following samples
        // match a stage that never ran.
        EXPECT_EQ (stage.process (bad, 2.0, 14000.0, 9.0, false), 0.0);
        for (int n = 0; n < 50; ++n)
        {
            const double x = 0.4 * std::cos (0.1 * n);
            ASSERT_EQ (stage.process (x, 2.0, 14000.0, 9.0, false), fresh.process (x, 2.0, 14000.0, 9.0, false));
        }
    }
}

TEST (InputStage, BrokenSettingsOrHugeInputsDoNotLatch)
{
    InputStage stage;
    stage.prepare (176400.0);
    EXPECT_EQ (stage.process (0.5, notANumber, 12000.0, 9.0, false), 0.0);
    EXPECT_TRUE (std::isfinite (stage.process (0.5, infinity, 12000.0, 9.0, false)));

    // Inputs far beyond the rails just saturate.
    double y = 0.0;
    for (int n = 0; n < 2000; ++n)
    {
        // Alternating ±1e300, then a small sine, checks that saturation keeps every output finite
        // and leaves no stuck state.
        y = stage.process (n % 2 ? 1.0e300 : -1.0e300, 1.0, 12000.0, 9.0, false);
        ASSERT_TRUE (std::isfinite (y));
    }
    for (int n = 0; n < 2000; ++n)
    {
        y = stage.process (0.1 * std::sin (0.05 * n), 1.0, 12000.0, 9.0, false);
        ASSERT_TRUE (std::isfinite (y));
    }
}

TEST (InputStage, WorkingRateIsValidBeforePrepareAndForBrokenRates)
{
    InputStage unprepared, atDefault, broken, tiny, atFloor;
    atDefault.prepare (48000.0);
    broken.prepare (notANumber);
    tiny.prepare (2000.0);
    atFloor.prepare (8000.0);
    for (int n = 0; n < 1000; ++n)
    {
        const double x = 0.5 * std::sin (0.07 * n);
        const double expected = atDefault.process (x, 1.5, 12000.0, 9.0, false);
        // An unprepared stage and one prepared with NaN both behave as if prepared at 48000 Hz.
        ASSERT_EQ (unprepared.process (x, 1.5, 12000.0, 9.0, false), expected);
        ASSERT_EQ (broken.process (x, 1.5, 12000.0, 9.0, false), expected);
        // The 2000 Hz rate is raised to the 8000 Hz floor. The 3000 Hz corner stays under 0.465 x
        // 8000 = 3720 Hz, so the clamp acts the same on both stages.
        ASSERT_EQ (tiny.process (x, 1.5, 3000.0, 9.0, false), atFloor.process (x, 1.5, 3000.0, 9.0, false));
    }
}
