#include "engines/E01_NaiveHostCrushEngine.h"

#include "engines/blocks/Shaping.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48::engines
{

namespace
{
    // A hold never needs to span more host samples than this; it also keeps the rounding in range
    // for absurdly high host rates.
    constexpr double longestHold = 1.0e9;
}

void E01_NaiveHostCrushEngine::prepare (double sampleRate, int)
{
    rate = flooredRate (sampleRate);
    reset();
}

void E01_NaiveHostCrushEngine::reset()
{
    holdCounter = 0;
    heldValue = 0.0;
}

void E01_NaiveHostCrushEngine::setParams (const EngineParams& newParams)
{
    params = sanitiseEngineParams (newParams);
}

void E01_NaiveHostCrushEngine::updateHoldLength() noexcept
{
    lastRate = rate;
    lastHw = params.hw;
    lastSrOver = params.srOver;
    lastPitchSt = params.pitchSt;

    // The converter rate scaled by the pitch, rounded to whole host samples: no fractional clock.
    const double converterRate = params.srOver > 100.0 ? params.srOver : profileFor (params.hw).nativeRateHz;
    const double ratio = std::exp2 (params.pitchSt / 12.0);
    const double samples = std::min (rate / std::max (ratio * converterRate, 200.0), longestHold);
    holdLength = static_cast<uint32_t> (std::max<long long> (std::llround (samples), 1));
}

double E01_NaiveHostCrushEngine::processSample (double input) noexcept
{
    if (rate != lastRate || params.hw != lastHw || params.srOver != lastSrOver || params.pitchSt != lastPitchSt)
        updateHoldLength();

    // A non-finite sample must not reach the held word: it is taken as silence.
    const double x = std::isfinite (input) ? input : 0.0;

    if (holdCounter == 0)
    {
        heldValue = quantize12 (inputGain.gainFor (params.driveDb) * x);
        holdCounter = holdLength;
    }

    --holdCounter;
    return outputGain.gainFor (params.outTrimDb) * heldValue;
}

} // namespace quillmarsh::tz48::engines
