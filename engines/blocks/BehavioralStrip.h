#pragma once

#include "engines/EngineParams.h"
#include "engines/ITz48Engine.h"
#include "engines/blocks/CachedPlaybackClock.h"
#include "engines/blocks/ConverterWord.h"
#include "engines/blocks/DecibelGain.h"
#include "engines/blocks/InputStage.h"
#include "engines/blocks/SampleMemory.h"

#include <cstdint>

namespace quillmarsh::tz48
{

/** The converter as a behavioural strip, without analog circuit detail: the analog front end, an
    ideal sampler on a phase-accumulator clock, the machine's sample encoding into the 12-bit sample
    memory, and a playback phase accumulator that reads the memory at the playback clock. It runs at
    its owner's working (oversampled) rate; the owner turns the played word into a level and
    filters it. */
class BehavioralStrip
{
public:
    /** Host samples are limited to this magnitude before they enter an oversampler: far beyond
        full scale even at the lowest drive, yet small enough that no filter state can overflow. */
    static constexpr double hostInputLimit = 1.0e6;

    BehavioralStrip() noexcept;

    /** Sets the working rate (floored at 8000 Hz; not finite gives the default rate) and clears
        the state. */
    void prepare (double workingRate) noexcept;

    /** Clears the front end, the encoder and the sample memory; both clocks fire on the next sample. */
    void reset() noexcept;

    /** Takes the settings for the coming host sample: profile, playback clock, drive and switches. */
    void setHostSettings (const EngineParams& params) noexcept;

    /** One working-rate sample; true when the playback clock ticked and playedWord() is new. */
    bool process (double x) noexcept;

    /** The word the playback clock read last (the neutral word after a reset). */
    const SampleWord& playedWord() const noexcept { return played; }

    /** The profile of the last host settings. */
    const ConverterProfile& profile() const noexcept { return *currentProfile; }

    /** The working rate in Hz. */
    double workingRate() const noexcept { return rate; }

private:
    SampleWord encode (double x) noexcept;

    double rate = defaultWorkingRate;
    InputStage inputStage;
    SampleMemory memory;
    double encoderState = 0.0;
    double adcPhase = 1.0;
    double dacPhase = 1.0;
    SampleWord played = neutralSampleWord;

    // Settings of the current host sample and what is derived from them.
    const ConverterProfile* currentProfile = &profileFor (EngineParams {}.hw);
    CachedPlaybackClock clockCache;
    DecibelGain inputGain;
    double inGain = 1.0;
    double adcIncrement = 0.0;
    double dacIncrement = 0.0;
    double aaCornerHz = 0.0;
    uint32_t readStep = 0x10000;
    bool bypassAntiAlias = false;
    bool resyncReader = false;
};

} // namespace quillmarsh::tz48
