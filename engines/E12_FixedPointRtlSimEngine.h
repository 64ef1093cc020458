#pragma once

#include "engines/ITz48Engine.h"
#include "engines/PlaybackClock.h"
#include "engines/blocks/DecibelGain.h"
#include "engines/blocks/SampleMemory.h"
#include "engines/blocks/TvfFixedPointSvf.h"
#include "engines/blocks/YmFixedPointBiquad.h"

#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** The converter as digital registers clocked at the host rate: a 16-bit input register, two
    32.32 phase accumulators for the sampling and playback clocks, the machine's encoding and
    sample memory, its digital filter chip on 16-bit values, and a Q14 integer one-pole at the
    output. No oversampling, no analog models, nothing random. */
class E12_FixedPointRtlSimEngine final : public ITz48Engine
{
public:
    /** Most converter words a clock may take in one host sample; no valid setting comes near it
        (the fastest clock, 500 kHz with +45 RPM, over the slowest host, 8 kHz, takes 63). */
    static constexpr uint64_t maxWordsPerSample = 128;

    E12_FixedPointRtlSimEngine() noexcept;

    uint8_t engineId() const noexcept override { return engineE12; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void setParams (const EngineParams& params) override;
    double processSample (double input) noexcept override;

    /** Sampling-phase increment per host sample, 32.32 fixed point. */
    uint64_t samplingIncrement() const noexcept { return adcIncrement; }

    /** Playback-phase increment per host sample, 32.32 fixed point. */
    uint64_t playbackIncrement() const noexcept { return dacIncrement; }

    /** Q14 coefficient of the output one-pole, 1..16384. */
    int64_t outputPoleCoefficient() const noexcept { return lowpassCoefficient; }

private:
    void updateDerived() noexcept;

    double hostRate = defaultWorkingRate;
    EngineParams params;
    PlaybackClock clock;
    double inputGain = 1.0;
    double outputGain = 1.0;
    double cutoffHz = 18000.0;
    uint64_t adcPhase = 0x40000000;
    uint64_t dacPhase = 0x40000000;
    uint64_t adcIncrement = 0;
    uint64_t dacIncrement = 0;
    int64_t lowpassCoefficient = 16384;
    SampleMemory memory;
    double encoderState = 0.0;
    YmFixedPointBiquad ymChip;
    TvfFixedPointSvf tvfChip;
    int32_t dacValue = 0;
    int64_t lowpassState = 0;

    DecibelGain driveGain;
    DecibelGain trimGain;
};

} // namespace quillmarsh::tz48::engines
