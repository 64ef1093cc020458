#include "engines/E11_FixedStepMnaNaiveEngine.h"
#include "engines/QM02_Waferfen12Engine.h"
#include "engines/blocks/RandomStream.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

namespace
{

using namespace quillmarsh::tz48;

constexpr double benchRate = 48000.0;
constexpr int blockSize = 512;

/** Programme-like input: a loud tone with a little noise, so the circuit never rests for long. */
std::array<double, blockSize> toneInput()
{
    std::array<double, blockSize> input {};
    RandomStream noise;
    noise.seed (0xBE4C);
    for (int n = 0; n < blockSize; ++n)
        input[static_cast<size_t> (n)] = 0.7 * std::sin (2.0 * std::numbers::pi * 997.0 * n / benchRate) + 0.05 * noise.nextBipolar();
    return input;
}

/** Full-scale noise: every playback word jumps, the hardest case for the circuit. */
std::array<double, blockSize> noiseInput()
{
    std::array<double, blockSize> input {};
    RandomStream noise;
    noise.seed (0x5EED);
    for (auto& x : input)
        x = noise.nextBipolar();
    return input;
}

/** Host samples per second at 48 kHz, mono, on one profile's default settings; rtf is how many
    48 kHz channels one core could run. Argument 1 chooses the input: 0 tone, 1 noise, 2 silence. */
template <typename Engine>
void circuitEngineThroughput (benchmark::State& state)
{
    EngineParams params;
    params.hw = static_cast<uint8_t> (state.range (0));

    auto engine = std::make_unique<Engine>();
    engine->prepare (benchRate, blockSize);
    engine->setParams (params);

    std::array<double, blockSize> input {};
    if (state.range (1) == 0)
        input = toneInput();
    else if (state.range (1) == 1)
        input = noiseInput();

    for (auto _ : state)
    {
        for (const double x : input)
        {
            engine->setCrosstalkInput (0.0);
            benchmark::DoNotOptimize (engine->processSample (x));
        }
    }

    const double samples = static_cast<double> (state.iterations()) * blockSize;
    state.SetItemsProcessed (static_cast<int64_t> (samples));
    state.counters["rtf"] = benchmark::Counter (samples / benchRate, benchmark::Counter::kIsRate);
}

void qm02Throughput (benchmark::State& state)
{
    circuitEngineThroughput<engines::QM02_Waferfen12Engine> (state);
}

void e11Throughput (benchmark::State& state)
{
    circuitEngineThroughput<engines::E11_FixedStepMnaNaiveEngine> (state);
}

BENCHMARK (qm02Throughput)->ArgNames ({ "hw", "input" })->ArgsProduct ({ { 1, 6 }, { 0, 1, 2 } });
BENCHMARK (e11Throughput)->ArgNames ({ "hw", "input" })->ArgsProduct ({ benchmark::CreateDenseRange (0, 10, 1), { 0 } });

} // namespace
