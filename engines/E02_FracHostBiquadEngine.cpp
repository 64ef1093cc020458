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
}

void E02_FracHostBiquadEngine::setParams (const EngineParams& newParams)
{
    params = sanitiseEngineParams (newParams);
}

void E02_FracHostBiquadEngine::updateFilter() noexcept
{
    lastRate = rate;
    lastHw = params.hw;
    lastCutoff = params.cutoff;
    lastRes = params.res;

    const double corner = params.cutoff > 15.0 ? params.cutoff : profileFor (params.hw).outputCornerHz;
    const double fc = std::clamp (corner, 30.0, 0.46 * rate);
    const double w = 2.0 * std::numbers::pi * fc / rate;
    const double cosW = std::cos (w);
    // Resonance 0..1 spans Q 0.7071 (flat) to 6.7071 (a ringing reconstruction corner).
    const double alpha = std::sin (w) / (2.0 * (6.0 * params.res * params.res + 0.7071));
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

    const double y = b0 * heldValue + s1;
    s1 = b1 * heldValue - a1 * y + s2;
    s2 = b2 * heldValue - a2 * y;
    return out * y;
}

} // namespace quillmarsh::tz48::engines
