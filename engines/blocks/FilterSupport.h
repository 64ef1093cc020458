#pragma once

#include "engines/blocks/Shaping.h"

#include <cmath>

namespace quillmarsh::tz48
{

/** Limits a control value to lo..hi with NaN taken as lo; when lo exceeds hi (low working rates),
    the upper bound wins so that a cutoff always stays below the Nyquist limit it was derived from. */
constexpr double boundedValue (double v, double lo, double hi) noexcept
{
    const double floored = v > lo ? v : lo;
    return floored < hi ? floored : hi;
}

/** One trapezoidal (zero-delay-feedback) state-variable low-pass section with unity gain at DC. */
struct SvfLowpassSection
{
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double ic1 = 0.0, ic2 = 0.0;

    /** g = tan(pi fc / rate), k the damping (2 / Q). */
    void setCoefficients (double g, double k) noexcept
    {
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    void reset() noexcept { ic1 = ic2 = 0.0; }

    double process (double in) noexcept
    {
        const double p3 = in - ic2;
        const double y = a2 * ic1 + ic2 + a3 * p3;
        ic1 = 2.0 * (a1 * ic1 + a2 * p3) - ic1;
        ic2 = 2.0 * y - ic2;
        return y;
    }
};

/** Result of one ladder stage solve: the stage output and the last Newton slope factor. */
struct TanhStageSolution
{
    double level;
    double slope;
};

/** Solves g tanh(L) + L = target for a transconductance stage output L by at most two Newton
    steps from the previous output, as the ladder models' integrators settle each sample. */
inline TanhStageSolution solveTanhStage (double guess, double target, double g) noexcept
{
    double level = guess;
    double th = fastTanh (level);
    double q = 1.0;
    for (int n = 0; n < 2; ++n)
    {
        q = 1.0 / (1.0 + g * (1.0 - th * th));
        const double step = q * (g * th + level - target);
        level -= step;
        if (std::abs (step) < 1.0e-5 || n == 1)
            break;
        th = fastTanh (level);
    }
    return { level, q };
}

} // namespace quillmarsh::tz48
