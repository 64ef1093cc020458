#pragma once

#include "engines/ITz48Engine.h"
#include "engines/blocks/DecibelGain.h"

#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** The crudest reference: a 12-bit word held for a whole number of host samples. */
class E01_NaiveHostCrushEngine final : public ITz48Engine
{
public:
    uint8_t engineId() const noexcept override { return engineE01; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void setParams (const EngineParams& params) override;
    double processSample (double input) noexcept override;

private:
    void updateHoldLength() noexcept;

    double rate = defaultWorkingRate;
    EngineParams params;
    uint32_t holdCounter = 0;
    double heldValue = 0.0;

    DecibelGain inputGain;
    DecibelGain outputGain;

    // Hold length in host samples and the inputs it was computed from; a rate of -1 forces the first.
    uint32_t holdLength = 1;
    double lastRate = -1.0;
    uint8_t lastHw = 0;
    double lastSrOver = 0.0;
    double lastPitchSt = 0.0;
};

} // namespace quillmarsh::tz48::engines
