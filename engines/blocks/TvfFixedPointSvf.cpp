/*
 * A four-pole fixed-point state-variable low-pass. process bounds the corner, resonance and rate,
 * and rebuilds the integer coefficients only when one of them moves. It then quantises the sample
 * to a 20-bit word and runs it through two cascaded stages whose states saturate after every step.
 */
#include "engines/blocks/TvfFixedPointSvf.h"

#include "engines/ITz48Engine.h"
#include "engines/blocks/FilterSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{
namespace
{
constexpr double coefficientOne = 16384.0;  // 2.14 coefficients
constexpr double sampleScale = 131072.0;    // 1.17 samples
constexpr int64_t wordMin = -524288;        // 20-bit saturation
constexpr int64_t wordMax = 524287;

constexpr int64_t sat (int64_t v) noexcept
{
    return v < wordMin ? wordMin : (v > wordMax ? wordMax : v);
}

constexpr int64_t scaled (int64_t coefficient, int64_t v) noexcept
{
    // The 2.14 product is shifted back down by 14 bits, which floors negative results toward minus
    // infinity.
    return (coefficient * v) >> 14;
}
} // namespace

void TvfFixedPointSvf::reset() noexcept
{
    lp1 = bp1 = lp2 = bp2 = 0;
}

void TvfFixedPointSvf::updateCoefficients (double cutoffHz, double resonance, double rate) noexcept
{
    lastCutoff = cutoffHz;
    lastResonance = resonance;
    lastRate = rate;

    // For example, a corner at rate/6 gives 2 sin(pi/6) = 1.0, which is 16384, and that is then
    // capped at 12288.
    f = std::clamp (static_cast<int64_t> (std::llround (2.0 * std::sin (std::numbers::pi * cutoffHz / rate) * coefficientOne)),
                    int64_t { 16 }, int64_t { 12288 });
    // Damping falls as resonance rises: resonance 0 gives 1.45 (23757), and resonance 1 gives
    // 0.174 (2851).
    q = std::clamp (static_cast<int64_t> (std::llround (std::max (1.45 * (1.0 - 0.88 * resonance), 0.14) * coefficientOne)),
                    int64_t { 2048 }, int64_t { 24576 });
}

double TvfFixedPointSvf::process (double x, double cornerHz, double resonance, double sampleRate) noexcept
{
    const double rate = flooredRate (sampleRate);
    const double fc = boundedValue (cornerHz, 35.0, 0.36 * rate);
    const double r = boundedValue (resonance, 0.0, 1.0);

    if (std::abs (fc - lastCutoff) > 1.0e-4 || std::abs (r - lastResonance) > 1.0e-5
        || std::abs (rate - lastRate) > 0.001)
        updateCoefficients (fc, r, rate);

    // The input word saturates at 20 bits; a NaN sample enters as silence.
    const double bounded = std::isfinite (x) ? std::clamp (x, -8.0, 8.0) : (std::isnan (x) ? 0.0 : (x > 0.0 ? 8.0 : -8.0));
    // An input of ±8 scales to ±1048576, which saturates to the 20-bit word.
    const int64_t in = sat (std::llround (bounded * sampleScale));

    int64_t hp = sat (in - scaled (q, bp1) - lp1);
    bp1 = sat (scaled (f, hp) + bp1);
    lp1 = sat (scaled (f, bp1) + lp1);

    // The second stage takes the first stage's low-pass output as its input.
    hp = sat (lp1 - scaled (q, bp2) - lp2);
    bp2 = sat (scaled (f, hp) + bp2);
    lp2 = sat (scaled (f, bp2) + lp2);

    return static_cast<double> (lp2) / sampleScale;
}

} // namespace quillmarsh::tz48
