#include "engines/EngineFactory.h"
#include "engines/blocks/RandomStream.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace
{

using namespace quillmarsh::tz48;

constexpr double benchRate = 48000.0;
constexpr int blockSize = 512;

// Short names of the engine types, in type order, for the report.
constexpr std::array<const char*, numEngineTypes> engineLabels { "E01", "E02", "E03", "E04", "E05", "E06", "E07", "E08",
                                                                 "E09", "E10", "E11", "E12", "QM01", "QM02", "QM03" };

// Every profile, so the worst case of each engine shows.
const std::vector<int64_t> benchProfiles { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };

/** A block of programme-like input: a loud tone with a little noise, so no engine idles on silence. */
std::array<double, blockSize> benchInput()
{
    std::array<double, blockSize> input {};
    RandomStream noise;
    noise.seed (0xBE4C);
    for (int n = 0; n < blockSize; ++n)
        input[static_cast<size_t> (n)] = 0.7 * std::sin (2.0 * std::numbers::pi * 997.0 * n / benchRate) + 0.05 * noise.nextBipolar();
    return input;
}

/** Host samples per second of one engine at 48 kHz, mono, on a profile's default settings.
    rtf is the real-time factor: how many 48 kHz channels one core could run. */
void engineThroughput (benchmark::State& state)
{
    const auto type = static_cast<uint8_t> (state.range (0));
    EngineParams params;
    params.hw = static_cast<uint8_t> (state.range (1));

    auto engine = createEngine (type);
    engine->setParams (params);
    engine->prepare (benchRate, blockSize);

    const auto input = benchInput();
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
    state.SetLabel (engineLabels[type < numEngineTypes ? type : 0]);
}

BENCHMARK (engineThroughput)
    ->ArgNames ({ "type", "hw" })
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, numEngineTypes - 1, 1), benchProfiles });

} // namespace
