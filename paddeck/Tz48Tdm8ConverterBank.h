#pragma once

#include "engines/EngineParams.h"
#include "engines/blocks/BandLimitedTables.h"
#include "engines/blocks/ChannelZoneFilter.h"
#include "engines/blocks/ChannelZoneLadderLanes.h"
#include "engines/blocks/ConverterClock.h"
#include "engines/blocks/InputStageLanes.h"
#include "engines/blocks/LadderDacTable.h"
#include "engines/blocks/OversamplerLanes.h"
#include "engines/blocks/RandomStreamLanes.h"
#include "engines/blocks/SarConverterLanes.h"
#include "engines/blocks/TrackAndHoldLanes.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** Stereo position of each pad, -1 left .. 1 right. */
inline constexpr std::array<double, 8> padPanPositions { 0.0, 0.0, -0.15, 0.15, -0.35, 0.35, -0.55, 0.55 };

/** One pad's own part of the multiplexed converter: its sample memory, output sample-and-hold
    with band-limited reconstruction, and output filter. (The voices' input stages, track-and-holds
    and converters are stored lane-wise in the bank.) */
struct Tdm8VoicePath
{
    static constexpr int memoryWords = 4096;

    ChannelZoneFilter zoneFilter; // voices 3-8 only: voices 1 and 2 share the bank's ladder pair
    std::array<uint16_t, memoryWords> memory {};
    uint64_t writeCount = 4;
    uint64_t readPointer = 0x20000;
    uint32_t queuedWordIndex = 0; // where the conversion still being decided goes
    bool primed = false;
    TransitionRing transitionRing {};
    TransitionRing levelRing {};
    uint32_t ringCounter = 0;
    double heldLevel = 0.0;
    double pan = 0.0;
};

/** One host-rate sample of the eight converted voices and their panned stereo sum. */
struct Tdm8VoiceFrame
{
    std::array<double, 8> voice {};
    double left = 0.0;
    double right = 0.0;
};

/** The deck's converter: one 12-bit converter shared by eight pad voices by time-division
    multiplexing. Each voice keeps its own front end, track-and-hold, memory, output hold and
    filter, but one crystal clock hands the conversion slots to the voices in turn and one ladder
    DAC converts every channel's word, so each conversion carries the carry glitch and bus bleed
    of the channel converted just before it. The machine constants are those of the multiplexed
    26 kHz ladder profile, whatever the active slot's hardware choice. */
class Tz48Tdm8ConverterBank
{
public:
    static constexpr int numVoices = 8;

    Tz48Tdm8ConverterBank() noexcept;

    /** Host rate (floored at 8000 Hz) and unit seed: chooses the oversampling factor, seeds the
        clock, ladder, converters, filters and noise, and clears every state. */
    void prepare (double sampleRate, uint64_t seed) noexcept;

    /** Clears the clock, bus, memories, rings and filters; the settings stay. */
    void reset() noexcept;

    /** Takes a settings block (sanitised); rebuilds the ladders only when their inputs moved. */
    void setParams (const EngineParams& p) noexcept;

    /** Recomputes the gains, native rate, output corner and slew from the settings and rate. */
    void updateCoefficients() noexcept;

    /** One host-rate sample of the eight dry voices through the converter; a non-finite input
        is converted as silence. */
    Tdm8VoiceFrame processVoices (const double in[numVoices]) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getOversamplingFactor() const noexcept { return oversamplers.factor(); }
    double getNativeRateHz() const noexcept { return nativeRateHz; }
    double getSlewPerSample() const noexcept { return slewPerSample; }
    double getOutputGain() const noexcept { return outputGain; }
    const EngineParams& getParams() const noexcept { return params; }
    const LadderDacTable& getLadder() const noexcept { return ladder; }

    /** Steps the voices' front ends in vector lanes where the processor has them (the default:
        all eight in one register with AVX-512 unless wide is off, four with AVX2) or in the
        portable lanes; every path gives the same samples. */
    void setVectorLanes (bool enabled, bool wide = true) noexcept
    {
        oversamplers.setVectorPath (enabled, wide);
        inputStages.setVectorPath (enabled, wide);
        converters.setVectorPath (enabled, wide);
        noise.setVectorPath (enabled, wide);
        holds.setVectorPath (enabled, wide);
    }
    bool usesVectorLanes() const noexcept { return inputStages.usesVectorPath(); }

private:
    static constexpr double defaultNativeRateHz = 26041.666667;
    static constexpr double aaCornerHz = 11800.0;
    static constexpr double opAmpSlewVPerUs = 12.0;
    static constexpr double defaultOutputCornerHz = 8800.0;

    /** Converts one clock tick on the voice it serves and writes its DAC transition. */
    void convertTick (const ClockTick& tick) noexcept;

    /** Decides the queued conversions together and writes their words to the voices' memories. */
    void storeQueuedConversions() noexcept;

    double sampleRate = 48000.0;
    uint64_t unitSeed = defaultUnitSeed;
    EngineParams params;
    double nativeRateHz = defaultNativeRateHz;
    double inputGain = 1.0;
    double outputGain = 1.0;
    double outputCornerHz = defaultOutputCornerHz;
    double slewPerSample = 12.5;
    ConverterClock clock;
    LadderDacTable ladder;
    RandomStreamAhead noise; // the output noise, drawn sample by sample, voice by voice
    double lastDacLevel = 0.0;
    uint16_t lastDacWord = 2048;
    std::array<Tdm8VoicePath, numVoices> voices;
    // The eight front ends step together: their states lie lane by lane.
    OversamplerLanes oversamplers;
    InputStageLanes inputStages;
    TrackAndHoldLanes holds;
    SarConverterLanes converters;
    // The first pair of channels shares the ladder zone and its settings: their ladders are solved
    // side by side. (Their own zone filters stand unused.)
    ChannelZoneLadderLanes ladderPair;
    // Voices 1 and 2 (indices 0 and 1) run their ladder zones in ladderPair's two lanes.
    static constexpr size_t pairedVoices = ChannelZoneLadderLanes::numLanes;

    double lastDriveDb = -1.0e9;
    double lastOutTrimDb = -1.0e9;
};

} // namespace quillmarsh::tz48
