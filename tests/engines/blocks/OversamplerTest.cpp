/*
 * Tests Oversampler, which runs a per-sample kernel at factor() times the host rate: upsample
 * fills a buffer with factor() samples, the kernel runs on each, and downsample turns them back
 * into one host sample. process is that same sequence, so a split call and a combined call must
 * agree exactly. The factor falls from 4 to 2 to 1 as the host rate rises, rateHz is host rate
 * times factor, and broken rates fall back to fixed values. The remaining tests check DC and
 * passband level, removal of folded products, and reset.
 */
#include "engines/blocks/Oversampler.h"

#include "engines/ITz48Engine.h"

#include "ToneFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace quillmarsh::tz48;

// The factor changes at 64 kHz and 128 kHz: 63999 gives 4, 64000 gives 2, 128000 gives 1.
TEST (Oversampler, FactorAndRateFollowTheHostRate)
{
    struct Case
    {
        double hostRate;
        int factor;
        double rateHz;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 1000 × 4 = 4000 is raised to the 8000 Hz floor, as is 0; non-finite rates give factor 1 at
    // 48000 Hz.
    const Case cases[] = {
        { 44100.0, 4, 176400.0 }, { 48000.0, 4, 192000.0 },  { 63999.0, 4, 255996.0 },
        { 64000.0, 2, 128000.0 }, { 88200.0, 2, 176400.0 },  { 96000.0, 2, 192000.0 },
        { 128000.0, 1, 128000.0 }, { 192000.0, 1, 192000.0 }, { 384000.0, 1, 384000.0 },
        // Tiny and broken rates never leave an oversampled rate below the working-rate floor.
        { 4000.0, 4, 16000.0 },  { 1000.0, 4, 8000.0 },      { 0.0, 4, 8000.0 },
        { std::numeric_limits<double>::quiet_NaN(), 1, 48000.0 }, { inf, 1, 48000.0 }, { -inf, 1, 48000.0 },
    };
    Oversampler os;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hostRate);
        os.prepare (c.hostRate);
        EXPECT_EQ (os.factor(), c.factor);
        // For finite rates, including 0, the factor must agree with oversamplingFactorFor;
        // non-finite rates are expected at factor 1.
        EXPECT_EQ (os.factor(), std::isfinite (c.hostRate) ? oversamplingFactorFor (c.hostRate) : 1);
        EXPECT_DOUBLE_EQ (os.rateHz(), c.rateHz);
    }
}

TEST (Oversampler, ConstructedAtFactorFour)
{
    // A default-constructed oversampler already matches the 48000 Hz row: factor 4 at 192000 Hz.
    const Oversampler os;
    EXPECT_EQ (os.factor(), 4);
    EXPECT_DOUBLE_EQ (os.rateHz(), 192000.0);
}

TEST (Oversampler, FactorOnePassesTheHostSamplesStraightToTheKernel)
{
    Oversampler os;
    os.prepare (192000.0);
    std::vector<double> seen;
    for (int n = 0; n < 32; ++n)
    {
        const double x = std::sin (0.37 * n) * 0.8;
        // At factor 1 the kernel runs once per host sample, sees the sample exactly, and its
        // result is returned unchanged.
        const double y = os.process (x, [&] (double v) { seen.push_back (v); return v * v - 0.25; });
        EXPECT_EQ (seen.back(), x);
        EXPECT_EQ (y, x * x - 0.25);
    }
    EXPECT_EQ (seen.size(), 32u);
}

TEST (Oversampler, KernelRunsFactorTimesInTimeOrder)
{
    for (const double hostRate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (hostRate);
        Oversampler os, twin;
        os.prepare (hostRate);
        twin.prepare (hostRate);
        for (int n = 0; n < 64; ++n)
        {
            const double x = std::sin (0.21 * n);
            std::vector<double> seen;
            os.process (x, [&] (double v) { seen.push_back (v); return v; });

            double expected[Oversampler::maxFactor] {};
            // The twin produces the samples the kernel should have seen; its downsample call keeps
            // its filter state in step with os for the next sample.
            const int count = twin.upsample (x, expected);
            twin.downsample (expected);

            ASSERT_EQ (static_cast<int> (seen.size()), os.factor());
            ASSERT_EQ (count, os.factor());
            for (int i = 0; i < count; ++i)
                EXPECT_EQ (seen[static_cast<size_t> (i)], expected[i]);
        }
    }
}

TEST (Oversampler, SplitHalvesEqualTheCombinedProcess)
{
    auto kernel = [] (double v) { return std::tanh (3.0 * v) + 0.1 * v * v; };
    for (const double hostRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (hostRate);
        Oversampler combined, split;
        combined.prepare (hostRate);
        split.prepare (hostRate);
        for (int n = 0; n < 2000; ++n)
        {
            const double x = 0.9 * std::sin (0.05 * n) + 0.3 * std::sin (1.9 * n);
            double buffer[Oversampler::maxFactor] {};
            const int count = split.upsample (x, buffer);
            for (int i = 0; i < count; ++i)
                buffer[i] = kernel (buffer[i]);
            // Exact equality: the split path must do the same arithmetic in the same order as
            // process.
            ASSERT_EQ (split.downsample (buffer), combined.process (x, kernel));
        }
    }
}

TEST (Oversampler, ConstantConvergesThroughAnIdentityKernel)
{
    for (const double hostRate : { 48000.0, 96000.0 })
    {
        Oversampler os;
        os.prepare (hostRate);
        double y = 0.0;
        for (int n = 0; n < 200; ++n)
            y = os.process (1.0, [] (double v) { return v; });
        // After 200 samples of 1.0 through an identity kernel, the up/down chain must settle to
        // unity DC gain within 1e-4.
        EXPECT_NEAR (y, 1.0, 1.0e-4) << hostRate;
    }
}

TEST (Oversampler, NonlinearKernelDoesNotFoldIntoTheHostBand)
{
    // Squaring a tone at 0.35 of the host rate makes a component at 0.7, which at the host rate
    // alone folds to 0.3. Run oversampled, the decimation removes it before it can fold.
    struct Case
    {
        double hostRate;
        double maxFoldDb;
    };
    const Case cases[] = { { 44100.0, -100.0 }, { 96000.0, -100.0 }, { 192000.0, 0.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hostRate);
        Oversampler os;
        os.prepare (c.hostRate);
        std::vector<double> out;
        for (int n = 0; n < 24000; ++n)
        {
            // Squaring sin(2π·0.35n) gives 0.5 minus 0.5·cos at 0.7 of the rate, which at factor 1
            // folds to 0.3 with amplitude 0.5; the first 4000 outputs are skipped while the
            // filters settle.
            const double y = os.process (std::sin (2.0 * std::numbers::pi * 0.35 * n), [] (double v) { return v * v; });
            if (n >= 4000)
                out.push_back (y);
        }
        // The 1e-300 keeps the decibel conversion finite when the folded tone is fully removed.
        const double fold = tz48test::toDb (tz48test::toneAmplitudes (out, 1.0, { 0.3 })[0] + 1.0e-300);
        if (os.factor() == 1)
            EXPECT_NEAR (fold, tz48test::toDb (0.5), 1.0e-6);
        else
            EXPECT_LT (fold, c.maxFoldDb);
    }
}

TEST (Oversampler, PassbandToneKeepsItsLevel)
{
    for (const double hostRate : { 44100.0, 48000.0, 96000.0 })
    {
        // Tones up to 0.4 of the host rate must keep their level within 0.01 dB.
        for (const double f : { 1000.0, 10000.0, 0.4 * hostRate })
        {
            Oversampler os;
            os.prepare (hostRate);
            const double gain = tz48test::toneGainDb ([&] (double x) { return os.process (x, [] (double v) { return v; }); },
                                                      f, hostRate, 1.0, 0.05, 0.1);
            EXPECT_NEAR (gain, 0.0, 0.01) << hostRate << " Hz host, tone " << f;
        }
    }
}

TEST (Oversampler, ResetRepeatsTheOutput)
{
    Oversampler os;
    os.prepare (44100.0);
    auto kernel = [] (double v) { return v * 0.5; };
    std::vector<double> first;
    for (int n = 0; n < 100; ++n)
        first.push_back (os.process (std::sin (0.4 * n), kernel));
    // Reset must return every filter to its initial state, so the same input repeats the first run
    // exactly.
    os.reset();
    for (int n = 0; n < 100; ++n)
        ASSERT_EQ (os.process (std::sin (0.4 * n), kernel), first[static_cast<size_t> (n)]);
}
