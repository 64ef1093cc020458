/*
 * Times one DAC transition per sample. insertDacTransition adds into ring, the level ring records
 * the held level, and each output sums a delayed level with the ring's current slot, which is then
 * cleared for reuse. Two cases are timed: a near-instant step and a slow ramp with a glitch.
 */
#include "engines/blocks/BandLimitedTables.h"

#include <benchmark/benchmark.h>

using namespace quillmarsh::tz48;

namespace
{
/** One DAC transition per sample plus the level-ring read, as the converter kernels run it. */
void runTransitions (benchmark::State& state, double slewPerSample, double glitchArea)
{
    TransitionRing ring {};
    TransitionRing levels {};
    uint32_t counter = 0;
    double level = 0.0;
    double fraction = 0.137;
    for (auto _ : state)
    {
        const double next = level > 0.0 ? -0.31 : 0.29;
        insertDacTransition (ring, counter, fraction, level, next, glitchArea, slewPerSample, 192000.0);
        level = next;
        levels[counter & transitionRingMask] = level;
        // Reads the level nine positions back; unsigned wrap of counter - 9 plus the mask keep it
        // in range.
        const double y = levels[(counter - 9) & transitionRingMask] + ring[counter & transitionRingMask];
        ring[counter & transitionRingMask] = 0.0;
        ++counter;
        // Steps the fraction by 0.377 modulo 1: 0.137, 0.514, 0.891, then 0.268.
        fraction = fraction + 0.377 >= 1.0 ? fraction - 0.623 : fraction + 0.377;
        benchmark::DoNotOptimize (y);
    }
}
} // namespace

static void BM_DacTransitionStep (benchmark::State& state) { runTransitions (state, 100.0, 0.0); }
static void BM_DacTransitionRampAndGlitch (benchmark::State& state) { runTransitions (state, 0.1, 1.0e-9); }

BENCHMARK (BM_DacTransitionStep);
BENCHMARK (BM_DacTransitionRampAndGlitch);
