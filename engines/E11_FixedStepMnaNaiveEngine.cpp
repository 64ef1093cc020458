#include "engines/E11_FixedStepMnaNaiveEngine.h"

#include "engines/blocks/ConverterWord.h"
#include "engines/blocks/DacWordLevel.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48::engines
{

namespace
{
    constexpr uint64_t playbackClockSeedKey = 0xE110;

    // The converter's input range: one step of the 16-bit scale short of +1.
    constexpr double inputTop = 0.999969;

    // A DAC word drives the summing node with 5 V full scale through R0; the output node is read
    // back on the same scale.
    constexpr double voltsFullScale = 5.0;
    constexpr double levelPerVolt = 0.2;

    // The DAC's output capacitance at mid-scale load, and the spread of the per-word load around it.
    constexpr double nominalLoadPf = 111.0;
    constexpr double faradsPerPf = 1.0e-12;
    constexpr double resetCapacitance = 1.11e-10;

    // The op-amp's current scale follows the stock slew rate, 12 V/us being unity.
    constexpr double unitSlewVPerUs = 12.0;
} // namespace

E11_FixedStepMnaNaiveEngine::E11_FixedStepMnaNaiveEngine() noexcept
{
    updateDerived();
}

void E11_FixedStepMnaNaiveEngine::prepare (double sampleRate, int)
{
    oversampler.prepare (sampleRate);
    const double osRate = oversampler.rateHz();
    const double workingRate = std::max (osRate, minimumWorkingRate);

    inputStage.prepare (workingRate);
    adcClock.prepare (osRate, params.unitSeed);
    dacClock.prepare (osRate, params.unitSeed ^ playbackClockSeedKey);

    // The ladder comes back at stock tolerance; the next settings push applies the unit's own.
    ladder.prepare (workingRate, params.unitSeed);
    outputFilters.prepare (osRate, params.unitSeed);

    updateDerived();
    reset();
}

void E11_FixedStepMnaNaiveEngine::reset()
{
    oversampler.reset();
    inputStage.reset();

    const bool reseed = params.detLock != 0;
    adcClock.reset (reseed);
    dacClock.reset (reseed);

    encoderState = 0.0;
    memory.clear();
    ladder.reset();
    outputFilters.reset();

    nodes = {};
    dacCurrent = 0.0;
    dacCapacitance = resetCapacitance;
    circuitFailed = false;
}

void E11_FixedStepMnaNaiveEngine::setParams (const EngineParams& newParams)
{
    params = sanitiseEngineParams (newParams);
    ladder.rebuild (params.convTol, 12.0, 0.0);
    updateDerived();
}

void E11_FixedStepMnaNaiveEngine::updateDerived() noexcept
{
    profile = &profileFor (params.hw);
    components = &componentsFor (params.hw);

    if (params.hw != lastHw || params.srOver != lastSrOver || params.pitchSt != lastPitchSt
        || params.hot45 != lastHot45)
    {
        lastHw = params.hw;
        lastSrOver = params.srOver;
        lastPitchSt = params.pitchSt;
        lastHot45 = params.hot45;
        clock = computePlaybackClock (*profile, params, -1.0);
    }

    samplePeriod = 1.0 / oversampler.rateHz();
    inputGain = inputDb.gainFor (params.driveDb);
    outputGain = outputDb.gainFor (params.outTrimDb);
    cutoffHz = params.cutoff > 15.0 ? params.cutoff : profile->outputCornerHz;

    // The reference always runs the machine's stock op-amp; the slew override is not modelled here.
    slewFactor = std::clamp (profile->opAmpSlew / unitSlewVPerUs, 0.08, 2.0);

    levelFromSampleValue = dacPlaysSampleValue (*profile);
    holdIsOutput = profile->crosstalk != 0;
}

double E11_FixedStepMnaNaiveEngine::processSample (double input) noexcept
{
    // A non-finite sample clears the whole unit; the next finite one starts from the reset state.
    if (! std::isfinite (input))
    {
        reset();
        return 0.0;
    }

    const double y = oversampler.process (input, [this] (double x) noexcept { return processKernel (x); }) * outputGain;

    // A circuit solve that broke down, or anything else not finite, must not stay in the states.
    if (circuitFailed || ! std::isfinite (y))
    {
        reset();
        return 0.0;
    }
    return y;
}

double E11_FixedStepMnaNaiveEngine::processKernel (double x) noexcept
{
    if (circuitFailed)
        return 0.0;

    const ConverterProfile& prof = *profile;
    const CircuitComponents& comp = *components;

    x = inputStage.process (x, inputGain, prof.aaCornerHz * clock.ratio, prof.opAmpSlew, params.bypAaf != 0);

    // Ideal conversion on a clean clock; every tick in the sample stores the same conversion.
    ClockTick ticks[ConverterClock::maxTicks];
    const int n = adcClock.advance (clock.baseRate, 0.0, ticks, false);
    if (n > 0)
    {
        const double v = clampFinite (x, -1.0, inputTop, 0.0);
        const auto code = static_cast<uint16_t> (std::clamp (std::floor ((v + 1.0) * 2048.0 + 0.5), 0.0, 4095.0));
        const auto sample16 = static_cast<int32_t> (std::floor (v * 32768.0 + 0.5));
        for (int i = 0; i < n; ++i)
            memory.write (encodeConverterWord (encoderState, prof.encoderKind, code, sample16));
    }

    // Each playback tick sets the DAC's current and its word's output capacitance.
    const int m = dacClock.advance (clock.clockRate, 0.0, ticks, false);
    for (int i = 0; i < m; ++i)
    {
        const SampleWord w = memory.read (prof.clockMode, static_cast<uint32_t> (clock.step), params.hot45 != 0);
        const double level = dacLevelForWord (w, levelFromSampleValue, ladder, outputFilters, prof, params, cutoffHz, clock.clockRate);
        dacCurrent = level * voltsFullScale / comp[0];
        dacCapacitance = ((static_cast<double> (ladder.loadPf[w.word & 0xFFFu]) - nominalLoadPf) * comp[10] + nominalLoadPf) * faradsPerPf;
    }

    // One backward-Euler step over the whole sample, switch closed: the ticks take effect at its end.
    const CircuitStep step = solveCircuitStep (nodes, nodes, samplePeriod, dacCurrent, dacCapacitance, true, slewFactor, comp);
    if (! step.finite)
    {
        circuitFailed = true;
        return 0.0;
    }
    nodes = step.nodes;

    const double out = holdIsOutput ? nodes.vHold : nodes.vOut;
    return outputFilters.process (out * levelPerVolt, prof, params);
}

} // namespace quillmarsh::tz48::engines
