/*
 * Runs a sample through three state-variable low-pass sections in series, each followed by a soft
 * clip at the op-amp rails. Coefficients are rebuilt only when the bounded corner moves, and
 * prepare forces that rebuild.
 */
#include "engines/blocks/SixPoleLowpass.h"

#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{
namespace
{
// Damping of each section; together a sixth-order response slightly less flat than Butterworth.
constexpr std::array<double, 3> sectionDamping { 1.8518518518518516, 1.282051282051282, 0.46511627906976744 };

// Op-amp rails between the sections.
constexpr double railVolts = 4.2;
constexpr double railKnee = 0.2;
} // namespace

void SixPoleLowpass::prepare (double sampleRate) noexcept
{
    rate = flooredRate (sampleRate);
    lastCutoff = -1.0;
    reset();
}

void SixPoleLowpass::reset() noexcept
{
    for (auto& s : sections)
        s.reset();
}

void SixPoleLowpass::updateCoefficients (double cutoffHz) noexcept
{
    lastCutoff = cutoffHz;
    // The prewarped gain stays finite, because the corner is capped at 0.465 x rate, which keeps
    // the tan argument below pi/2.
    const double g = std::tan (std::numbers::pi * cutoffHz / rate);
    for (size_t i = 0; i < sections.size(); ++i)
        sections[i].setCoefficients (g, sectionDamping[i]);
}

double SixPoleLowpass::process (double x, double cornerHz) noexcept
{
    // A non-finite sample would poison every section state, so the filter clears instead.
    if (! std::isfinite (x))
    {
        reset();
        return 0.0;
    }

    const double fc = boundedValue (cornerHz, 4000.0, 0.465 * rate);
    if (std::abs (fc - lastCutoff) > 1.0e-5)
        updateCoefficients (fc);

    double v = x;
    for (auto& s : sections)
        v = softClip (s.process (v), -railVolts, railVolts, railKnee);
    return v;
}

} // namespace quillmarsh::tz48
