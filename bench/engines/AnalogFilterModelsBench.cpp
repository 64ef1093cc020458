/*
 * Times one sample of each of four analog filter models per benchmark iteration at 176.4 kHz. Each
 * benchmark prepares its filter at benchRate, builds its own Tone and passes a fixed corner, with
 * a resonance or corner taken from the benchmark argument where one is given. DoNotOptimize keeps
 * each output alive, so the compiler cannot drop the filter call.
 */
#include "engines/blocks/CemLadderFilter.h"
#include "engines/blocks/DualOtaFilter.h"
#include "engines/blocks/Mf6ScfFilter.h"
#include "engines/blocks/SixPoleLowpass.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>

using namespace quillmarsh::tz48;

namespace
{
constexpr double benchRate = 176400.0;

/** A loud test tone from a precomputed cycle, so the nonlinear solvers do real work and the
    benchmark times the filter rather than the sine. */
struct Tone
{
    std::array<double, 1024> cycle {};
    uint32_t index = 0;

    Tone()
    {
        // The table holds exactly five sine periods, so wrapping from entry 1023 back to 0
        // continues the wave without a jump.
        for (size_t i = 0; i < cycle.size(); ++i)
            cycle[i] = 0.8 * std::sin (6.283185307179586 * 5.0 * static_cast<double> (i) / 1024.0);
    }

    // The mask keeps the read inside the 1024 entries; when the uint32_t index overflows, it wraps
    // to 0, which is a multiple of 1024, so the tone stays continuous.
    double next() noexcept { return cycle[index++ & 1023u]; }
};
} // namespace

static void BM_SixPoleLowpass (benchmark::State& state)
{
    SixPoleLowpass f;
    f.prepare (benchRate);
    Tone tone;
    for (auto _ : state)
        benchmark::DoNotOptimize (f.process (tone.next(), 13500.0));
}

static void BM_Mf6ScfFilter (benchmark::State& state)
{
    // range(0): corner in Hz; 9500 runs the continuous model, 3000 both, 1000 the clocked one.
    Mf6ScfFilter f;
    f.prepare (benchRate);
    Tone tone;
    const auto corner = static_cast<double> (state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (f.process (tone.next(), corner, 1.0, 50.0));
}

static void BM_CemLadderFilter (benchmark::State& state)
{
    CemLadderFilter f;
    f.prepare (benchRate);
    Tone tone;
    // The argument is in hundredths: Arg 80 gives 0.8 and Arg 0 gives none.
    const double resonance = static_cast<double> (state.range (0)) / 100.0;
    for (auto _ : state)
        benchmark::DoNotOptimize (f.process (tone.next(), 11500.0, resonance, 1.0, false, 1.0));
}

static void BM_DualOtaFilter (benchmark::State& state)
{
    DualOtaFilter f;
    f.prepare (benchRate);
    Tone tone;
    const double resonance = static_cast<double> (state.range (0)) / 100.0;
    for (auto _ : state)
        benchmark::DoNotOptimize (f.process (tone.next(), 12000.0, resonance, 1.0, false, 1.0));
}

BENCHMARK (BM_SixPoleLowpass);
BENCHMARK (BM_Mf6ScfFilter)->Arg (9500)->Arg (3000)->Arg (1000);
BENCHMARK (BM_CemLadderFilter)->Arg (0)->Arg (80);
BENCHMARK (BM_DualOtaFilter)->Arg (0)->Arg (80);
