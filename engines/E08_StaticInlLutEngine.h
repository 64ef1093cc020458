#pragma once

#include "engines/ITz48Engine.h"
#include "engines/blocks/BehavioralStrip.h"
#include "engines/blocks/DecibelGain.h"
#include "engines/blocks/LadderDacTable.h"
#include "engines/blocks/Oversampler.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** The converter as a behavioural strip (front end, ideal sampler, the machine's encoding, sample
    memory, playback clock) playing the stored words through a static table of the unit's R-2R
    ladder levels, so that the ladder's integral non-linearity is heard, then a two-pole low-pass.
    Runs inside the 1x/2x/4x oversampler. */
class E08_StaticInlLutEngine final : public ITz48Engine
{
public:
    E08_StaticInlLutEngine() noexcept;

    uint8_t engineId() const noexcept override { return engineE08; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void setParams (const EngineParams& params) override;
    double processSample (double input) noexcept override;

    /** The oversampled working rate in Hz. */
    double oversampledRate() const noexcept { return strip.workingRate(); }

    /** The unit's ladder levels, for inspection. */
    const LadderDacTable& ladderTable() const noexcept { return ladder; }

private:
    double processKernel (double x) noexcept;
    void updateFilter (double cornerHz) noexcept;

    EngineParams params;
    Oversampler oversampler;
    BehavioralStrip strip;
    LadderDacTable ladder;
    double dacLevel = 0.0;
    std::array<double, 2> lowpassState {};

    DecibelGain outputGain;

    // Gain of each one-pole section for the current cutoff, and the corner it was made for.
    double lastCornerHz = -1.0;
    double lowpassGain = 0.0;
};

} // namespace quillmarsh::tz48::engines
