#include "engines/blocks/OutputFilterBank.h"

#include "engines/ITz48Engine.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48
{

namespace
{
    // The circuit path runs its VCA from a fixed control voltage and no modulation.
    constexpr double circuitControlVolts = 5.56;
    constexpr double circuitVcaThreshold = 0.615;

    // The analog anti-imaging stage behind the digital chips sits near the top of the band.
    constexpr double antiImagingCeilingHz = 18500.0;

    // The ladder of the channel zones runs at room temperature with unity drive and gain.
    constexpr double roomTemperatureK = 300.15;
} // namespace

OutputFilterBank::OutputFilterBank() noexcept
{
    // Input gain, the summing node's input-to-feedback ratio, the VCA divider and the VCA's
    // current gain into its load at the fixed control voltage: the path's pass-band gain.
    const auto& c = circuit.getConstants();
    const double controlCurrent = (circuitControlVolts - circuitVcaThreshold) / (c[24] + c[25]);
    circuitGain = controlCurrent * c[36] * (c[5] / c[3] * c[41]) * c[26] * c[38];
}

void OutputFilterBank::prepare (double sampleRate, uint64_t seed) noexcept
{
    rate = flooredRate (sampleRate);
    channelZone.prepare (rate, seed);
    mf6.prepare (rate);
    sixPole.prepare (rate);
    cemLadder.prepare (rate);
    dualOta.prepare (rate);
    reset();
}

void OutputFilterBank::reset() noexcept
{
    channelZone.reset();
    circuit.reset();
    mf6.reset();
    sixPole.reset();
    cemLadder.reset();
    dualOta.reset();
    ymChip.reset();
    tvfChip.reset();
}

double OutputFilterBank::startCircuit (PendingSample& pending, double x, double cutoffHz, double resonance, double convTol,
                                       bool variant) noexcept
{
    if (! std::isfinite (x))
    {
        circuit.reset();
        return 0.0;
    }

    // The bank's settings for the model hold from the start of the sample to its finish.
    const double input = circuit.getConstants()[38] * std::clamp (x, -4.0, 4.0);
    circuit.setTolerance (std::clamp (convTol * 0.4, 0.0, 1.0));
    circuit.setVariant (variant);
    circuit.setCvEnabled (true);
    circuit.startSample (circuitPending, input, cutoffHz, resonance, rate, 0.0, circuitControlVolts);
    pending.viaCircuit = true;
    return 0.0;
}

double OutputFilterBank::finishCircuit (PendingSample& pending) noexcept
{
    pending.viaCircuit = false;
    const double u = circuit.finishSample (circuitPending);
    return std::clamp (u / circuitGain, -4.5, 4.5);
}

double OutputFilterBank::process (double x, const ConverterProfile& profile, const EngineParams& params) noexcept
{
    PendingSample pending;
    startSample (pending, x, profile, params);
    return finishSample (pending);
}

void OutputFilterBank::startSample (PendingSample& pending, double x, const ConverterProfile& profile,
                                    const EngineParams& params) noexcept
{
    pending.viaZone = false;
    pending.viaCircuit = false;
    pending.value = runSelected (pending, x, profile, params);
}

double OutputFilterBank::runSelected (PendingSample& pending, double x, const ConverterProfile& profile,
                                      const EngineParams& params) noexcept
{
    // The pass-through paths hold no state; a non-finite sample still must not reach the output.
    if (params.bypPost != 0)
        return std::isfinite (x) ? x : 0.0;

    const double cutoff = params.cutoff > 15.0 ? params.cutoff : profile.outputCornerHz;
    const double resonance = params.res;

    switch (profile.filterKind)
    {
        case 0:
            if (profile.index == 5)
                return startCircuit (pending, x, cutoff, resonance, params.convTol, params.twoPole != 0);
            if (profile.index == 6)
                return startCircuit (pending, x, cutoff, resonance, params.convTol, false);
            channelZone.startSample (pending.zone, x, cutoff, resonance, 1.0, params.convTol * 0.4, params.chanMode, 1.0,
                                     roomTemperatureK);
            pending.viaZone = true;
            return 0.0;

        case 1: return mf6.process (x, cutoff, params.convTol, params.mf6Ratio);
        case 2: return sixPole.process (x, cutoff);
        case 3: return cemLadder.process (x, cutoff, resonance, 1.0, params.s440 != 0, 1.0);
        case 4: return cemLadder.process (x, cutoff, resonance, 1.0, true, 1.0);
        case 5: return dualOta.process (x, cutoff, resonance, 1.0, params.twoPole != 0, 1.0);

        // The cutoff and resonance act on the digital chip earlier on the path; here only the
        // fixed analog anti-imaging filter remains.
        case 6:
        case 7: return sixPole.process (x, std::min (0.46 * rate, antiImagingCeilingHz));

        default: return std::isfinite (x) ? x : 0.0;
    }
}

} // namespace quillmarsh::tz48
