#include "engines/E08_StaticInlLutEngine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48::engines
{

namespace
{
    // The floating-point machine stores sign, exponent and mantissa: its words are not ladder codes.
    constexpr uint8_t floatingPointEncoder = 2;
} // namespace

E08_StaticInlLutEngine::E08_StaticInlLutEngine() noexcept
{
    prepare (defaultWorkingRate, 0);
}

void E08_StaticInlLutEngine::prepare (double sampleRate, int)
{
    oversampler.prepare (sampleRate);
    strip.prepare (oversampler.rateHz());
    ladder.prepare (strip.workingRate(), params.unitSeed);
    // The stock table is built above; the unit's own tolerance applies at once rather than
    // waiting for the next settings block.
    ladder.rebuild (params.convTol, 12.0, 0.0);
    lastCornerHz = -1.0;
    reset();
}

void E08_StaticInlLutEngine::reset()
{
    oversampler.reset();
    strip.reset();
    ladder.reset();
    dacLevel = 0.0;
    lowpassState.fill (0.0);
}

void E08_StaticInlLutEngine::setParams (const EngineParams& newParams)
{
    params = sanitiseEngineParams (newParams);
    ladder.rebuild (params.convTol, 12.0, 0.0);
}

void E08_StaticInlLutEngine::updateFilter (double cornerHz) noexcept
{
    lastCornerHz = cornerHz;
    const double fs = strip.workingRate();
    const double fc = std::min (std::max (cornerHz, 30.0), 0.46 * fs);
    const double g = std::tan (std::numbers::pi * fc / fs);
    lowpassGain = g / (1.0 + g);
}

double E08_StaticInlLutEngine::processKernel (double x) noexcept
{
    if (strip.process (x))
    {
        const SampleWord& w = strip.playedWord();
        dacLevel = strip.profile().encoderKind == floatingPointEncoder ? w.value / 32768.0
                                                                        : static_cast<double> (ladder.levelOf (w.word));
    }

    if (params.bypPost != 0)
        return dacLevel;

    // Two trapezoidal one-pole low-passes in series.
    double v = dacLevel;
    for (double& s : lowpassState)
    {
        const double y = (v - s) * lowpassGain + s;
        s = 2.0 * y - s;
        v = y;
    }
    return v;
}

double E08_StaticInlLutEngine::processSample (double input) noexcept
{
    // A non-finite sample would latch in the oversampler's states: it restarts the converter.
    if (! std::isfinite (input))
    {
        reset();
        return 0.0;
    }
    const double x = std::clamp (input, -BehavioralStrip::hostInputLimit, BehavioralStrip::hostInputLimit);

    strip.setHostSettings (params);
    const double cornerHz = params.cutoff > 15.0 ? params.cutoff : strip.profile().outputCornerHz;
    if (cornerHz != lastCornerHz)
        updateFilter (cornerHz);

    const double y = oversampler.process (x, [this] (double v) { return processKernel (v); });
    return y * outputGain.gainFor (params.outTrimDb);
}

} // namespace quillmarsh::tz48::engines
