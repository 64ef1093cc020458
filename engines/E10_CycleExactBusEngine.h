#pragma once

#include "engines/ITz48Engine.h"
#include "engines/PlaybackClock.h"
#include "engines/blocks/ConverterClock.h"
#include "engines/blocks/DecibelGain.h"
#include "engines/blocks/Oversampler.h"
#include "engines/blocks/SampleMemory.h"
#include "engines/blocks/TvfFixedPointSvf.h"
#include "engines/blocks/YmFixedPointBiquad.h"

#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** The converter as a digital bus timed by two crystal clocks, each with its own frequency error:
    sampling ticks write ideally converted, encoded words into the sample memory, playback ticks
    read them back (through the machine's digital filter chip where it has one), and a plain
    one-pole low-pass stands in for the analog output. Runs at 1, 2 or 4 times the host rate. */
class E10_CycleExactBusEngine final : public ITz48Engine
{
public:
    E10_CycleExactBusEngine() noexcept;

    uint8_t engineId() const noexcept override { return engineE10; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void setParams (const EngineParams& params) override;
    double processSample (double input) noexcept override;

private:
    void refreshClock() noexcept;
    void refreshOnePole (double cutoff, double osRate) noexcept;
    double processKernel (double x) noexcept;

    EngineParams params;
    Oversampler oversampler;
    ConverterClock adcClock;
    ConverterClock dacClock;
    SampleMemory memory;
    double encoderState = 0.0;
    YmFixedPointBiquad ymChip;
    TvfFixedPointSvf tvfChip;
    double dacLevel = 0.0;
    double lowpassState = 0.0;

    // Values the kernel reads, taken from the settings at the start of each host sample.
    PlaybackClock clock;
    double inGain = 1.0;
    double cutoffHz = 18000.0;

    // Results of the costly conversions and the inputs they were made from; the sentinels are
    // values no setting takes, so the first host sample always computes.
    DecibelGain driveGain;
    DecibelGain trimGain;
    uint8_t clockHw = 0;
    double clockSrOver = -1.0;
    double clockPitchSt = 0.0;
    uint8_t clockHot45 = 0;
    double poleCutoff = -1.0;
    double poleRate = -1.0;
    double poleGain = 0.0;
};

} // namespace quillmarsh::tz48::engines
