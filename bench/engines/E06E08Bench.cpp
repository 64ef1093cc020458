#include "engines/E06_Oversampled16xEngine.h"
#include "engines/E07_BehavioralStripEngine.h"
#include "engines/E08_StaticInlLutEngine.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
using namespace quillmarsh::tz48;

constexpr double hostRate = 48000.0;
constexpr int blockLength = 2400; // 50 ms of audio per iteration

/** Settings of one measurement: the profile's defaults (scenario 0), or every costly option at
    once with the cutoff moved every 16 samples as modulation does (scenario 1). */
EngineParams scenarioParams (uint8_t hw, int scenario, int modulationStep)
{
    EngineParams p;
    p.hw = hw;
    if (scenario == 1)
    {
        p.pitchSt = -7.0;
        p.hot45 = 1;
        p.res = 1.0;
        p.jitter = 5.0;
        p.noise = 2.0;
        p.driveDb = 12.0;
        p.cutoff = 4000.0 + 50.0 * (modulationStep & 63);
    }
    return p;
}

/** Real-time factor at 48 kHz mono, profile and scenario from the arguments: the RTF counter is
    seconds of processing per second of audio. */
template <typename Engine>
void strictRealTimeFactor (benchmark::State& state)
{
    const auto hw = static_cast<uint8_t> (state.range (0));
    const int scenario = static_cast<int> (state.range (1));

    auto engine = std::make_unique<Engine>();
    engine->setParams (scenarioParams (hw, scenario, 0));
    engine->prepare (hostRate, blockLength);

    std::array<double, blockLength> input {};
    for (int n = 0; n < blockLength; ++n)
        input[static_cast<size_t> (n)] = 0.8 * std::sin (0.13 * n) + 0.15 * std::sin (1.9 * n);

    int step = 0;
    for (auto _ : state)
    {
        for (int n = 0; n < blockLength; ++n)
        {
            if (scenario == 1 && (n & 15) == 0)
                engine->setParams (scenarioParams (hw, scenario, ++step));
            benchmark::DoNotOptimize (engine->processSample (input[static_cast<size_t> (n)]));
        }
    }

    const double audioSeconds = static_cast<double> (state.iterations()) * blockLength / hostRate;
    state.counters["RTF"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed (state.iterations() * blockLength);
}

BENCHMARK_TEMPLATE (strictRealTimeFactor, engines::E06_Oversampled16xEngine)
    ->ArgNames ({ "hw", "scenario" })
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, numConverterProfiles - 1, 1), { 0, 1 } });
BENCHMARK_TEMPLATE (strictRealTimeFactor, engines::E07_BehavioralStripEngine)
    ->ArgNames ({ "hw", "scenario" })
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, numConverterProfiles - 1, 1), { 0, 1 } });
BENCHMARK_TEMPLATE (strictRealTimeFactor, engines::E08_StaticInlLutEngine)
    ->ArgNames ({ "hw", "scenario" })
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, numConverterProfiles - 1, 1), { 0, 1 } });

/** Cost of the restart that a non-finite sample causes after audio has run (the sample memory is
    written, so the reset clears it): one iteration is one finite sample followed by one NaN. */
template <typename Engine>
void restartAfterNonFinite (benchmark::State& state)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare (hostRate, blockLength);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (engine->processSample (0.25));
        benchmark::DoNotOptimize (engine->processSample (nan));
    }
}

BENCHMARK_TEMPLATE (restartAfterNonFinite, engines::E06_Oversampled16xEngine);
BENCHMARK_TEMPLATE (restartAfterNonFinite, engines::E07_BehavioralStripEngine);
BENCHMARK_TEMPLATE (restartAfterNonFinite, engines::E08_StaticInlLutEngine);

} // namespace
