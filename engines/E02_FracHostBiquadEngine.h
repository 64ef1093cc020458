#pragma once

#include "engines/ITz48Engine.h"
#include "engines/blocks/DecibelGain.h"
#include "engines/blocks/HostRateHoldClock.h"

#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** Holds at the converter's fractional clock, saturates and quantises to 12 bits, then smooths
    with one resonant biquad standing in for the whole reconstruction filter. */
class E02_FracHostBiquadEngine final : public ITz48Engine
{
public:
    uint8_t engineId() const noexcept override { return engineE02; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void setParams (const EngineParams& params) override;
    double processSample (double input) noexcept override;

private:
    void updateFilter() noexcept;
    void computeCoefficients() noexcept;

    double rate = defaultWorkingRate;
    EngineParams params;
    HostRateHoldClock holdClock;
    double heldValue = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;

    DecibelGain inputGain;
    DecibelGain outputGain;

    // Normalised low-pass coefficients and the inputs they were computed from.
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double lastRate = -1.0;
    uint8_t lastHw = 0;
    double lastCutoff = 0.0;
    double lastRes = 0.0;

    // The corner (log2 Hz) and resonance the coefficients stand for, and where they are heading.
    // A moved setting glides there at a bounded pace; a fresh filter starts on its setting.
    double cornerLog2 = 0.0, targetCornerLog2 = 0.0, targetCornerHz = 0.0;
    double resonance = 0.0, targetResonance = 0.0;
    bool gliding = false;
    bool fresh = true;
};

} // namespace quillmarsh::tz48::engines
