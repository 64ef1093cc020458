/*
 * Defines the three circuit benchmarks, each running its model sample by sample over one
 * 512-sample block per iteration and reporting 512 items per iteration. The OTA filter model and
 * the output circuit's step are driven directly. engineThroughput goes through createEngine with a
 * profile's default settings and also reports a real-time rate.
 */
#pragma once

// Definitions of CircuitSolverBench.h; include in exactly one translation unit per namespace.

#include "CircuitSolverBench.h"
#include "engines/EngineFactory.h"
#include "engines/EngineParams.h"
#include "engines/blocks/ConverterOutputCircuit.h"
#ifndef TZ48_PREVIOUS_CIRCUIT_SOLVERS
#include "engines/blocks/CircuitVcfModel.h" // the reference build has included the previous model already
#endif
#include "engines/blocks/RandomStream.h"

#include <array>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48::circuitbench
{

namespace
{
    constexpr int blockSize = 512;

    /** A loud tone with a little noise, or full-scale noise. */
    std::array<double, blockSize> programme (double rate, bool noiseOnly)
    {
        std::array<double, blockSize> input {};
        // Reseeded with the same constant on every call, so every benchmark starts from the same
        // noise sequence.
        RandomStream noise;
        noise.seed (0xBE4C);
        for (int n = 0; n < blockSize; ++n)
            input[static_cast<size_t> (n)] = noiseOnly ? noise.nextBipolar()
                                                       : 0.7 * std::sin (2.0 * std::numbers::pi * 997.0 * n / rate) + 0.05 * noise.nextBipolar();
        return input;
    }
} // namespace

void circuitVcfSample (benchmark::State& state)
{
    constexpr double rate = 192000.0;
    CircuitVcfModel model;
    model.setCvEnabled (true);
    model.setTolerance (0.4);
    const double resonance = static_cast<double> (state.range (0)) / 100.0;
    // The argument multiplies the model's constant at index 38, so arg 4 drives four times harder
    // than arg 1.
    const double drive = static_cast<double> (state.range (1)) * model.getConstants()[38];
    const auto input = programme (rate, false);
    for (auto _ : state)
        for (const double x : input)
            benchmark::DoNotOptimize (model.process (drive * x, 5000.0, resonance, rate, 0.0, 5.56));
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * blockSize);
}

void circuitStep (benchmark::State& state)
{
    const auto& comp = componentSets[6];
    const double h = 1.0 / (48000.0 * 8.0);
    const double slew = static_cast<double> (state.range (0)) / 10.0;
    const auto input = programme (48000.0, false);
    CircuitNodes nodes;
    for (auto _ : state)
        for (size_t n = 0; n < input.size(); ++n)
        {
            // Holds the sample at the start of each group of eight, giving a stepped waveform: n =
            // 13 reads input[8]. Rounding x * 2047 and dividing by 2048 snaps it to the
            // converter's steps.
            const double level = std::round (input[n - n % 8] * 2047.0) / 2048.0;
            const auto step = solveCircuitStep (nodes, nodes, h, 5.0 * level / comp[0], 1.11e-10, true, slew, comp);
            // The solved nodes become the next step's starting state; without this, every step
            // would start from the defaults.
            nodes = step.nodes;
            benchmark::DoNotOptimize (nodes);
        }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * blockSize);
}

void engineThroughput (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    EngineParams params;
    params.hw = static_cast<uint8_t> (state.range (1));
    auto engine = createEngine (static_cast<uint8_t> (state.range (0)));
    engine->setParams (params);
    engine->prepare (rate, blockSize);
    const auto input = programme (rate, state.range (2) != 0);
    for (auto _ : state)
        for (const double x : input)
        {
            // The crosstalk input is set to zero before each sample.
            engine->setCrosstalkInput (0.0);
            benchmark::DoNotOptimize (engine->processSample (x));
        }
    const double samples = static_cast<double> (state.iterations()) * blockSize;
    state.SetItemsProcessed (static_cast<int64_t> (samples));
    // kIsRate divides the seconds of audio processed by the elapsed time, so a value above 1 means
    // faster than real time.
    state.counters["rtf"] = benchmark::Counter (samples / rate, benchmark::Counter::kIsRate);
}

} // namespace quillmarsh::tz48::circuitbench
