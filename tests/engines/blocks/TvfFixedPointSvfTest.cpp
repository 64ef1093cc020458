/*
 * Checks a fixed-point two-stage state-variable filter against the integer coefficients it should
 * form, against a floating-point copy built from those same coefficients at each rate in
 * sweepRates, and for input saturation, non-finite inputs and settings, and reset. Each test
 * drives the chip only through process, reading its coefficients or outputs afterwards.
 */
#include "engines/blocks/TvfFixedPointSvf.h"

#include "FilterMeasure.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillmarsh::tz48;
using namespace quillmarsh::tz48::testing;

namespace
{
std::pair<int64_t, int64_t> coefficientsFor (double corner, double resonance, double rate)
{
    TvfFixedPointSvf chip;
    // One sample of silence is enough for the chip to form its coefficients from the settings, so
    // they can be read straight after.
    chip.process (0.0, corner, resonance, rate);
    return { chip.frequencyCoefficient(), chip.dampingCoefficient() };
}

/** The same two-stage state-variable filter in floating point, from the chip's coefficients. */
struct FloatSvf
{
    // The chip's integer coefficients divided by 16384, so this model multiplies by the same
    // quantised values.
    double f, q;
    double lp1 = 0.0, bp1 = 0.0, lp2 = 0.0, bp2 = 0.0;

    double process (double x)
    {
        // Each stage forms its high-pass from the input, the damped band-pass and the low-pass. It
        // updates band-pass before low-pass, so low-pass integrates the new band-pass. The second
        // stage takes the first stage's low-pass as its input.
        double hp = x - q * bp1 - lp1;
        bp1 += f * hp;
        lp1 += f * bp1;
        hp = lp1 - q * bp2 - lp2;
        bp2 += f * hp;
        lp2 += f * bp2;
        return lp2;
    }
};
} // namespace

TEST (TvfFixedPointSvf, StockCoefficients)
{
    struct Case
    {
        double corner;
        double resonance;
        double rate;
        int64_t f;
        int64_t q;
    };
    for (const auto& c : { Case { 1000.0, 1.0, 44100.0, 2332, 2851 }, Case { 1000.0, 0.0, 44100.0, 2332, 23757 },
                           // 30 kHz at 44.1 kHz is limited to 0.36 x 44100 = 15876 Hz, whose f exceeds the 12288 ceiling.
                           Case { 30000.0, 0.0, 44100.0, 12288, 23757 },
                           // Below 35 Hz the corner holds; the floor of 16 on f applies at higher rates.
                           Case { 1.0, 0.0, 192000.0, 19, 23757 } })
    {
        const auto [f, q] = coefficientsFor (c.corner, c.resonance, c.rate);
        EXPECT_EQ (f, c.f) << c.corner << " at " << c.rate;
        EXPECT_EQ (q, c.q) << c.corner << " at " << c.rate;
    }
    // With resonance 0.2 as well, a corner above the limit gives exactly the coefficients of the
    // limit itself, 15876 Hz at 44.1 kHz.
    EXPECT_EQ (coefficientsFor (30000.0, 0.2, 44100.0), coefficientsFor (15876.0, 0.2, 44100.0));
}

TEST (TvfFixedPointSvf, ResponseMatchesTheFloatingPointFilterAcrossRates)
{
    for (const double rate : sweepRates)
    {
        for (const double resonance : { 0.0, 0.5, 1.0 })
        {
            const double corner = 2500.0;
            const auto [fq, qq] = coefficientsFor (corner, resonance, rate);
            for (const double frequency : { 100.0, corner, 2.0 * corner })
            {
                TvfFixedPointSvf chip;
                FloatSvf model { static_cast<double> (fq) / 16384.0, static_cast<double> (qq) / 16384.0 };
                // At resonance 1 the amplitude drops tenfold, to 0.02, keeping the output at the
                // resonant peak small.
                const double amplitude = resonance > 0.9 ? 0.02 : 0.2;
                const double gain = measureGain ([&] (double x) { return chip.process (x, corner, resonance, rate); },
                                                 frequency, rate, amplitude);
                const double reference = measureGain ([&] (double x) { return model.process (x); }, frequency, rate, amplitude);
                EXPECT_NEAR (toDb (gain), toDb (reference), 0.1)
                    << rate << " Hz, resonance " << resonance << ", at " << frequency;
            }

            TvfFixedPointSvf chip;
            const double dc = settledValue ([&] (double x) { return chip.process (x, corner, resonance, rate); }, 0.5, 40000);
            // The truncating shifts settle a few dozen 1.17 words low at small f.
            EXPECT_NEAR (dc, 0.5, 5.0e-4) << rate << " Hz, resonance " << resonance;
        }
    }
}

TEST (TvfFixedPointSvf, InputWordSaturates)
{
    // Inputs of 4, 100 and infinity all clamp to the same top word, so the low-pass settles at
    // that word in each case.
    for (const double input : { 4.0, 100.0, std::numeric_limits<double>::infinity() })
    {
        TvfFixedPointSvf chip;
        double y = 0.0;
        for (int n = 0; n < 20000; ++n)
        {
            y = chip.process (input, 4000.0, 0.0, 48000.0);
            // 524287 / 131072 is (2^19 - 1) / 2^17, just under 4.0, and no output may pass it.
            ASSERT_LE (y, 524287.0 / 131072.0);
        }
        EXPECT_NEAR (y, 524287.0 / 131072.0, 1.0e-3) << input;
    }
}

TEST (TvfFixedPointSvf, NonFiniteInputsAreDefined)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TvfFixedPointSvf a, b;
    for (int n = 0; n < 200; ++n)
    {
        // A NaN on every third sample must give bit for bit the output of 0 on those samples, so
        // NaN acts as silence and does not latch.
        const double y = a.process (n % 3 == 0 ? nan : -0.4, 5000.0, 0.5, 48000.0);
        ASSERT_EQ (y, b.process (n % 3 == 0 ? 0.0 : -0.4, 5000.0, 0.5, 48000.0));
    }
    // Settings that are not finite fall back to 35 Hz, resonance 0 and 48 kHz, and a 1000 Hz rate
    // is treated as 8000 Hz.
    EXPECT_EQ (coefficientsFor (nan, nan, nan), coefficientsFor (35.0, 0.0, 48000.0));
    EXPECT_EQ (coefficientsFor (1000.0, 0.5, 1000.0), coefficientsFor (1000.0, 0.5, 8000.0));
}

TEST (TvfFixedPointSvf, ResetClearsStateAndKeepsCoefficients)
{
    TvfFixedPointSvf chip;
    for (int n = 0; n < 100; ++n)
        chip.process (0.8, 9000.0, 0.6, 96000.0);
    const auto f = chip.frequencyCoefficient();
    const auto q = chip.dampingCoefficient();
    chip.reset();
    EXPECT_EQ (chip.frequencyCoefficient(), f);
    EXPECT_EQ (chip.dampingCoefficient(), q);
    // Reset has cleared every state, so silence in gives exactly 0 out.
    EXPECT_EQ (chip.process (0.0, 9000.0, 0.6, 96000.0), 0.0);
}
