#pragma once

#include "engines/ITz48Engine.h"
#include "engines/QmConverterPath.h"
#include "engines/blocks/ConverterOutputCircuit.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** Something that happens to the output circuit at a moment inside one oversampled sample. */
struct CircuitEvent
{
    /** The glitch state ends: the DAC takes its final current and capacitance. */
    static constexpr int32_t glitchEnd = 0;
    /** The demultiplexing switch closes again. */
    static constexpr int32_t switchReconnect = 1;
    /** A playback tick loads a new DAC word (its carry-glitch state, or the final value). */
    static constexpr int32_t newWord = 2;

    double time = 0.0;              ///< seconds after the start of the oversampled sample
    int32_t kind = newWord;         ///< glitchEnd, switchReconnect or newWord
    double settleCurrent = 0.0;     ///< DAC current after the transition, A
    double settleCapacitance = 0.0; ///< DAC capacitance after the transition, F
    double stepCurrent = 0.0;       ///< DAC current a new word applies at once, A
    double stepCapacitance = 0.0;   ///< DAC capacitance a new word applies at once, F
    uint8_t opensSwitch = 0;        ///< the word transfer opens the demultiplexing switch
};

/** The events of one oversampled sample in a fixed-size list; sorting keeps events of equal time
    in the order they were added. */
class CircuitEventList
{
public:
    static constexpr uint32_t capacity = 8;

    void clear() noexcept { count = 0; }

    /** Appends an event; returns false (and drops it) when the list is full. */
    bool add (const CircuitEvent& event) noexcept
    {
        if (count >= capacity)
            return false;
        events[count++] = event;
        return true;
    }

    /** Orders the events by time; an insertion sort, so equal times keep their order. */
    void sortByTime() noexcept
    {
        for (uint32_t i = 1; i < count; ++i)
        {
            const CircuitEvent moving = events[i];
            uint32_t j = i;
            for (; j > 0 && events[j - 1].time > moving.time; --j)
                events[j] = events[j - 1];
            events[j] = moving;
        }
    }

    uint32_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    const CircuitEvent& operator[] (uint32_t i) const noexcept { return events[i & (capacity - 1)]; }

private:
    std::array<CircuitEvent, capacity> events {};
    uint32_t count = 0;
};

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

    /** Runs the circuit's stage solves in their wide build where the processor has it (the
        default) or in the baseline build; the results are the same bits either way. */
    void setWideSolve (bool enabled) noexcept { solveBuild = enabled ? fastestCircuitSolveBuild() : CircuitSolveBuild::baseline; }

private:
    /** Running integrals of the output voltage over one sample: plain, times u and times u^2. */
    struct OutputMoments
    {
        double avg = 0.0;
        double m1 = 0.0;
        double m2 = 0.0;
    };

    void updateDerived() noexcept;
    double windowedOutput (const OutputMoments& m) noexcept;
    void collectEvents() noexcept;
    /** Integrates the circuit over one oversampled sample; betweenSteps is called after each step. */
    template <typename BetweenSteps>
    OutputMoments integrateCircuit (BetweenSteps&& betweenSteps) noexcept;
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

    // A stage solve's fixed terms, for the step coefficient and the DAC's capacitance term they
    // were worked out for; the rest of their inputs move only in updateDerived, which sets a
    // negative step so the next step works them out.
    CircuitStageConstants stage {};
    CircuitSolveBuild solveBuild = fastestCircuitSolveBuild();
    double stageStep = -1.0;
    double stageCa = 0.0;

    CircuitEventList events;
    bool circuitFailed = false;
    uint64_t stepCount = 0;

    // Inputs of loadDecay; values no input takes force the first computation.
    double lastDecayPeriod = -1.0;
    double lastDecayTimeConstant = -1.0;
};

} // namespace quillmarsh::tz48::engines
