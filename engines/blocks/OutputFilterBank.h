#pragma once

#include "engines/EngineParams.h"
#include "engines/blocks/CemLadderFilter.h"
#include "engines/blocks/ChannelZoneFilter.h"
#include "engines/blocks/CircuitVcfModel.h"
#include "engines/blocks/DualOtaFilter.h"
#include "engines/blocks/Mf6ScfFilter.h"
#include "engines/blocks/SixPoleLowpass.h"
#include "engines/blocks/TvfFixedPointSvf.h"
#include "engines/blocks/YmFixedPointBiquad.h"

#include <cstdint>

namespace quillmarsh::tz48
{

/** Every analog output stage of the emulated machines, one instance each, with the profile's
    output filter kind choosing the one a sample goes through. It also carries the two digital
    filter chips that the converter kernels run ahead of the DAC, so one reset clears all the
    filter state of an engine. Only the selected model advances; the others keep their state. */
class OutputFilterBank
{
public:
    OutputFilterBank() noexcept;

    /** Sets the working rate (floored at 8000 Hz) and the channel-zone spread seed, prepares every
        model at that rate and clears all state. */
    void prepare (double sampleRate, uint64_t seed) noexcept;

    /** Clears every model's state and both digital chips' accumulators. */
    void reset() noexcept;

    /** One working-rate sample through the profile's output filter; with bypPost set the sample
        passes unchanged and no state moves. */
    double process (double x, const ConverterProfile& profile, const EngineParams& params) noexcept;

    /** A sample on its way through the bank in parts (see `startSample`). */
    struct PendingSample
    {
        ChannelZoneFilter::PendingSample zone;
        double value;
        bool viaZone;
        bool viaCircuit; ///< the circuit model's solve, whose state the bank keeps (one sample at a time)
    };

    /** `process` taken apart: `startSample` takes the sample; on the channel-zone ladder and the
        circuit model, `stepSample` runs one more step of its solve, and `finishSample` completes
        it (the other models finish at the start). The result is exactly what `process` would have
        returned. Nothing else may use the bank's models between the start and the finish of a
        sample. */
    void startSample (PendingSample& pending, double x, const ConverterProfile& profile, const EngineParams& params) noexcept;
    void stepSample (PendingSample& pending) noexcept
    {
        if (pending.viaZone)
            channelZone.stepSample (pending.zone);
        else if (pending.viaCircuit)
            circuit.stepSample (circuitPending);
    }
    double finishSample (PendingSample& pending) noexcept
    {
        if (pending.viaCircuit)
            return finishCircuit (pending);
        return pending.viaZone ? channelZone.finishSample (pending.zone) : pending.value;
    }

    /** The resonant biquad chip run by the kernels for filter kind 6. */
    YmFixedPointBiquad& ymBiquad() noexcept { return ymChip; }

    /** The state-variable filter chip run by the kernels for filter kind 7. */
    TvfFixedPointSvf& tvfSvf() noexcept { return tvfChip; }

    /** The working rate. */
    double sampleRate() const noexcept { return rate; }

private:
    double runSelected (PendingSample& pending, double x, const ConverterProfile& profile, const EngineParams& params) noexcept;
    double startCircuit (PendingSample& pending, double x, double cutoffHz, double resonance, double convTol, bool variant) noexcept;
    double finishCircuit (PendingSample& pending) noexcept;

    double rate = 192000.0;
    ChannelZoneFilter channelZone;
    CircuitVcfModel circuit;
    CircuitVcfModel::PendingSample circuitPending {}; ///< the circuit model's sample between its start and finish
    Mf6ScfFilter mf6;
    SixPoleLowpass sixPole;
    CemLadderFilter cemLadder;
    DualOtaFilter dualOta;
    YmFixedPointBiquad ymChip;
    TvfFixedPointSvf tvfChip;
    double circuitGain = 1.0; // small-signal gain of the circuit path, divided out of its output
};

} // namespace quillmarsh::tz48
