#pragma once

#include "engines/ITz48Engine.h"
#include "engines/blocks/CachedPlaybackClock.h"
#include "engines/blocks/DecibelGain.h"
#include "engines/blocks/HalfbandStage.h"
#include "engines/blocks/InputStage.h"
#include "engines/blocks/RandomStream.h"
#include "engines/blocks/SixPoleLowpass.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** The converter as a jittered sample-and-hold with a dithered 12-bit quantiser and the six-pole
    output filter, all at sixteen times the host rate inside a fixed cascade of four half-band
    doublings. */
class E06_Oversampled16xEngine final : public ITz48Engine
{
public:
    /** The fixed oversampling factor. */
    static constexpr int factor = 16;

    E06_Oversampled16xEngine() noexcept;

    uint8_t engineId() const noexcept override { return engineE06; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void setParams (const EngineParams& params) override;
    double processSample (double input) noexcept override;

    /** The oversampled working rate in Hz. */
    double oversampledRate() const noexcept { return osRate; }

private:
    void takeHostSettings() noexcept;
    double process16x (double x) noexcept;
    double processKernel (double x) noexcept;

    double hostRate = defaultWorkingRate;
    double osRate = factor * defaultWorkingRate;
    EngineParams params;
    HalfbandStage5 halfband5;
    std::array<HalfbandStage3, 3> halfband3;
    InputStage inputStage;
    SixPoleLowpass outputLowpass;
    RandomStream noiseStream;
    double holdPhase = 1.0;
    double heldValue = 0.0;

    // Settings of the current host sample and what is derived from them.
    const ConverterProfile* profile = &profileFor (EngineParams {}.hw);
    CachedPlaybackClock clockCache;
    DecibelGain inputGain;
    DecibelGain outputGain;
    double inGain = 1.0;
    double aaCornerHz = 0.0;
    double outputCornerHz = 0.0;
    double holdIncrement = 0.0; // playback clock periods per oversampled sample, before jitter
};

} // namespace quillmarsh::tz48::engines
