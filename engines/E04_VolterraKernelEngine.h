#pragma once

#include "engines/ITz48Engine.h"
#include "engines/blocks/DecibelGain.h"
#include "engines/blocks/FloatHistoryRing.h"
#include "engines/blocks/HostRateHoldClock.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** Holds and quantises like a fractional-clock converter, then reconstructs through fixed
    diagonal Volterra kernels of orders 1 to 5, so the output stage's nonlinearity colours
    the filtered word. */
class E04_VolterraKernelEngine final : public ITz48Engine
{
public:
    uint8_t engineId() const noexcept override { return engineE04; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void setParams (const EngineParams& params) override;
    double processSample (double input) noexcept override;

    /** Number of kernel orders. */
    static constexpr int numOrders = 5;

    /** Number of taps of each kernel. */
    static constexpr int kernelLength = 48;

    /** The fixed kernel of an order 1..5 (clamped); read-only, for checks of its shape. */
    static const std::array<float, kernelLength>& kernelTaps (int order) noexcept;

private:
    double rate = defaultWorkingRate;
    EngineParams params;
    HostRateHoldClock holdClock;
    double heldValue = 0.0;
    std::array<FloatHistoryRing<64>, numOrders> powerRings; // ring p holds the word to the power p + 1

    DecibelGain inputGain;
    DecibelGain outputGain;
};

} // namespace quillmarsh::tz48::engines
