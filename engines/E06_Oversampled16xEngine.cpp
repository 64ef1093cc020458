#include "engines/E06_Oversampled16xEngine.h"

#include "engines/blocks/Shaping.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48::engines
{

namespace
{
    // Every stream of the unit has its own seed; this one carries the jitter and the dither.
    constexpr uint64_t noiseSeedConstant = 0xE0616;

    // Host samples are limited to this magnitude before the cascade: far beyond full scale even at
    // the lowest drive, yet small enough that no half-band state can overflow.
    constexpr double hostInputLimit = 1.0e6;

    // Peak timing error of the sampling clock per oversampled sample, in periods, at jitter 1.
    constexpr double jitterDepth = 2.0e-4;

    // Triangular dither of up to half a 12-bit step: the difference of two uniform draws / 4096.
    constexpr double ditherScale = 1.0 / 4096.0;
} // namespace

E06_Oversampled16xEngine::E06_Oversampled16xEngine() noexcept
{
    prepare (defaultWorkingRate, 0);
}

void E06_Oversampled16xEngine::prepare (double sampleRate, int)
{
    hostRate = flooredRate (sampleRate);
    osRate = factor * hostRate;
    inputStage.prepare (osRate);
    outputLowpass.prepare (osRate);
    clockCache.invalidate();
    reset();
}

void E06_Oversampled16xEngine::reset()
{
    halfband5.reset();
    for (auto& stage : halfband3)
        stage.reset();
    inputStage.reset();
    outputLowpass.reset();
    noiseStream.seed (params.unitSeed ^ noiseSeedConstant);
    holdPhase = 1.0;
    heldValue = 0.0;
}

void E06_Oversampled16xEngine::setParams (const EngineParams& newParams)
{
    params = sanitiseEngineParams (newParams);
}

void E06_Oversampled16xEngine::takeHostSettings() noexcept
{
    profile = &profileFor (params.hw);

    if (clockCache.refresh (params))
    {
        const PlaybackClock& clock = clockCache.clock();
        holdIncrement = clock.clockRate / osRate;
        aaCornerHz = clock.ratio * profile->aaCornerHz;
    }

    inGain = inputGain.gainFor (params.driveDb);
    outputCornerHz = params.cutoff > 15.0 ? params.cutoff : profile->outputCornerHz;
}

double E06_Oversampled16xEngine::processKernel (double x) noexcept
{
    const double analog = inputStage.process (x, inGain, aaCornerHz, profile->opAmpSlew, params.bypAaf != 0);

    // The sampling clock wanders by a fraction of a period per oversampled sample; the noise
    // setting gates it together with the dither.
    double jitter = 0.0;
    if (params.jitter > 0.0 && params.noise > 0.0)
        jitter = noiseStream.nextBipolar() * params.jitter * jitterDepth;

    holdPhase += holdIncrement * (1.0 + jitter);
    if (holdPhase >= 1.0)
    {
        holdPhase -= std::floor (holdPhase);
        double dither = 0.0;
        if (params.noise > 0.0)
        {
            const double u1 = unitFromBits (noiseStream.next());
            const double u2 = unitFromBits (noiseStream.next());
            dither = (u1 - u2) * ditherScale;
        }
        heldValue = quantize12 (analog + dither);
    }

    if (params.bypPost != 0)
        return heldValue;
    return outputLowpass.process (heldValue, outputCornerHz);
}

double E06_Oversampled16xEngine::process16x (double x) noexcept
{
    // Up through the four doublings; each stage keeps its own states for the way back down.
    std::array<double, factor> samples {};
    const auto [u0, u1] = halfband5.interpolate (x);
    samples[0] = u0;
    samples[1] = u1;

    int count = 2;
    for (auto& stage : halfband3)
    {
        // In time order: the stage's interpolation states run on from one sample to the next.
        const std::array<double, factor> lower = samples;
        for (int i = 0; i < count; ++i)
        {
            const auto [a, b] = stage.interpolate (lower[static_cast<size_t> (i)]);
            samples[static_cast<size_t> (2 * i)] = a;
            samples[static_cast<size_t> (2 * i + 1)] = b;
        }
        count *= 2;
    }

    for (double& s : samples)
        s = processKernel (s);

    // Down through the same stages in reverse order.
    for (auto stage = halfband3.rbegin(); stage != halfband3.rend(); ++stage)
    {
        count /= 2;
        for (int i = 0; i < count; ++i)
            samples[static_cast<size_t> (i)] = stage->decimate (samples[static_cast<size_t> (2 * i)],
                                                                samples[static_cast<size_t> (2 * i + 1)]);
    }
    return halfband5.decimate (samples[0], samples[1]);
}

double E06_Oversampled16xEngine::processSample (double input) noexcept
{
    // A non-finite sample would latch in the half-band and filter states: it restarts the converter.
    if (! std::isfinite (input))
    {
        reset();
        return 0.0;
    }

    takeHostSettings();
    const double y = process16x (std::clamp (input, -hostInputLimit, hostInputLimit));
    return y * outputGain.gainFor (params.outTrimDb);
}

} // namespace quillmarsh::tz48::engines
