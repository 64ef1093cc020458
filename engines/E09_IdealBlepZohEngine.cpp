#include "engines/E09_IdealBlepZohEngine.h"

#include "engines/blocks/Shaping.h"
#include "engines/blocks/SixPointInterpolation.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48::engines
{
namespace
{
// The staircase is read nine samples late; with the step table's eight samples of lead this
// centres every band-limited step on its tick.
constexpr uint32_t levelDelay = 9;

// Delay of the whole reconstruction in oversampled samples: three of interpolation, eight of
// the step table.
constexpr int reconstructionDelay = 11;

// Far beyond any signal (at the lowest drive it still converts to full scale), yet small enough
// that the oversampling filters cannot overflow to infinity.
constexpr double inputLimit = 1.0e9;
} // namespace

E09_IdealBlepZohEngine::E09_IdealBlepZohEngine() noexcept
{
    // Usable before the host prepares it: the blocks agree on the default working rate.
    prepare (defaultWorkingRate, 0);
}

void E09_IdealBlepZohEngine::prepare (double sampleRate, int)
{
    oversampler.prepare (sampleRate);
    const double osRate = oversampler.rateHz();
    converterClock.prepare (osRate, params.unitSeed);
    outputLowpass.prepare (std::max (osRate, minimumWorkingRate));
    latency = std::max (1, reconstructionDelay / oversampler.factor());
    updateDerived();
    reset();
}

void E09_IdealBlepZohEngine::reset()
{
    oversampler.reset();
    converterClock.reset (params.detLock != 0);
    outputLowpass.reset();
    transitionRing.fill (0.0);
    levelRing.fill (0.0);
    inputHistory.fill (0.0);
    ringCounter = 0;
    historyCounter = 0;
    heldLevel = 0.0;
}

void E09_IdealBlepZohEngine::setParams (const EngineParams& newParams)
{
    params = sanitiseEngineParams (newParams);
    updateDerived();
}

void E09_IdealBlepZohEngine::updateDerived() noexcept
{
    const ConverterProfile& profile = profileFor (params.hw);
    clock = computePlaybackClock (profile, params, -1.0);
    inputGain = driveGain.gainFor (params.driveDb);
    outputGain = trimGain.gainFor (params.outTrimDb);
    cutoffHz = params.cutoff > 15.0 ? params.cutoff : profile.outputCornerHz;
}

double E09_IdealBlepZohEngine::processSample (double input) noexcept
{
    // A non-finite sample would stay in the history, the rings and the filters for good: the
    // engine starts afresh and the sample is dropped.
    if (! std::isfinite (input))
    {
        reset();
        return 0.0;
    }

    const double x = std::clamp (input, -inputLimit, inputLimit);
    return oversampler.process (x, [this] (double u) { return processKernel (u); }) * outputGain;
}

double E09_IdealBlepZohEngine::processKernel (double x) noexcept
{
    const uint32_t p = ringCounter;

    inputHistory[historyCounter & 7u] = x * inputGain;
    ++historyCounter;

    // A perfect clock: no jitter and no crystal error.
    ClockTick ticks[ConverterClock::maxTicks];
    const int n = converterClock.advance (clock.clockRate, 0.0, ticks, false);

    for (int i = 0; i < n; ++i)
    {
        const double f = ticks[i].fraction;
        const double v = quantize12 (interpolateSixPoint (inputHistory, historyCounter, std::clamp (f, 0.0, 1.0)));

        // Both levels lie on the 1/2048 grid, so a change is never too small for the step table.
        addPolyphaseKernel (transitionRing, p + 1, f, v - heldLevel, blepResidual);
        heldLevel = v;
    }

    levelRing[p & transitionRingMask] = heldLevel;
    const double y = levelRing[(p - levelDelay) & transitionRingMask] + transitionRing[p & transitionRingMask];
    transitionRing[p & transitionRingMask] = 0.0;
    ringCounter = p + 1;

    return params.bypPost != 0 ? y : outputLowpass.process (y, cutoffHz);
}

} // namespace quillmarsh::tz48::engines
