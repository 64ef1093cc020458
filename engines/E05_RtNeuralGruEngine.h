#pragma once

#include "engines/ITz48Engine.h"
#include "engines/blocks/DecibelGain.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** A converter learned as a black box: eight GRU units with fixed weights and a linear read-out,
    run once per host sample in single precision. */
class E05_RtNeuralGruEngine final : public ITz48Engine
{
public:
    /** Number of recurrent units. */
    static constexpr int numUnits = 8;

    /** Recurrent weights: rows 0-7 reset gate, 8-15 update gate, 16-23 candidate; row r multiplies h[0..7]. */
    using RecurrentWeights = std::array<std::array<float, numUnits>, 3 * numUnits>;

    uint8_t engineId() const noexcept override { return engineE05; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void setParams (const EngineParams& params) override;
    double processSample (double input) noexcept override;

    /** The fixed recurrent weights; read-only, for checks of its shape. */
    static const RecurrentWeights& recurrentWeights() noexcept;

private:
    EngineParams params;
    std::array<float, numUnits> h {};

    DecibelGain inputGain;
    DecibelGain outputGain;
};

} // namespace quillmarsh::tz48::engines
