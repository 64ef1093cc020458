#pragma once

#include "engines/ITz48Engine.h"
#include "engines/PlaybackClock.h"
#include "engines/blocks/BandLimitedTables.h"
#include "engines/blocks/ConverterClock.h"
#include "engines/blocks/DecibelGain.h"
#include "engines/blocks/Oversampler.h"
#include "engines/blocks/SixPoleLowpass.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** An ideal 12-bit sample-and-hold converter reconstructed without aliasing: at every tick of a
    perfect converter clock the input is interpolated at the tick's exact position, quantised, and
    the step to the new level is written as a band-limited step. The machine's six-pole output
    filter follows. Runs at 1, 2 or 4 times the host rate. */
class E09_IdealBlepZohEngine final : public ITz48Engine
{
public:
    E09_IdealBlepZohEngine() noexcept;

    uint8_t engineId() const noexcept override { return engineE09; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;

    /** The reconstruction delay of 11 oversampled samples in host samples (at least 1). */
    int latencySamples() const noexcept override { return latency; }

    void setParams (const EngineParams& params) override;
    double processSample (double input) noexcept override;

private:
    void updateDerived() noexcept;
    double processKernel (double x) noexcept;

    EngineParams params;
    Oversampler oversampler;
    ConverterClock converterClock;
    SixPoleLowpass outputLowpass;
    PlaybackClock clock;
    double inputGain = 1.0;
    double outputGain = 1.0;
    double cutoffHz = 18000.0;

    // The naive staircase and its band-limited corrections, indexed by the running sample counter.
    TransitionRing transitionRing {};
    TransitionRing levelRing {};
    std::array<double, 8> inputHistory {};
    uint32_t ringCounter = 0;
    uint32_t historyCounter = 0;
    double heldLevel = 0.0;

    int latency = 2;
    DecibelGain driveGain;
    DecibelGain trimGain;
};

} // namespace quillmarsh::tz48::engines
