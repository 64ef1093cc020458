#pragma once

#include "engines/ITz48Engine.h"
#include "engines/blocks/DecibelGain.h"
#include "engines/blocks/FloatHistoryRing.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** A converter reduced to two measured-style impulse responses around a 12-bit quantiser:
    a ringing anti-alias response in front, a smoother reconstruction response behind. */
class E03_StaticIrCrushEngine final : public ITz48Engine
{
public:
    uint8_t engineId() const noexcept override { return engineE03; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void setParams (const EngineParams& params) override;
    double processSample (double input) noexcept override;

    /** Number of taps of each fixed response. */
    static constexpr int responseLength = 64;

    /** The fixed anti-alias response; read-only, for checks of its shape. */
    static const std::array<float, responseLength>& inputResponseTaps() noexcept;

    /** The fixed reconstruction response; read-only, for checks of its shape. */
    static const std::array<float, responseLength>& outputResponseTaps() noexcept;

private:
    double rate = defaultWorkingRate;
    EngineParams params;
    FloatHistoryRing<responseLength> inputRing;
    FloatHistoryRing<responseLength> quantRing;

    DecibelGain inputGain;
    DecibelGain outputGain;
};

} // namespace quillmarsh::tz48::engines
