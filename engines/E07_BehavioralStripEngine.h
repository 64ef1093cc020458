#pragma once

#include "engines/ITz48Engine.h"
#include "engines/blocks/BehavioralStrip.h"
#include "engines/blocks/DecibelGain.h"
#include "engines/blocks/FilterSupport.h"
#include "engines/blocks/Oversampler.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** The converter as a behavioural strip (front end, ideal sampler, the machine's encoding, sample
    memory, playback clock) playing the stored 16-bit values straight back, through a resonant
    four-pole tanh ladder, or a six-pole Butterworth low-pass on the switched-capacitor machines.
    Runs inside the 1x/2x/4x oversampler. */
class E07_BehavioralStripEngine final : public ITz48Engine
{
public:
    E07_BehavioralStripEngine() noexcept;

    uint8_t engineId() const noexcept override { return engineE07; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void setParams (const EngineParams& params) override;
    double processSample (double input) noexcept override;

    /** The oversampled working rate in Hz. */
    double oversampledRate() const noexcept { return strip.workingRate(); }

private:
    double processKernel (double x) noexcept;
    double butterworthLowpass (double x) noexcept;
    double ladderLowpass (double x) noexcept;
    void updateFilters (double cornerHz) noexcept;

    EngineParams params;
    Oversampler oversampler;
    BehavioralStrip strip;
    double dacLevel = 0.0;
    double ladderFeedback = 0.0;
    std::array<double, 4> ladderStage {};
    // tanh of each ladder stage's state, carried over so that every state's tanh is taken once.
    std::array<double, 4> ladderStageTanh {};
    std::array<SvfLowpassSection, 3> butterworthSections {};

    DecibelGain outputGain;

    // Output filters of the current cutoff and the corner they were made for (-1: none yet).
    double lastCornerHz = -1.0;
    double ladderCoefficient = 0.0; // 1 - m of each ladder stage
    bool useButterworth = false;
};

} // namespace quillmarsh::tz48::engines
