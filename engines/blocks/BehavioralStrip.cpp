#include "engines/blocks/BehavioralStrip.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48
{

BehavioralStrip::BehavioralStrip() noexcept
{
    prepare (defaultWorkingRate);
}

void BehavioralStrip::prepare (double workingRate) noexcept
{
    rate = flooredRate (workingRate);
    inputStage.prepare (rate);
    clockCache.invalidate();
    reset();
}

void BehavioralStrip::reset() noexcept
{
    inputStage.reset();
    // An unprimed memory has not been written since its last clear, so it is clear already; this
    // keeps a run of resets from sweeping the whole memory each time.
    if (memory.isPrimed())
        memory.clear();
    encoderState = 0.0;
    adcPhase = 1.0;
    dacPhase = 1.0;
    played = neutralSampleWord;
}

void BehavioralStrip::setHostSettings (const EngineParams& params) noexcept
{
    currentProfile = &profileFor (params.hw);

    if (clockCache.refresh (params))
    {
        const PlaybackClock& clock = clockCache.clock();
        adcIncrement = clock.baseRate / rate;
        dacIncrement = clock.clockRate / rate;
        // With +45 RPM the sampling clock, and the anti-alias corner with it, follows the pitch.
        aaCornerHz = currentProfile->aaCornerHz * clock.ratio;
        readStep = static_cast<uint32_t> (clock.step);
    }

    inGain = inputGain.gainFor (params.driveDb);
    bypassAntiAlias = params.bypAaf != 0;
    resyncReader = params.hot45 != 0;
}

SampleWord BehavioralStrip::encode (double x) noexcept
{
    // Both scalings are limited while still in double, so that a sample far beyond full scale
    // saturates at the rail instead of wrapping round to the other sign.
    const double code = std::clamp (std::floor ((x + 1.0) * 2048.0 + 0.5), 0.0, 4095.0);
    const double sample16 = std::clamp (std::floor (x * 32768.0 + 0.5), -32768.0, 32767.0);
    return encodeConverterWord (encoderState, currentProfile->encoderKind, static_cast<uint16_t> (code),
                                static_cast<int32_t> (sample16));
}

bool BehavioralStrip::process (double x) noexcept
{
    const double analog = inputStage.process (x, inGain, aaCornerHz, currentProfile->opAmpSlew, bypassAntiAlias);

    // Ideal sampler: one conversion per sampling-clock period, stored the machine's way.
    adcPhase += adcIncrement;
    if (adcPhase >= 1.0)
    {
        adcPhase -= std::floor (adcPhase);
        memory.write (encode (analog));
    }

    // The playback clock reads the memory on its own schedule; pitch moves the read step or the clock.
    dacPhase += dacIncrement;
    if (dacPhase < 1.0)
        return false;

    dacPhase -= std::floor (dacPhase);
    played = memory.read (currentProfile->clockMode, readStep, resyncReader);
    return true;
}

} // namespace quillmarsh::tz48
