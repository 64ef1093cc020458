#include "engines/blocks/LadderDacTable.h"

#include "engines/ITz48Engine.h"
#include "engines/blocks/R2RLadder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{
namespace
{
    constexpr uint64_t mismatchGroupStride = 0x8D12E6B76C84D11ull;
    constexpr double mismatchWidth = 4.5e-4; // relative resistor spread at tolerance 1

    // Ladder load added by each set bit, in pF (bit 0 first), on top of a 70 pF base.
    constexpr std::array<double, 12> bitLoadPf { 1.5, 1.5, 1.8, 2.2, 3.0, 4.2, 6.0, 8.8, 13.0, 19.0, 28.0, 41.0 };
    constexpr double baseLoadPf = 70.0;
    constexpr double nominalLoadPf = 111.0; // the load every word shows at zero tolerance

    // Carry-glitch energy per unit of bit weight: switching a bit on, switching it off.
    constexpr double glitchOnScale = 5.44e-8;
    constexpr double glitchOffScale = 1.5e-8;

    // Highest set bit of 1..15 (entry 0 unused).
    constexpr std::array<uint32_t, 16> highestBit { 0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3 };

    // Calls sink (word, start + the sum of perBit over the word's set bits) for all 4096 words.
    // The sums run in ascending bit order and are built nibble by nibble from shorter sums, so a
    // word costs one addition instead of up to twelve.
    template <typename Sink>
    void forEachWordSum (const std::array<double, 12>& perBit, double start, Sink&& sink) noexcept
    {
        std::array<double, 16> low {}, mid {}, high {};
        low[0] = start;
        for (uint32_t n = 1; n < 16; ++n)
            low[n] = low[n ^ (1u << highestBit[n])] + perBit[highestBit[n]];

        for (uint32_t l = 0; l < 16; ++l)
        {
            mid[0] = low[l];
            for (uint32_t n = 1; n < 16; ++n)
                mid[n] = mid[n ^ (1u << highestBit[n])] + perBit[4 + highestBit[n]];

            for (uint32_t m = 0; m < 16; ++m)
            {
                high[0] = mid[m];
                for (uint32_t n = 1; n < 16; ++n)
                    high[n] = high[n ^ (1u << highestBit[n])] + perBit[8 + highestBit[n]];

                for (uint32_t h = 0; h < 16; ++h)
                    sink ((h << 8) | (m << 4) | l, high[h]);
            }
        }
    }
} // namespace

LadderDacTable::LadderDacTable() noexcept
{
    // Ready to play before its owner prepares it, rather than holding empty tables.
    prepare (192000.0, defaultUnitSeed);
}

void LadderDacTable::prepare (double sampleRate, uint64_t newSeed) noexcept
{
    rate = flooredRate (sampleRate);
    period = 1.0 / rate;
    seed = newSeed;
    lastTolerance = -1.0;
    lastBits = -1.0;
    lastTrim = -999.0;
    toleranceTablesValid = false;
    rebuild (1.0, 12.0, 0.0);
    reset();
}

void LadderDacTable::reset() noexcept
{
    settleIc1 = 0.0;
    settleIc2 = 0.0;
}

void LadderDacTable::rebuild (double tolerance, double bits, double msbTrim) noexcept
{
    if (! std::isfinite (tolerance))
        tolerance = 1.0;
    if (! std::isfinite (bits))
        bits = 12.0;
    if (! std::isfinite (msbTrim))
        msbTrim = 0.0;
    bits = std::clamp (bits, 4.0, 16.0);

    if (std::abs (tolerance - lastTolerance) < 1.0e-9 && std::abs (bits - lastBits) < 1.0e-9
        && std::abs (msbTrim - lastTrim) < 1.0e-9)
        return;

    // Modulation moves the bit depth and trim every few samples; the mismatch, load and settling
    // tables only follow the tolerance, so they are kept while it stays exactly the same.
    const bool keepToleranceTables = toleranceTablesValid && tolerance == lastTolerance;

    lastTolerance = tolerance;
    lastBits = bits;
    lastTrim = msbTrim;

    if (! keepToleranceTables)
        rebuildToleranceTables (tolerance);

    rebuildWordLevels (bits, msbTrim);
}

void LadderDacTable::rebuildToleranceTables (double tolerance) noexcept
{
    // Two groups of thirteen draws; draws 11 and 25 belong to no resistor.
    double mismatch[26];
    fillLadderMismatch (mismatch, 26, 13, seed, mismatchGroupStride, tolerance * mismatchWidth);
    ladderWeight = R2RLadder::withMismatch (mismatch).bitWeights();

    // The load grows with every switched-in leg; the tolerance blends it in from the nominal
    // 111 pF. A heavier load settles more slowly and with less damping, each word through its own
    // trapezoidal two-pole.
    const double blend = std::clamp (tolerance, 0.0, 1.0);
    const double nyquistGuard = 0.45 * rate;
    forEachWordSum (bitLoadPf, baseLoadPf, [&] (uint32_t w, double load) {
        const float pf = static_cast<float> ((load - nominalLoadPf) * blend + nominalLoadPf);
        loadPf[w] = pf;

        const double z = std::clamp (0.92 - 0.0019 * pf, 0.45, 0.95);
        const double fc = std::min (380000.0 * std::sqrt (70.0 / pf), nyquistGuard);
        const double g = std::tan (std::numbers::pi * fc * period);
        const double a1 = 1.0 / (1.0 + g * (2.0 * z + g));
        const double a2 = a1 * g;
        settleA1[w] = static_cast<float> (a1);
        settleA2[w] = static_cast<float> (a2);
        settleA3[w] = static_cast<float> (a2 * g);
    });

    toleranceTablesValid = true;
}

void LadderDacTable::rebuildWordLevels (double bits, double msbTrim) noexcept
{
    // Continuous bit-depth taper: bits below the depth fade out over one bit, from the LSB up.
    for (std::size_t k = 0; k < 12; ++k)
    {
        const double p = 12.0 - static_cast<double> (k);
        double w = ladderWeight[k];
        if (p > bits + 1.0)
            w = 0.0;
        else if (p > bits)
            w *= 1.0 - (p - bits);
        weight[k] = w;
    }
    weight[11] += msbTrim / 4096.0;

    // Word levels are summed from these weights as words are played (levelOf); only the low
    // nibble's partial sums are kept, so a modulated bit depth costs sixteen additions here.
    lowNibbleSum[0] = 0.0;
    for (uint32_t n = 1; n < 16; ++n)
        lowNibbleSum[n] = lowNibbleSum[n ^ (1u << highestBit[n])] + weight[highestBit[n]];

    for (std::size_t n = 0; n < 16; ++n)
    {
        for (std::size_t nibble = 0; nibble < 3; ++nibble)
        {
            double on = 0.0, off = 0.0;
            for (std::size_t b = 0; b < 4; ++b)
            {
                if ((n >> b) & 1u)
                {
                    on += 10.0 * weight[4 * nibble + b] * glitchOnScale;
                    off += 10.0 * weight[4 * nibble + b] * glitchOffScale;
                }
            }
            glitch[nibble][n] = on;
            glitch[3 + nibble][n] = off;
        }
    }
}

double LadderDacTable::settle (double dacLevel, uint16_t word, double amount) noexcept
{
    if (lastTolerance <= 1.0e-9 || ! (amount > 1.0e-9))
        return dacLevel;

    // Trapezoidal two-pole low-pass whose coefficients follow the word on the ladder.
    const std::size_t i = word & 0xFFFu;
    const double a1 = settleA1[i], a2 = settleA2[i], a3 = settleA3[i];
    const double p3 = dacLevel - settleIc2;
    const double y = a3 * p3 + a2 * settleIc1 + settleIc2;
    settleIc1 = 2.0 * (a1 * settleIc1 + a2 * p3) - settleIc1;
    settleIc2 = 2.0 * y - settleIc2;

    // A non-finite level would stay in the filter for good: clear it and play silence.
    if (! (std::isfinite (y) && std::isfinite (settleIc1) && std::isfinite (settleIc2)))
    {
        reset();
        return 0.0;
    }

    const double d = std::min (lastTolerance, 1.0) * 0.06 * std::clamp (amount, 0.0, 1.5);
    return (1.0 - d) * dacLevel + d * y;
}

} // namespace quillmarsh::tz48
