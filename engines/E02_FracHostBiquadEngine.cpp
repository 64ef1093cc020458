#include "engines/E02_FracHostBiquadEngine.h"

#include "engines/blocks/Shaping.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48::engines
{

void E02_FracHostBiquadEngine::prepare (double sampleRate, int)
{
    rate = flooredRate (sampleRate);
    holdClock.prepare (rate);
    reset();
}

void E02_FracHostBiquadEngine::reset()
{
    holdClock.reset();
    heldValue = 0.0;
    s1 = 0.0;
    s2 = 0.0;
    // The next sample sets the filter straight onto the current setting, even mid-glide.
    fresh = true;
    gliding = false;
    lastRate = -1.0;
}

void E02_FracHostBiquadEngine::setParams (const EngineParams& newParams)
{
    params = sanitiseEngineParams (newParams);
}

namespace
{
// Largest move of the corner (octaves) and of the resonance per sample. The biquad's two states
// are sums made with the coefficients of the moment; a corner or resonance that jumps leaves them
// far from what the new coefficients expect, and the filter answers with a burst well above any
// steady setting's output. Moving at most this much per sample keeps it as smooth as a knob turn.
constexpr double maxCornerStepOctaves = 1.0 / 48.0;
constexpr double maxResonanceStep = 1.0 / 256.0;

// Lands exactly on the target, so a finished glide leaves the very coefficients of the setting.
double stepToward (double value, double target, double maxStep) noexcept
{
    const double distance = target - value;
    return std::abs (distance) <= maxStep ? target : value + std::copysign (maxStep, distance);
}
} // namespace

void E02_FracHostBiquadEngine::updateFilter() noexcept
{
    lastRate = rate;
    lastHw = params.hw;
    lastCutoff = params.cutoff;
    lastRes = params.res;

    const double corner = params.cutoff > 15.0 ? params.cutoff : profileFor (params.hw).outputCornerHz;
    targetCornerHz = std::clamp (corner, 30.0, 0.46 * rate);
    targetCornerLog2 = std::log2 (targetCornerHz);
    targetResonance = params.res;

    if (fresh)
    {
        fresh = false;
        cornerLog2 = targetCornerLog2;
        resonance = targetResonance;
        computeCoefficients();
        return;
    }
    gliding = true;
}

void E02_FracHostBiquadEngine::computeCoefficients() noexcept
{
    // The settled corner is used exactly as set, so a steady setting gives the very same filter.
    const double fc = cornerLog2 == targetCornerLog2 ? targetCornerHz : std::exp2 (cornerLog2);
    const double res = resonance;
    const double w = 2.0 * std::numbers::pi * fc / rate;
    const double cosW = std::cos (w);
    // Resonance 0..1 spans Q 0.7071 (flat) to 6.7071 (a ringing reconstruction corner).
    const double alpha = std::sin (w) / (2.0 * (6.0 * res * res + 0.7071));
    const double a0 = 1.0 + alpha;

    b0 = (1.0 - cosW) / 2.0 / a0;
    b1 = (1.0 - cosW) / a0;
    b2 = b0;
    a1 = -2.0 * cosW / a0;
    a2 = (1.0 - alpha) / a0;
}

double E02_FracHostBiquadEngine::processSample (double input) noexcept
{
    // A non-finite sample would stick in the biquad's state for good: it is taken as silence.
    const double x = std::isfinite (input) ? input : 0.0;

    if (holdClock.advance (params))
        heldValue = quantize12 (std::tanh (inputGain.gainFor (params.driveDb) * x));

    const double out = outputGain.gainFor (params.outTrimDb);
    if (params.bypPost != 0)
        return out * heldValue;

    if (rate != lastRate || params.hw != lastHw || params.cutoff != lastCutoff || params.res != lastRes)
        updateFilter();

    if (gliding)
    {
        cornerLog2 = stepToward (cornerLog2, targetCornerLog2, maxCornerStepOctaves);
        resonance = stepToward (resonance, targetResonance, maxResonanceStep);
        gliding = cornerLog2 != targetCornerLog2 || resonance != targetResonance;
        computeCoefficients();
    }

    const double y = b0 * heldValue + s1;
    s1 = b1 * heldValue - a1 * y + s2;
    s2 = b2 * heldValue - a2 * y;
    return out * y;
}

} // namespace quillmarsh::tz48::engines
