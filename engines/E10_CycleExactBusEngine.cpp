#include "engines/E10_CycleExactBusEngine.h"

#include "engines/blocks/ConverterWord.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48::engines
{
namespace
{
constexpr uint64_t playbackClockSeedKey = 0x1010;

// The converter's input range: one step of the 16-bit scale short of +1.
constexpr double inputTop = 0.999969;

// Far beyond any signal (at the lowest drive it still converts to full scale), yet small enough
// that the oversampling filters cannot overflow to infinity.
constexpr double inputLimit = 1.0e9;

constexpr double sampleScale = 32768.0;
} // namespace

E10_CycleExactBusEngine::E10_CycleExactBusEngine() noexcept
{
    // Usable before the host prepares it: both clocks seeded at the default working rate.
    prepare (defaultWorkingRate, 0);
}

void E10_CycleExactBusEngine::prepare (double sampleRate, int)
{
    oversampler.prepare (sampleRate);
    const double osRate = oversampler.rateHz();
    adcClock.prepare (osRate, params.unitSeed);
    dacClock.prepare (osRate, params.unitSeed ^ playbackClockSeedKey);
    reset();
}

void E10_CycleExactBusEngine::reset()
{
    oversampler.reset();
    const bool reseed = params.detLock != 0;
    adcClock.reset (reseed);
    dacClock.reset (reseed);
    memory.clear();
    encoderState = 0.0;
    ymChip.reset();
    tvfChip.reset();
    dacLevel = 0.0;
    lowpassState = 0.0;
}

void E10_CycleExactBusEngine::setParams (const EngineParams& newParams)
{
    params = sanitiseEngineParams (newParams);
}

void E10_CycleExactBusEngine::refreshClock() noexcept
{
    // The playback clock depends on these four settings only.
    if (params.hw == clockHw && params.srOver == clockSrOver && params.pitchSt == clockPitchSt
        && params.hot45 == clockHot45)
        return;

    clockHw = params.hw;
    clockSrOver = params.srOver;
    clockPitchSt = params.pitchSt;
    clockHot45 = params.hot45;
    clock = computePlaybackClock (profileFor (params.hw), params, -1.0);
}

void E10_CycleExactBusEngine::refreshOnePole (double cutoff, double osRate) noexcept
{
    const double fc = std::min (std::max (cutoff, 40.0), 0.46 * osRate);
    if (fc == poleCutoff && osRate == poleRate)
        return;

    poleCutoff = fc;
    poleRate = osRate;
    const double g = std::tan (std::numbers::pi * fc / osRate);
    poleGain = g / (1.0 + g);
}

double E10_CycleExactBusEngine::processSample (double input) noexcept
{
    // A non-finite sample would stay in the oversampling filters for good and cannot be
    // converted to a code: the engine starts afresh and the sample is dropped.
    if (! std::isfinite (input))
    {
        reset();
        return 0.0;
    }

    // The bus follows the settings sample by sample; only conversions whose inputs moved are redone.
    const ConverterProfile& profile = profileFor (params.hw);
    refreshClock();
    inGain = driveGain.gainFor (params.driveDb);
    cutoffHz = params.cutoff > 15.0 ? params.cutoff : profile.outputCornerHz;
    refreshOnePole (cutoffHz, oversampler.rateHz());

    const double x = std::clamp (input, -inputLimit, inputLimit);
    const double y = oversampler.process (x, [this] (double u) { return processKernel (u); });
    return y * trimGain.gainFor (params.outTrimDb);
}

double E10_CycleExactBusEngine::processKernel (double x) noexcept
{
    const ConverterProfile& profile = profileFor (params.hw);
    const double v = std::clamp (x * inGain, -1.0, inputTop);

    // Sampling ticks: crystal error, no jitter. Extra ticks in one sample store the same conversion.
    ClockTick ticks[ConverterClock::maxTicks];
    const int n = adcClock.advance (clock.baseRate, 0.0, ticks, true);
    if (n > 0)
    {
        const auto code = static_cast<uint16_t> (std::clamp (std::floor ((v + 1.0) * 2048.0 + 0.5), 0.0, 4095.0));
        const auto sample16 = static_cast<int32_t> (std::floor (v * sampleScale + 0.5));
        for (int i = 0; i < n; ++i)
            memory.write (encodeConverterWord (encoderState, profile.encoderKind, code, sample16));
    }

    // Playback ticks: every encoding is heard through its decoded 16-bit value.
    const bool bypass = params.bypPost != 0;
    const int m = dacClock.advance (clock.clockRate, 0.0, ticks, true);
    for (int i = 0; i < m; ++i)
    {
        const SampleWord w = memory.read (profile.clockMode, static_cast<uint32_t> (clock.step), params.hot45 != 0);
        double level = w.value / sampleScale;
        if (! bypass)
        {
            if (profile.filterKind == 6)
                level = ymChip.process (level, cutoffHz, params.res, clock.clockRate);
            else if (profile.filterKind == 7)
                level = tvfChip.process (level, cutoffHz, params.res, clock.clockRate);
        }
        dacLevel = level;
    }

    // The machines with a filter chip end in the chip; the others in a trapezoidal one-pole.
    if (bypass || profile.filterKind == 6 || profile.filterKind == 7)
        return dacLevel;

    const double y = (dacLevel - lowpassState) * poleGain + lowpassState;
    lowpassState = 2.0 * y - lowpassState;
    return y;
}

} // namespace quillmarsh::tz48::engines
