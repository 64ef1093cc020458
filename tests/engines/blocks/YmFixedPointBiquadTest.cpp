#include "engines/blocks/YmFixedPointBiquad.h"

#include "FilterMeasure.h"

#include <gtest/gtest.h>

#include <complex>
#include <limits>

using namespace quillmarsh::tz48;
using namespace quillmarsh::tz48::testing;

namespace
{
YmFixedPointBiquad::Coefficients coefficientsFor (double corner, double resonance, double rate)
{
    YmFixedPointBiquad chip;
    chip.process (0.0, corner, resonance, rate);
    return chip.coefficients();
}

/** Magnitude of the transfer function of the quantised coefficients at one frequency. */
double quantisedGain (const YmFixedPointBiquad::Coefficients& c, double frequency, double rate)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * std::numbers::pi * frequency / rate);
    const std::complex<double> z2 = z1 * z1;
    const auto num = static_cast<double> (c.b0) + static_cast<double> (c.b1) * z1 + static_cast<double> (c.b2) * z2;
    const auto den = 4096.0 + static_cast<double> (c.a1) * z1 + static_cast<double> (c.a2) * z2;
    return std::abs (num / den);
}

bool operator== (const YmFixedPointBiquad::Coefficients& a, const YmFixedPointBiquad::Coefficients& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}
} // namespace

TEST (YmFixedPointBiquad, StockCoefficients)
{
    const auto c = coefficientsFor (13500.0, 0.08, 176400.0);
    EXPECT_EQ (c.b0, 168);
    EXPECT_EQ (c.b1, 336);
    EXPECT_EQ (c.b2, 168);
    EXPECT_EQ (c.a1, -5253);
    EXPECT_EQ (c.a2, 1829);
    // Unity gain at DC: 672 / 672.
    EXPECT_EQ (c.b0 + c.b1 + c.b2, 4096 + c.a1 + c.a2);
}

TEST (YmFixedPointBiquad, CornerIsLimitedByRate)
{
    EXPECT_TRUE (coefficientsFor (30000.0, 0.3, 44100.0) == coefficientsFor (0.42 * 44100.0, 0.3, 44100.0));
    EXPECT_TRUE (coefficientsFor (1.0, 0.3, 44100.0) == coefficientsFor (40.0, 0.3, 44100.0));
    // The rate is floored at 8000 Hz, and a rate that is not finite is taken as 48000 Hz.
    EXPECT_TRUE (coefficientsFor (2000.0, 0.3, 100.0) == coefficientsFor (2000.0, 0.3, 8000.0));
    EXPECT_TRUE (coefficientsFor (2000.0, 0.3, std::numeric_limits<double>::quiet_NaN())
                 == coefficientsFor (2000.0, 0.3, 48000.0));
}

TEST (YmFixedPointBiquad, ResponseFollowsTheQuantisedCoefficientsAcrossRates)
{
    for (const double rate : sweepRates)
    {
        for (const double resonance : { 0.0, 0.08, 0.5, 1.0 })
        {
            const double corner = 3000.0;
            const auto c = coefficientsFor (corner, resonance, rate);
            for (const double frequency : { 100.0, corner, 2.0 * corner })
            {
                // As loud as the 17-bit word allows, so the truncation noise of the shifts stays small.
                YmFixedPointBiquad chip;
                const double amplitude = std::min (0.9, 1.8 / quantisedGain (c, frequency, rate));
                const double gain = measureGain ([&] (double x) { return chip.process (x, corner, resonance, rate); },
                                                 frequency, rate, amplitude);
                EXPECT_NEAR (toDb (gain), toDb (quantisedGain (c, frequency, rate)), 0.1)
                    << rate << " Hz, resonance " << resonance << ", at " << frequency;
            }
            // The corner gain is the quality factor: 0.55 at resonance 0 up to 9.05 at resonance 1.
            const double quality = 8.5 * resonance * resonance + 0.55;
            EXPECT_NEAR (toDb (quantisedGain (c, corner, rate)), toDb (quality), 0.3) << rate << " Hz, resonance " << resonance;
        }
    }
}

TEST (YmFixedPointBiquad, SeventeenBitInputWordClips)
{
    struct Case
    {
        double input;
        double settled;
    };
    for (const auto& c : { Case { 3.0, 65535.0 / 32768.0 }, Case { -3.0, -2.0 }, Case { 0.5, 0.5 },
                           Case { std::numeric_limits<double>::infinity(), 65535.0 / 32768.0 } })
    {
        YmFixedPointBiquad chip;
        double y = 0.0;
        for (int n = 0; n < 5000; ++n)
        {
            y = chip.process (c.input, 13500.0, 0.08, 176400.0);
            ASSERT_LE (y, 65535.0 / 32768.0);
            ASSERT_GE (y, -2.0);
        }
        // The truncating shift settles a few words low.
        EXPECT_NEAR (y, c.settled, 8.0 / 32768.0) << c.input;
    }
}

TEST (YmFixedPointBiquad, LowCornerWhereNothingPassesIsSilentAndClearsTheState)
{
    // At 40 Hz and 192 kHz the feed-forward coefficients round to 0 and the rounded feedback puts a
    // pole on z = 1; leftover state would otherwise hold or drift to full-scale DC.
    const auto low = coefficientsFor (40.0, 0.08, 192000.0);
    EXPECT_EQ (low.b0, 0);
    EXPECT_EQ (low.b1, 0);
    EXPECT_EQ (low.b2, 0);
    EXPECT_EQ (4096 + low.a1 + low.a2, 0);

    YmFixedPointBiquad chip, fresh;
    for (int n = 0; n < 2000; ++n)
        chip.process (0.9 * std::sin (0.01 * n) - 0.3, 2000.0, 0.9, 192000.0);
    for (int n = 0; n < 50000; ++n)
        ASSERT_EQ (chip.process (0.7, 40.0, 0.08, 192000.0), 0.0) << n;
    EXPECT_TRUE (chip.isMuted());

    // Back at a corner that passes, the chip starts from a clear state.
    for (int n = 0; n < 1000; ++n)
    {
        const double x = 0.5 * std::sin (0.02 * n);
        ASSERT_EQ (chip.process (x, 2000.0, 0.5, 192000.0), fresh.process (x, 2000.0, 0.5, 192000.0)) << n;
    }
    EXPECT_FALSE (chip.isMuted());
}

TEST (YmFixedPointBiquad, NonFiniteInputsAreDefined)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    YmFixedPointBiquad a, b;
    for (int n = 0; n < 200; ++n)
    {
        const double x = n % 4 == 0 ? nan : 0.3;
        const double y = a.process (x, 5000.0, 0.5, 48000.0);
        ASSERT_EQ (y, b.process (n % 4 == 0 ? 0.0 : 0.3, 5000.0, 0.5, 48000.0));
    }
    EXPECT_TRUE (coefficientsFor (nan, nan, 48000.0) == coefficientsFor (40.0, 0.0, 48000.0));
}

TEST (YmFixedPointBiquad, ResetClearsStateAndKeepsCoefficients)
{
    YmFixedPointBiquad chip;
    for (int n = 0; n < 100; ++n)
        chip.process (0.8, 9000.0, 0.6, 96000.0);
    const auto before = chip.coefficients();
    chip.reset();
    EXPECT_TRUE (chip.coefficients() == before);
    EXPECT_EQ (chip.process (0.0, 9000.0, 0.6, 96000.0), 0.0);
}
