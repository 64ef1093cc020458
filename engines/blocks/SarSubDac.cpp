#include "engines/blocks/SarSubDac.h"

#include "engines/blocks/LanePack.h"
#include "engines/blocks/R2RLadder.h"

#include <algorithm>
#include <cmath>
#include <functional>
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

    // A previous decision of -1, then one of +1.
    alignas (16) constexpr double plusMinusOne[2] { -1.0, 1.0 };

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

    // The low nibble's levels of both codes a low trial's pending decision leads to, by the low
    // bits decided above it (trial i's pairs from 2^(i - 8) - 2 on).
    for (uint32_t i = static_cast<uint32_t> (tabledTrials); i < 12; ++i)
    {
        double* const pairs = lowNibblePairs.data() + ((2u << (i - tabledTrials)) - 2u);
        for (uint32_t above = 0; above < (1u << (i - tabledTrials)); ++above)
            for (uint32_t pending = 0; pending < 2; ++pending)
                pairs[2 * above + pending] = nibbleLow[((above << (13 - i)) | (pending << (12 - i)) | (1u << (11 - i))) & 15u];
    }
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
        driftOffset[i] = tolerance * trialDrift * static_cast<double> (i);
    }
    hysteresisStep = tolerance * hysteresis;
    fillTrialTerms();
}

void SarSubDac::fillTrialTerms() noexcept
{
    const auto ladderTerm = [this] (uint32_t trialCode, uint32_t i) noexcept {
        const double dac = nibbleHigh[(trialCode >> 8) & 15u] + nibbleMid[(trialCode >> 4) & 15u] + nibbleLow[trialCode & 15u];
        return (2.0 * dac - 1.0) * settle[i];
    };
    firstTrialTerm = ladderTerm (1u << 11, 0);
    for (uint32_t i = 1; i < static_cast<uint32_t> (tabledTrials); ++i)
    {
        double* const terms = trialTerm.data() + ((2u << (i - 1)) - 2u);
        for (uint32_t above = 0; above < (1u << (i - 1)); ++above)
            for (uint32_t pending = 0; pending < 2; ++pending)
                terms[2 * above + pending] = ladderTerm ((above << (13 - i)) | (pending << (12 - i)) | (1u << (11 - i)), i);
    }
}

namespace
{
#if TZ48_LANES_HAVE_PAIR
    using CandidatePair = lanes::PairValue;

    [[gnu::always_inline]] inline CandidatePair loadPair (const double* p) noexcept { return lanes::PairPack::load (p); }
    [[gnu::always_inline]] inline CandidatePair splatPair (double d) noexcept { return lanes::PairPack::splat (d); }

    /** Bit 0: the first candidate's comparator input is at or above zero; bit 1: the second's. */
    [[gnu::always_inline]] inline uint32_t nonNegative (CandidatePair v) noexcept
    {
        const auto m = v >= 0.0;
    #if defined(__SSE2__)
        return static_cast<uint32_t> (__builtin_ia32_movmskpd (reinterpret_cast<CandidatePair> (m)));
    #else
        return static_cast<uint32_t> (m[0] & 1) | static_cast<uint32_t> (m[1] & 2);
    #endif
    }
#else
    /** Two candidates, one after the other, where the compiler has no vector extension. */
    struct CandidatePair
    {
        double v[2];

        template <typename Op>
        static CandidatePair each (CandidatePair a, CandidatePair b, Op op) noexcept
        {
            return { { op (a.v[0], b.v[0]), op (a.v[1], b.v[1]) } };
        }
        static CandidatePair of (double d) noexcept { return { { d, d } }; }

        friend CandidatePair operator+ (CandidatePair a, CandidatePair b) noexcept { return each (a, b, std::plus<> {}); }
        friend CandidatePair operator- (CandidatePair a, CandidatePair b) noexcept { return each (a, b, std::minus<> {}); }
        friend CandidatePair operator* (CandidatePair a, CandidatePair b) noexcept { return each (a, b, std::multiplies<> {}); }
        friend CandidatePair operator+ (double a, CandidatePair b) noexcept { return of (a) + b; }
        friend CandidatePair operator- (double a, CandidatePair b) noexcept { return of (a) - b; }
        friend CandidatePair operator* (double a, CandidatePair b) noexcept { return of (a) * b; }
        friend CandidatePair operator+ (CandidatePair a, double b) noexcept { return a + of (b); }
        friend CandidatePair operator- (CandidatePair a, double b) noexcept { return a - of (b); }
        friend CandidatePair operator* (CandidatePair a, double b) noexcept { return a * of (b); }
    };

    inline CandidatePair loadPair (const double* p) noexcept { return { { p[0], p[1] } }; }
    inline CandidatePair splatPair (double d) noexcept { return { { d, d } }; }
    inline uint32_t nonNegative (CandidatePair v) noexcept
    {
        return (v.v[0] >= 0.0 ? 1u : 0u) | (v.v[1] >= 0.0 ? 2u : 0u);
    }
#endif
} // namespace

template <typename Count>
[[gnu::always_inline]] inline void SarSubDac::decideEach (SarSubDac* const* subDacs, Conversion* const* conversions,
                                                          Count count) noexcept
{
    // Trial i compares x - drift_i - (2 dac - 1) settle_i + noise_i - hysteresis x (previous
    // decision) with zero. Each trial is evaluated for both outcomes of the one before it, the
    // two side by side, and that outcome then picks one: the decisions chain through a select
    // rather than through the comparator sum each, and no branch depends on them (they follow
    // the signal and the noise). The two codes' ladder terms come from the tables the settling
    // factors formed, with the operations and rounding of the sum taken here.
    uint32_t code[maxTogether] {};    // the decided bits above the pending one
    uint32_t pending[maxTogether] {};
    double upperLevel[maxTogether] {}; // the level of the upper eight bits, for the low nibble's trials
    for (int j = 0; j < static_cast<int> (count); ++j)
    {
        SarSubDac& d = *subDacs[j];
        const Conversion& c = *conversions[j];
        d.updateSettle (c.tolerance);
        const double v = c.x - d.driftOffset[0] - d.firstTrialTerm + c.noise[0] - d.hysteresisStep * c.lastDecision;
        pending[j] = v >= 0.0 ? 1u : 0u;
    }

    // The hysteresis against a previous decision of -1 (first) and of +1 (second).
    const auto hysteresisPair = [] (const SarSubDac& d) noexcept {
        CandidatePair h = splatPair (d.hysteresisStep);
        return h * loadPair (plusMinusOne);
    };

    // The decision of the trial from the two candidates' comparator inputs (bit 0 after a clear,
    // bit 1 after a set): the pending bit picks its outcome's.
    const auto resolve = [] (uint32_t pendingBit, uint32_t keep) noexcept { return (keep >> pendingBit) & 1u; };

    for (uint32_t i = 1; i < static_cast<uint32_t> (tabledTrials); ++i)
    {
        const uint32_t bit = 11 - i;
        for (int j = 0; j < static_cast<int> (count); ++j)
        {
            const SarSubDac& d = *subDacs[j];
            const Conversion& c = *conversions[j];
            const double* const terms = d.trialTerm.data() + ((2u << (i - 1)) - 2u) + 2 * (code[j] >> (bit + 2));
            const CandidatePair v = ((c.x - d.driftOffset[i]) - loadPair (terms) + c.noise[i]) - hysteresisPair (d);
            code[j] |= pending[j] << (bit + 1);
            pending[j] = resolve (pending[j], nonNegative (v));
        }
    }

    for (uint32_t i = static_cast<uint32_t> (tabledTrials); i < 12; ++i)
    {
        const uint32_t bit = 11 - i;
        for (int j = 0; j < static_cast<int> (count); ++j)
        {
            const SarSubDac& d = *subDacs[j];
            const Conversion& c = *conversions[j];
            if (i == static_cast<uint32_t> (tabledTrials))
                upperLevel[j] = d.nibbleHigh[(code[j] >> 8) & 15u] + d.nibbleMid[(code[j] >> 4) & 15u];
            const double* const low =
                d.lowNibblePairs.data() + ((2u << (i - tabledTrials)) - 2u) + 2 * ((code[j] & 15u) >> (bit + 2));
            const CandidatePair dac = upperLevel[j] + loadPair (low);
            const CandidatePair term = (2.0 * dac - 1.0) * d.settle[i];
            const CandidatePair v = ((c.x - d.driftOffset[i]) - term + c.noise[i]) - hysteresisPair (d);
            code[j] |= pending[j] << (bit + 1);
            pending[j] = resolve (pending[j], nonNegative (v));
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
