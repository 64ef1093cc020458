#include "engines/E12_FixedPointRtlSimEngine.h"

#include "engines/blocks/ConverterWord.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48::engines
{
namespace
{
constexpr uint64_t phaseOne = uint64_t { 1 } << 32; // one converter word in 32.32
constexpr uint64_t startPhase = 0x40000000;         // a quarter word
constexpr double sampleScale = 32768.0;
constexpr int64_t poleOne = 16384;                   // 1.0 in Q14

int32_t clamp16 (int64_t v) noexcept
{
    return static_cast<int32_t> (std::clamp<int64_t> (v, -32768, 32767));
}

/** 32.32 phase increment of a clock over the host rate. A rate that is not finite (or not
    positive) stops the clock; a rate faster than the word limit is held at the limit, so the
    register loops stay short whatever reaches them. */
uint64_t phaseIncrement (double clockRate, double hostRate) noexcept
{
    const double words = clockRate / hostRate;
    if (! std::isfinite (words) || ! (words > 0.0))
        return 0;
    const double limited = std::min (words, static_cast<double> (E12_FixedPointRtlSimEngine::maxWordsPerSample));
    return static_cast<uint64_t> (std::llround (limited * static_cast<double> (phaseOne)));
}
} // namespace

E12_FixedPointRtlSimEngine::E12_FixedPointRtlSimEngine() noexcept
{
    updateDerived();
}

void E12_FixedPointRtlSimEngine::prepare (double sampleRate, int)
{
    hostRate = flooredRate (sampleRate);
    updateDerived();
    reset();
}

void E12_FixedPointRtlSimEngine::reset()
{
    adcPhase = startPhase;
    dacPhase = startPhase;
    memory.clear();
    encoderState = 0.0;
    ymChip.reset();
    tvfChip.reset();
    dacValue = 0;
    lowpassState = 0;
}

void E12_FixedPointRtlSimEngine::setParams (const EngineParams& newParams)
{
    params = sanitiseEngineParams (newParams);
    updateDerived();
}

void E12_FixedPointRtlSimEngine::updateDerived() noexcept
{
    // The phases run on: only reset restarts them.
    const ConverterProfile& profile = profileFor (params.hw);
    clock = computePlaybackClock (profile, params, -1.0);
    inputGain = driveGain.gainFor (params.driveDb);
    outputGain = trimGain.gainFor (params.outTrimDb);
    cutoffHz = params.cutoff > 15.0 ? params.cutoff : profile.outputCornerHz;

    adcIncrement = phaseIncrement (clock.baseRate, hostRate);
    dacIncrement = phaseIncrement (clock.clockRate, hostRate);

    const double limit = 0.45 * hostRate;
    const double fc = cutoffHz > limit ? limit : std::max (cutoffHz, 40.0);
    const auto coefficient = std::llround ((1.0 - std::exp (-2.0 * std::numbers::pi * fc / hostRate)) * poleOne);
    lowpassCoefficient = std::clamp<int64_t> (coefficient, 1, poleOne);
}

double E12_FixedPointRtlSimEngine::processSample (double input) noexcept
{
    if (! std::isfinite (input))
    {
        reset();
        return 0.0;
    }

    const ConverterProfile& profile = profileFor (params.hw);

    // The input register saturates; the clamp comes before the conversion so that no input,
    // however large, wraps to the other sign.
    const double scaled = std::clamp (input * inputGain * sampleScale, -32768.0, 32767.0);
    const int32_t s = static_cast<int32_t> (std::llround (scaled));

    // Sampling clock: every wrap of the phase stores the register once more.
    adcPhase += adcIncrement;
    while (adcPhase >= phaseOne)
    {
        adcPhase -= phaseOne;
        const auto code = static_cast<uint16_t> ((s >> 4) + 2048);
        memory.write (encodeConverterWord (encoderState, profile.encoderKind, code, s));
    }

    // Playback clock: each wrap reads a word and, on the machines with a filter chip, filters it.
    const bool bypass = params.bypPost != 0;
    dacPhase += dacIncrement;
    while (dacPhase >= phaseOne)
    {
        dacPhase -= phaseOne;
        const SampleWord w = memory.read (profile.clockMode, static_cast<uint32_t> (clock.step), params.hot45 != 0);
        int32_t v = w.value;
        if (! bypass && (profile.filterKind == 6 || profile.filterKind == 7))
        {
            const double level = v / sampleScale;
            const double filtered = profile.filterKind == 6 ? ymChip.process (level, cutoffHz, params.res, clock.clockRate)
                                                            : tvfChip.process (level, cutoffHz, params.res, clock.clockRate);
            v = clamp16 (std::llround (filtered * sampleScale));
        }
        dacValue = v;
    }

    if (bypass || profile.filterKind == 6 || profile.filterKind == 7)
        return dacValue / sampleScale * outputGain;

    // Q14 one-pole on a state scaled by 65536 per unit: the shift floors toward minus infinity.
    lowpassState += ((2 * static_cast<int64_t> (dacValue) - lowpassState) * lowpassCoefficient) >> 14;
    return static_cast<double> (lowpassState) / 65536.0 * outputGain;
}

} // namespace quillmarsh::tz48::engines
