#include "engines/blocks/SarSubDac.h"

#include "engines/blocks/R2RLadder.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace quillmarsh::tz48
{
namespace
{
    constexpr uint64_t mismatchSeedKey = 0xADC12574ull;
    constexpr uint64_t mismatchGroupStride = 0x1715609F7C746C69ull;

    constexpr double mismatchWidth = 3.8e-4;              // relative resistor spread at tolerance 1
    constexpr double referenceDroop = 6.8359375e-5;       // 0.28 LSB per unit of bit weight
    constexpr double trialDrift = 1.0986328125e-5 / 12.0; // 0.045 LSB spread over the twelve trials
    constexpr double hysteresis = 3.41796875e-5;          // 0.14 LSB towards the last decision

    void fillNibbles (std::array<double, 16>& nibble, const std::array<double, 12>& weights, std::size_t firstBit) noexcept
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
} // namespace

void SarSubDac::rebuild (uint64_t seed, double tolerance, double msbTrim) noexcept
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
    settleTolerance = std::numeric_limits<double>::quiet_NaN();
    bitWeight[11] += msbTrim / 4096.0;

    fillNibbles (nibbleLow, bitWeight, 0);
    fillNibbles (nibbleMid, bitWeight, 4);
    fillNibbles (nibbleHigh, bitWeight, 8);
}

void SarSubDac::updateSettle (double tolerance) noexcept
{
    // The reference's droop does not depend on the decisions; it follows the tolerance and the
    // weights only and is kept until either moves (a tolerance that is not finite never matches,
    // so it is formed again each time).
    if (tolerance == settleTolerance)
        return;
    settleTolerance = tolerance;
    double settleFactor = 1.0;
    for (uint32_t i = 0; i < 12; ++i)
    {
        // The reference droops with the weight of the bit under trial and recovers by 48 % per trial.
        settleFactor = (settleFactor - 1.0) * 0.52 + 1.0 - tolerance * referenceDroop * bitWeight[11 - i];
        settle[i] = settleFactor;
    }
}

template <typename Count>
[[gnu::always_inline]] inline void SarSubDac::decideEach (SarSubDac* const* subDacs, Conversion* const* conversions,
                                                          Count count) noexcept
{
    // The comparator input of trial i for a trial code and the comparator's previous decision.
    const auto comparatorInput = [] (const SarSubDac& d, const Conversion& c, uint32_t i, uint32_t trial,
                                     double previousDecision) noexcept {
        const double dac =
            d.nibbleHigh[(trial >> 8) & 15u] + d.nibbleMid[(trial >> 4) & 15u] + d.nibbleLow[trial & 15u];
        return c.x - c.tolerance * trialDrift * static_cast<double> (i) - (2.0 * dac - 1.0) * d.settle[i] + c.noise[i]
               - c.tolerance * hysteresis * previousDecision;
    };

    // Each trial is evaluated for both outcomes of the one before it, and that outcome then picks
    // one: the decisions chain through a select rather than through a table read and the
    // comparator sum each, and no branch depends on them (they follow the signal and the noise).
    uint32_t code[maxTogether] {};    // the decided bits above the pending one
    uint32_t pending[maxTogether] {};
    for (int j = 0; j < static_cast<int> (count); ++j)
    {
        subDacs[j]->updateSettle ((*conversions[j]).tolerance);
        pending[j] = comparatorInput (*subDacs[j], (*conversions[j]), 0, 1u << 11, (*conversions[j]).lastDecision) >= 0.0 ? 1u : 0u;
    }
    for (uint32_t i = 1; i < 12; ++i)
    {
        const uint32_t bit = 11 - i;
        for (int j = 0; j < static_cast<int> (count); ++j)
        {
            const uint32_t trial = code[j] | (1u << bit);
            const uint32_t keepAfterSet =
                comparatorInput (*subDacs[j], (*conversions[j]), i, trial | (2u << bit), 1.0) >= 0.0 ? 1u : 0u;
            const uint32_t keepAfterClear = comparatorInput (*subDacs[j], (*conversions[j]), i, trial, -1.0) >= 0.0 ? 1u : 0u;
            code[j] |= pending[j] << (bit + 1);
            pending[j] = (pending[j] & keepAfterSet) | ((pending[j] ^ 1u) & keepAfterClear);
        }
    }
    for (int j = 0; j < static_cast<int> (count); ++j)
    {
        (*conversions[j]).code = static_cast<uint16_t> (code[j] | pending[j]);
        (*conversions[j]).lastDecision = static_cast<double> (pending[j]) * 2.0 - 1.0;
    }
}

uint16_t SarSubDac::decide (double x, double tolerance, const std::array<double, 12>& r, double& lastDecision) noexcept
{
    Conversion c { x, tolerance, r, lastDecision, 0 };
    SarSubDac* const self = this;
    Conversion* const conversion = &c;
    decideEach (&self, &conversion, std::integral_constant<int, 1> {});
    lastDecision = c.lastDecision;
    return c.code;
}

void SarSubDac::decideTogether (SarSubDac* const* subDacs, Conversion* const* conversions, int count) noexcept
{
    // A fixed count keeps every chain's code in registers.
    switch (std::clamp (count, 0, maxTogether))
    {
        case 1: decideEach (subDacs, conversions, std::integral_constant<int, 1> {}); break;
        case 2: decideEach (subDacs, conversions, std::integral_constant<int, 2> {}); break;
        case 3: decideEach (subDacs, conversions, std::integral_constant<int, 3> {}); break;
        case 4: decideEach (subDacs, conversions, std::integral_constant<int, 4> {}); break;
        case 5: decideEach (subDacs, conversions, std::integral_constant<int, 5> {}); break;
        case 6: decideEach (subDacs, conversions, std::integral_constant<int, 6> {}); break;
        case 7: decideEach (subDacs, conversions, std::integral_constant<int, 7> {}); break;
        case 8: decideEach (subDacs, conversions, std::integral_constant<int, 8> {}); break;
        default: break;
    }
}

} // namespace quillmarsh::tz48
