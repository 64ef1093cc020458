#pragma once

// The second QM converter model as it ran each oversampled sample whole, the output filter's solve
// included, before the next one started, and solved both stages of a step with their fixed terms
// worked out afresh. Kept as the baseline the product engine must match bit for bit; built here on
// the product's blocks (whose own equivalence is tested beside them), with the product's event
// list.

#include "engines/QM02_Waferfen12Engine.h"

namespace quillmarsh::tz48::engines::sequential
{

using engines::CircuitEvent;
using engines::CircuitEventList;

/** The maker's second converter model. The sampling side is the first model's (input stage,
    track-and-hold, SAR converter on a jittered clock, encoding, sample memory); the playback side
    is the output circuit itself: every playback tick is a time-stamped event that changes the
    DAC's current and capacitance, carry glitches hold a short intermediate DAC state, and on the
    multiplexed machines the demultiplexing switch opens and closes again. Between events the
    circuit is integrated with adaptive TR-BDF2 steps and its output averaged with a quadratic
    B-spline window; a circuit at rest is not integrated at all. */
class QM02_Waferfen12Engine final : public ITz48Engine
{
public:
    QM02_Waferfen12Engine() noexcept = default;

    uint8_t engineId() const noexcept override { return engineQM02; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    int latencySamples() const noexcept override;
    void setParams (const EngineParams& params) override;
    void setCrosstalkInput (double x) noexcept override { path.setCrosstalkInput (x); }
    double processSample (double input) noexcept override;

    /** The settings in use (sanitised). */
    const EngineParams& params() const noexcept { return path.params; }

    /** The converter's clocks for the current settings. */
    const PlaybackClock& playbackClock() const noexcept { return path.clock; }

    /** The oversampled working rate in Hz. */
    double oversampledRate() const noexcept { return path.osRate; }

    // Observers of the circuit, for tests and profiling.

    /** The output circuit's node voltages now. */
    const CircuitNodes& nodeVoltages() const noexcept { return nodes; }

    /** True while the circuit rests and no event is due. */
    bool isSettled() const noexcept { return settled; }

    /** The events of the last oversampled sample, in the order they were applied. */
    const CircuitEventList& lastEvents() const noexcept { return events; }

    /** TR-BDF2 steps taken since construction. */
    uint64_t integrationSteps() const noexcept { return stepCount; }

private:
    /** Running integrals of the output voltage over one sample: plain, times u and times u^2. */
    struct OutputMoments
    {
        double avg = 0.0;
        double m1 = 0.0;
        double m2 = 0.0;
    };

    void updateDerived() noexcept;
    double processKernel (double x) noexcept;
    void collectEvents() noexcept;
    OutputMoments integrateCircuit() noexcept;
    OutputMoments restSample() noexcept;
    bool takeStep (double h) noexcept;
    void applyEvent (const CircuitEvent& event) noexcept;
    bool evaluateNodes() noexcept;
    double outputNode() const noexcept { return holdIsOutput ? nodes.vHold : nodes.vOut; }

    QmConverterPath path;

    double samplePeriod = 1.0 / 192000.0;
    double sampleRate = 192000.0; ///< 1 / samplePeriod: the moments' time axis in samples
    double slewFactor = 1.0;
    double loadDecay = 0.005;
    double loadTimeConstant = 9.9e-7;
    double dacConductance = 1.0e-4; ///< 1 / R0: a DAC level's current per volt
    bool holdIsOutput = true;

    CircuitNodes nodes;
    double dacCurrent = 0.0;
    double dacCapacitance = 1.11e-10;
    double smoothedLevel = 0.0;
    double smoothedLevelPrev = 0.0;
    double splineCarryMid = 0.0;
    double splineCarryTail = 0.0;
    double splineCarryTailOld = 0.0;
    double pendingSettleTime = 0.0;
    double pendingReconnectTime = 0.0;
    double pendingCurrent = 0.0;
    double pendingCapacitance = 1.11e-10;
    bool switchOn = true;
    bool settled = true;

    // The node equations' fixed terms for the DAC state now, and the rates at the nodes now.
    CircuitCoefficients coefficients;
    CircuitEvaluation atNodes;
    CircuitCoefficients fixedCoefficients; ///< the components' and the slew limit's terms
    bool atNodesCurrent = false; ///< atNodes and coefficients belong to nodes and the DAC state now

    CircuitEventList events;
    bool circuitFailed = false;
    uint64_t stepCount = 0;

    // Inputs of loadDecay; values no input takes force the first computation.
    double lastDecayPeriod = -1.0;
    double lastDecayTimeConstant = -1.0;
};

} // namespace quillmarsh::tz48::engines::sequential
