#pragma once

// The SAR converter with its branching comparator decision; kept as the reference the product
// converter must match bit for bit.

#include "engines/EngineParams.h"
#include "engines/ITz48Engine.h"
#include "engines/blocks/R2RLadder.h"
#include "engines/blocks/RandomStream.h"
#include "engines/blocks/SixPointInterpolation.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace quillmarsh::tz48::reference::sar
{


/** A 12-bit successive-approximation converter with its track-and-hold.

    The hold switch's resistance grows with the signal; the held value is read between samples
    by interpolation; twelve bit trials compare it against a current-output R-2R sub-DAC whose
    resistors carry per-unit mismatch, while the reference droops with the weight under trial,
    the comparator drifts a little per trial, adds noise and leans towards its last decision.

    A fresh converter is already prepared at 192 kHz with the default unit seed. */
class SarConverter
{
public:
    SarConverter() noexcept;

    /** Working rate (floored at 8 kHz) and seed; builds the stock ladder (tolerance 1, no trim)
        and clears the state with reseeding. */
    void prepare (double sampleRate, uint64_t seed) noexcept;

    /** Clears the hold and its history; with reseed the comparator noise restarts from the seed. */
    void reset (bool reseed) noexcept;

    /** Rebuilds the bit weights for a component tolerance and an MSB trim in LSB; does nothing
        when neither moved by 1e-9 or more. A non-finite value counts as the stock setting. */
    void rebuildLadder (double tolerance, double msbTrim) noexcept;

    /** One working-rate sample into the hold. */
    void trackAndHold (double x, double tolerance) noexcept;

    /** The held signal at a position 0..1 between the values written four and three samples ago. */
    double readHeld (double fraction, double tolerance) const noexcept;

    /** A 12-bit offset-binary code 0..4095 for an input on the bipolar scale -1..1. */
    uint16_t convert (double x, double tolerance, double noise) noexcept;

    /** Weights of bits 0..11 of the sub-DAC (bit 11 the MSB), full scale 1. */
    const std::array<double, 12>& bitWeights() const noexcept { return bitWeight; }

    /** The working rate in Hz. */
    double sampleRate() const noexcept { return rate; }

    /** The comparator's noise stream; owners also draw their dither from it. */
    RandomStream comparatorNoise;

private:
    double rate = 192000.0;
    uint64_t seed = defaultUnitSeed;
    double lastTolerance = -1.0;
    double lastTrim = -999.0;
    std::array<double, 8> history {};
    uint32_t historyCount = 0;
    double held = 0.0;
    double lastDecision = 1.0;
    std::array<double, 12> bitWeight {};
    std::array<double, 16> nibbleLow {};
    std::array<double, 16> nibbleMid {};
    std::array<double, 16> nibbleHigh {};
};


namespace sarConverterDetail
{
    constexpr uint64_t comparatorSeedKey = 0x5A5A1241ADC0FFEEull;
    constexpr uint64_t mismatchSeedKey = 0xADC12574ull;
    constexpr uint64_t mismatchGroupStride = 0x1715609F7C746C69ull;

    constexpr double mismatchWidth = 3.8e-4;           // relative resistor spread at tolerance 1
    constexpr double trackBandwidth = 2136283.004441059; // pi x 680 kHz of the hold switch
    constexpr double comparatorNoiseScale = 0.000107421875; // 0.44 LSB
    constexpr double referenceDroop = 6.8359375e-5;     // 0.28 LSB per unit of bit weight
    constexpr double trialDrift = 1.0986328125e-5 / 12.0; // 0.045 LSB spread over the twelve trials
    constexpr double hysteresis = 3.41796875e-5;        // 0.14 LSB towards the last decision

    inline void fillNibbles (std::array<double, 16>& nibble, const std::array<double, 12>& weights, std::size_t firstBit) noexcept
    {
        for (std::size_t i = 0; i < 16; ++i)
        {
            double sum = 0.0;
            for (std::size_t b = 0; b < 4; ++b)
                if ((i >> b) & 1u)
                    sum += weights[firstBit + b];
            nibble[i] = sum;
        }
    }
} // namespace sarConverterDetail
using namespace sarConverterDetail;

inline SarConverter::SarConverter() noexcept
{
    // Ready to convert before its owner prepares it, rather than running on an empty ladder.
    prepare (192000.0, defaultUnitSeed);
}

inline void SarConverter::prepare (double sampleRate, uint64_t newSeed) noexcept
{
    rate = flooredRate (sampleRate);
    seed = newSeed;
    lastTolerance = -1.0;
    lastTrim = -999.0;
    rebuildLadder (1.0, 0.0);
    reset (true);
}

inline void SarConverter::reset (bool reseed) noexcept
{
    history.fill (0.0);
    historyCount = 0;
    held = 0.0;
    lastDecision = 1.0;
    if (reseed)
        comparatorNoise.seed (seed ^ comparatorSeedKey);
}

inline void SarConverter::rebuildLadder (double tolerance, double msbTrim) noexcept
{
    if (! std::isfinite (tolerance))
        tolerance = 1.0;
    if (! std::isfinite (msbTrim))
        msbTrim = 0.0;

    if (std::abs (tolerance - lastTolerance) < 1.0e-9 && std::abs (msbTrim - lastTrim) < 1.0e-9)
        return;
    lastTolerance = tolerance;
    lastTrim = msbTrim;

    // Five groups of five draws; draw 11 belongs to no resistor.
    double mismatch[25];
    fillLadderMismatch (mismatch, 25, 5, seed ^ mismatchSeedKey, mismatchGroupStride, tolerance * mismatchWidth);

    bitWeight = R2RLadder::withMismatch (mismatch).bitWeights();
    bitWeight[11] += msbTrim / 4096.0;

    fillNibbles (nibbleLow, bitWeight, 0);
    fillNibbles (nibbleMid, bitWeight, 4);
    fillNibbles (nibbleHigh, bitWeight, 8);
}

inline void SarConverter::trackAndHold (double x, double tolerance) noexcept
{
    double y = x;
    if (tolerance <= 1.0e-9)
    {
        held = x;
    }
    else
    {
        // The switch resistance grows with the signal, narrowing the track bandwidth; the hold
        // capacitor follows through a trapezoidal one-pole with a prewarped gain.
        const double k = 1.0 + tolerance * (0.042 * x + 0.018 * x * x);
        const double g = std::min (trackBandwidth / std::max (k, 0.5) / rate, 1.35);
        const double G = g * (27.0 + g * g) / (27.0 - 9.0 * g * g);
        y = G / (1.0 + G) * (x - held) + held;
        held = 2.0 * y - held;
    }

    // A non-finite input (or tolerance) would stay in the hold for good: drop it.
    if (! (std::isfinite (y) && std::isfinite (held)))
    {
        y = 0.0;
        held = 0.0;
    }

    history[historyCount & 7u] = y;
    ++historyCount;
}

inline double SarConverter::readHeld (double fraction, double tolerance) const noexcept
{
    const double t = fraction > 0.0 ? std::min (fraction, 1.0) : 0.0; // NaN reads at 0

    const double d = interpolateSixPoint (history, historyCount, t);

    // Gain error and offset of the hold amplifier, scaling with the tolerance.
    return d + tolerance * (4.5e-5 * d + 7e-5);
}

inline uint16_t SarConverter::convert (double x, double tolerance, double noise) noexcept
{
    if (! std::isfinite (x))
        x = 0.0;

    uint32_t code = 0;
    double settleFactor = 1.0;
    const double noiseScale = noise * comparatorNoiseScale;

    for (uint32_t i = 0; i < 12; ++i)
    {
        const uint32_t bit = 11 - i;
        const uint32_t trial = code | (1u << bit);
        const double dac = nibbleHigh[(trial >> 8) & 15u] + nibbleMid[(trial >> 4) & 15u] + nibbleLow[trial & 15u];

        // The reference droops with the weight of the bit under trial and recovers by 48 % per trial.
        settleFactor = (settleFactor - 1.0) * 0.52 + 1.0 - tolerance * referenceDroop * bitWeight[bit];

        const double r = noiseScale > 0.0 ? comparatorNoise.nextGauss3() * noiseScale : 0.0;

        const double v = x - tolerance * trialDrift * static_cast<double> (i) - (2.0 * dac - 1.0) * settleFactor + r
                         - tolerance * hysteresis * lastDecision;

        if (v >= 0.0)
        {
            code = trial;
            lastDecision = 1.0;
        }
        else
        {
            lastDecision = -1.0;
        }
    }

    return static_cast<uint16_t> (code);
}


} // namespace quillmarsh::tz48::reference::sar

namespace quillmarsh::tz48::reference
{
using SarConverter = sar::SarConverter;
} // namespace quillmarsh::tz48::reference
