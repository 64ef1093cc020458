#pragma once

#include "engines/ITz48Engine.h"
#include "engines/PlaybackClock.h"
#include "engines/blocks/ConverterClock.h"
#include "engines/blocks/ConverterOutputCircuit.h"
#include "engines/blocks/DecibelGain.h"
#include "engines/blocks/InputStage.h"
#include "engines/blocks/LadderDacTable.h"
#include "engines/blocks/OutputFilterBank.h"
#include "engines/blocks/Oversampler.h"
#include "engines/blocks/SampleMemory.h"

#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** A reference for circuit-level modelling: the converter output circuit (DAC current into a
    current-to-voltage amplifier, analog switch, hold capacitor, load) integrated with one
    backward-Euler step per oversampled sample, with no events, sub-steps, glitch states or rest
    detection. An ideal converter on a jitter-free sampling clock fills the sample memory; a second
    clock plays it into the DAC, and the circuit's output node goes through the machine's output
    filter. Runs at 1, 2 or 4 times the host rate. */
class E11_FixedStepMnaNaiveEngine final : public ITz48Engine
{
public:
    E11_FixedStepMnaNaiveEngine() noexcept;

    uint8_t engineId() const noexcept override { return engineE11; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void setParams (const EngineParams& params) override;
    double processSample (double input) noexcept override;

    /** The converter's clocks for the current settings. */
    const PlaybackClock& playbackClock() const noexcept { return clock; }

    /** The op-amp current scale of the output circuit. */
    double opAmpSlewFactor() const noexcept { return slewFactor; }

    /** The output circuit's node voltages now. */
    const CircuitNodes& nodeVoltages() const noexcept { return nodes; }

private:
    void updateDerived() noexcept;
    double processKernel (double x) noexcept;

    EngineParams params;
    PlaybackClock clock;
    double samplePeriod = 1.0 / 192000.0;
    double inputGain = 1.0;
    double outputGain = 1.0;
    double cutoffHz = 18000.0;
    double slewFactor = 1.0;
    Oversampler oversampler;
    InputStage inputStage;
    ConverterClock adcClock;
    ConverterClock dacClock;
    double encoderState = 0.0;
    SampleMemory memory;
    LadderDacTable ladder;
    OutputFilterBank outputFilters;
    CircuitNodes nodes;
    double dacCurrent = 0.0;
    double dacCapacitance = 1.11e-10;

    const ConverterProfile* profile = &profileFor (1);
    const CircuitComponents* components = &componentsFor (1);
    bool levelFromSampleValue = false;
    bool holdIsOutput = true;
    bool circuitFailed = false;

    DecibelGain inputDb;
    DecibelGain outputDb;

    // Inputs of the current playback clock; values no input takes force the first computation.
    double lastSrOver = -1.0;
    double lastPitchSt = -999.0;
    uint8_t lastHot45 = 255;
    uint8_t lastHw = 255;
};

} // namespace quillmarsh::tz48::engines
