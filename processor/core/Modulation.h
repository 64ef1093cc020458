#pragma once

#include "engines/EngineParams.h"

#include <cstdint>

namespace quillmarsh::tz48
{

/** Seed of the modulators' sample-and-hold draws. */
inline constexpr uint64_t modulatorSeed = 0x5111c0de7788ull;

/** Samples between two pushes of modulated settings into the running engines. */
inline constexpr uint32_t modulationInterval = 16;

/** One low-frequency modulator. */
struct ModulatorState
{
    double phase = 0.0;              // position in the cycle, 0..1
    double heldValue = 0.0;          // current sample-and-hold value, -1..1
    uint64_t rngState = modulatorSeed; // SplitMix64 state of the held draws
};

/** One settings block moved by the shaped envelope (0..1), the smoothed gate (0..1) and a modulator
    value (-1..1): the output corner, the switched-capacitor ratio, fold and bit depth under the
    modulator, and the decay-to-grit term. Fields the block does not modulate are copied unchanged. */
EngineParams modulatedParams (const EngineParams& in, double env, double gate, double mod) noexcept;

/** Advances a modulator by one update interval and returns its value.
    Waves: 0 sine, 1 triangle, 2 free sample-and-hold, 3 sample-and-hold locked to a beat division. */
double advanceModulator (ModulatorState& state, double rateHz, int wave, double bpm, double sampleRate) noexcept;

} // namespace quillmarsh::tz48
