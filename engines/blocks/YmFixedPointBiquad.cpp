#include "engines/blocks/YmFixedPointBiquad.h"

#include "engines/ITz48Engine.h"
#include "engines/blocks/FilterSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{
namespace
{
constexpr double coefficientOne = 4096.0;   // 4.12 coefficients
constexpr double coefficientLimit = 3.99;
constexpr double wordScale = 32768.0;       // 17-bit signed sample word, 2.15
constexpr int64_t wordMin = -65536;
constexpr int64_t wordMax = 65535;

int64_t quantiseCoefficient (double v) noexcept
{
    return std::llround (std::clamp (v, -coefficientLimit, coefficientLimit) * coefficientOne);
}
} // namespace

void YmFixedPointBiquad::reset() noexcept
{
    s1 = 0;
    s2 = 0;
}

void YmFixedPointBiquad::updateCoefficients (double cutoffHz, double resonance, double rate) noexcept
{
    lastCutoff = cutoffHz;
    lastResonance = resonance;
    lastRate = rate;

    const double w = 2.0 * std::numbers::pi * cutoffHz / rate;
    const double cosW = std::cos (w);
    const double quality = 8.5 * resonance * resonance + 0.55;
    const double alpha = std::sin (w) / (2.0 * quality);
    const double a0 = 1.0 + alpha;

    b0 = quantiseCoefficient ((1.0 - cosW) * 0.5 / a0);
    b1 = quantiseCoefficient ((1.0 - cosW) / a0);
    b2 = b0;
    a1 = quantiseCoefficient (-2.0 * cosW / a0);
    a2 = quantiseCoefficient ((1.0 - alpha) / a0);

    // At low cutoffs the feed-forward coefficients round away to nothing while the rounded feedback
    // can leave a pole on z = 1, where any leftover state would hold or drift forever: the chip
    // passes nothing there.
    muted = b0 == 0 && b1 == 0 && b2 == 0;
}

double YmFixedPointBiquad::process (double x, double cornerHz, double resonance, double sampleRate) noexcept
{
    const double rate = flooredRate (sampleRate);
    const double fc = boundedValue (cornerHz, 40.0, 0.42 * rate);
    const double r = boundedValue (resonance, 0.0, 1.0);

    if (std::abs (fc - lastCutoff) > 1.0e-4 || std::abs (r - lastResonance) > 1.0e-5
        || std::abs (rate - lastRate) > 0.001)
        updateCoefficients (fc, r, rate);

    if (muted)
    {
        reset();
        return 0.0;
    }

    // The converter word saturates at 17 bits; a NaN sample enters as silence.
    const double bounded = std::isfinite (x) ? std::clamp (x, -4.0, 4.0) : (std::isnan (x) ? 0.0 : (x > 0.0 ? 4.0 : -4.0));
    const int64_t m = std::clamp (static_cast<int64_t> (std::llround (bounded * wordScale)), wordMin, wordMax);

    const int64_t y = std::clamp ((m * b0 + s1) >> 12, wordMin, wordMax);
    s1 = m * b1 - y * a1 + s2;
    s2 = m * b2 - y * a2;
    return static_cast<double> (y) / wordScale;
}

} // namespace quillmarsh::tz48
