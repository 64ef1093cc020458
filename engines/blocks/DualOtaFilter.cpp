/*
 * Runs a two- or four-stage OTA lowpass with global resonance feedback, one sample per call.
 * prepare sets the rate and forces the cached coefficients to be recomputed, then clears the
 * state. process solves the feedback loop each sample by Newton iteration on the last stage's
 * output, then advances each stage's state.
 */
#include "engines/blocks/DualOtaFilter.h"

#include "engines/blocks/FilterSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{
namespace
{
constexpr double inputScale = 0.55;

// Resonance law: the feedback that reaches self-oscillation differs between two and four poles.
constexpr double twoPoleFeedbackSpan = 2.15;
constexpr double fourPoleFeedbackSpan = 4.28;
constexpr double feedbackCurvature = 0.9;

// Each OTA stage's transfer is bent slightly by its even-order term.
constexpr double stageAsymmetry = 0.022;

constexpr int maxLoopPasses = 3;
constexpr double loopTolerance = 2.0e-5;
} // namespace

void DualOtaFilter::prepare (double sampleRate) noexcept
{
    rate = flooredRate (sampleRate);
    // Negative sentinels force the first process call to compute g and k, because the bounded
    // cutoff and resonance can never be negative.
    lastCutoff = -1.0;
    lastResonance = -1.0;
    reset();
}

void DualOtaFilter::reset() noexcept
{
    stageState.fill (0.0);
    stageOut.fill (0.0);
    lastTapPrevious = 0.0;
}

double DualOtaFilter::process (double x, double cornerHz, double resonance, double drive, bool twoPole,
                               double gain) noexcept
{
    // A non-finite input would poison every stage state, so the filter restarts and outputs
    // silence.
    if (! std::isfinite (x))
    {
        reset();
        return 0.0;
    }

    const double u = inputScale * x * boundedValue (drive, 0.1, 8.0);

    const double fc = boundedValue (cornerHz, 20.0, 0.455 * rate);
    if (std::abs (fc - lastCutoff) > 1.0e-6)
    {
        lastCutoff = fc;
        g = std::tan (std::numbers::pi * fc / rate);
    }
    const double r = boundedValue (resonance, 0.0, 1.0);
    const auto poleFlag = static_cast<uint8_t> (twoPole ? 1 : 0);
    if (std::abs (r - lastResonance) > 1.0e-6 || poleFlag != lastTwoPole)
    {
        lastResonance = r;
        lastTwoPole = poleFlag;
        // For example, resonance 0.5 with four poles gives 0.5^1.5 ≈ 0.354, times 4.28 ≈ 1.51.
        k = std::pow (r, 1.5) * (twoPole ? twoPoleFeedbackSpan : fourPoleFeedbackSpan);
    }

    const size_t stages = twoPole ? 2 : 4;
    const size_t tap = stages - 1;
    const double tapBefore = stageOut[tap];

    // Solve the loop for the feedback tap's value E as the ladder does, from its linear extrapolation.
    double e = std::clamp (2.0 * tapBefore - lastTapPrevious, -10.0, 10.0);
    // The passes work on a copy, so stageOut keeps the previous sample's outputs until the loop is
    // solved.
    std::array<double, 4> level = stageOut;

    for (int pass = 0; pass < maxLoopPasses; ++pass)
    {
        const double h = fastTanh (feedbackCurvature * e);
        double input = u - (k / feedbackCurvature) * h;
        // d is the chain-rule derivative of the tap's output with respect to e, starting from the
        // feedback's own slope.
        double d = -(1.0 - h * h) * k;

        for (size_t j = 0; j < stages; ++j)
        {
            const double t = fastTanh (input);
            d *= (1.0 - 2.0 * stageAsymmetry * t) * (1.0 - t * t);
            const auto stage = solveTanhStage (level[j], g * (t - stageAsymmetry * t * t) + stageState[j], g);
            level[j] = stage.level;
            d *= g * stage.slope;
            input = level[j];
        }

        // With no feedback the tap does not depend on e, so one pass is exact.
        if (k < 1.0e-6)
            break;

        // The residual level[tap] - e has slope d - 1; a near-zero slope becomes -1 so the
        // division stays bounded.
        const double slope = std::abs (d - 1.0) <= 1.0e-9 ? -1.0 : d - 1.0;
        const double residual = level[tap] - e;
        e = std::clamp (e - residual / slope, -14.0, 14.0);
        if (std::abs (residual) < loopTolerance)
        {
            level[tap] = e;
            break;
        }
    }

    // The last two tap outputs feed the next sample's linear extrapolation of e.
    lastTapPrevious = tapBefore;
    for (size_t j = 0; j < stages; ++j)
    {
        stageState[j] = 2.0 * level[j] - stageState[j];
        stageOut[j] = level[j];
    }

    // Dividing by inputScale undoes the input scaling before gain and the soft clip at ±4.5.
    return softClip (level[tap] / inputScale * gain, -4.5, 4.5, 0.25);
}

} // namespace quillmarsh::tz48
