/*
 * Runs a four-pole tanh ladder low-pass one sample at a time. process scales the input by board
 * and drive, caches the stage coefficient g and the feedback gain k, and solves the feedback loop
 * with up to three Newton passes on the output E. Each pass settles the four stages from the
 * previous pass's levels. The trapezoidal stage states then advance, and the output is rescaled
 * and soft-clipped.
 */
#include "engines/blocks/CemLadderFilter.h"

#include "engines/blocks/FilterSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{
namespace
{
// Input attenuation into the ladder's differential pairs: the later board drives it hotter.
constexpr double variantInputScale = 0.85;
constexpr double stockInputScale = 0.42;

// Resonance law of the feedback path and the pair's feedback-sense curvature.
constexpr double feedbackSpan = 4.35;
constexpr double feedbackExponent = 1.65;
constexpr double feedbackCurvature = 0.85;

constexpr int maxLoopPasses = 3;
constexpr double loopTolerance = 2.0e-5;
} // namespace

void CemLadderFilter::prepare (double sampleRate) noexcept
{
    rate = flooredRate (sampleRate);
    // -1 lies outside both bounded ranges (cutoff at least 18, resonance at least 0), so the first
    // process recomputes g and k.
    lastCutoff = -1.0;
    lastResonance = -1.0;
    reset();
}

void CemLadderFilter::reset() noexcept
{
    stageState.fill (0.0);
    stageOut.fill (0.0);
    lastOutPrevious = 0.0;
}

double CemLadderFilter::process (double x, double cornerHz, double resonance, double drive, bool variant,
                                 double gain) noexcept
{
    if (! std::isfinite (x))
    {
        reset();
        return 0.0;
    }

    const double scale = variant ? variantInputScale : stockInputScale;
    const double u = scale * x * boundedValue (drive, 0.1, 8.0);

    const double fc = boundedValue (cornerHz, 18.0, 0.455 * rate);
    if (std::abs (fc - lastCutoff) > 1.0e-6)
    {
        lastCutoff = fc;
        g = std::tan (std::numbers::pi * fc / rate);
    }
    const double r = boundedValue (resonance, 0.0, 1.0);
    if (std::abs (r - lastResonance) > 1.0e-6)
    {
        lastResonance = r;
        k = feedbackSpan * std::pow (r, feedbackExponent);
    }

    // Solve the feedback loop for this sample's output E, starting from its linear extrapolation;
    // every pass settles the four stages for the current E, then Newton corrects E.
    double e = std::clamp (2.0 * stageOut[3] - lastOutPrevious, -10.0, 10.0);
    // Each pass starts every stage from the level of the pass before, beginning at the last
    // sample's outputs.
    std::array<double, 4> level = stageOut;

    for (int pass = 0; pass < maxLoopPasses; ++pass)
    {
        const double h = fastTanh (feedbackCurvature * e);
        double t = fastTanh (u - (k / feedbackCurvature) * h);
        // d accumulates the derivative of level[3] with respect to e, multiplied through each tanh
        // and stage slope.
        double d = -(1.0 - h * h) * k;

        for (size_t j = 0; j < 4; ++j)
        {
            d *= 1.0 - t * t;
            const auto stage = solveTanhStage (level[j], g * t + stageState[j], g);
            level[j] = stage.level;
            d *= g * stage.slope;
            t = fastTanh (level[j]);
        }

        if (k < 1.0e-6)
        {
            e = level[3];
            break;
        }

        // A near-zero Newton slope is replaced by -1, so the correction cannot blow up.
        const double slope = std::abs (d - 1.0) <= 1.0e-9 ? -1.0 : d - 1.0;
        const double residual = level[3] - e;
        e = std::clamp (e - residual / slope, -14.0, 14.0);
        if (std::abs (residual) < loopTolerance)
            break;
        // Out of passes without converging, E takes the settled stage output rather than the
        // unverified Newton estimate.
        if (pass == maxLoopPasses - 1)
            e = level[3];
    }

    for (size_t j = 0; j < 3; ++j)
    {
        stageState[j] = 2.0 * level[j] - stageState[j];
        stageOut[j] = level[j];
    }
    // Kept before stageOut[3] is overwritten, so the next sample extrapolates from two consecutive
    // outputs.
    lastOutPrevious = stageOut[3];
    stageState[3] = 2.0 * e - stageState[3];
    stageOut[3] = e;

    // Dividing by scale undoes the input attenuation before the output gain.
    return softClip (e / scale * gain, -4.5, 4.5, 0.25);
}

} // namespace quillmarsh::tz48
