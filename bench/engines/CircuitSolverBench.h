#pragma once

// Benchmarks of the output circuits' solvers, written once and compiled twice: against the product
// (CircuitSolverBench.cpp) and against the previous solvers (CircuitSolverReferenceBench.cpp, with
// tz48 renamed to tz48_reference). Both sets are registered side by side from the product's file.

#include <benchmark/benchmark.h>

namespace quillmarsh::tz48::circuitbench
{
/** The OTA filter model alone at 192 kHz (a 48 kHz host oversampled four times); args: resonance
    in hundredths, input drive (1 the bank's full scale, 4 its overdrive). */
void circuitVcfSample (benchmark::State& state);

/** The output circuit's implicit step along a stepped waveform at 48 kHz x 8; arg: slew factor in tenths. */
void circuitStep (benchmark::State& state);

/** One engine, mono 48 kHz, a profile's default settings; args: type, profile, input (0 tone, 1 noise). */
void engineThroughput (benchmark::State& state);
} // namespace quillmarsh::tz48::circuitbench

namespace quillmarsh::tz48_reference::circuitbench
{
void circuitVcfSample (benchmark::State& state);
void circuitStep (benchmark::State& state);
void engineThroughput (benchmark::State& state);
} // namespace quillmarsh::tz48_reference::circuitbench
