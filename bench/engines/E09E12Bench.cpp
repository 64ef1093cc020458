#include "engines/E09_IdealBlepZohEngine.h"
#include "engines/E10_CycleExactBusEngine.h"
#include "engines/E12_FixedPointRtlSimEngine.h"
#include "engines/blocks/RandomStream.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace quillmarsh::tz48;

constexpr double hostRate = 48000.0;
constexpr int blockLength = 4800; // 0.1 s of audio per iteration

/** A busy full-level programme: two tones and noise. */
std::vector<double> benchProgramme()
{
    RandomStream noise;
    noise.seed (0xBE7C4);
    std::vector<double> input (blockLength);
    for (int n = 0; n < blockLength; ++n)
        input[static_cast<size_t> (n)] = 0.6 * std::sin (0.0412 * n) + 0.25 * std::sin (0.731 * n) + 0.1 * noise.nextBipolar();
    return input;
}

/** Real-time factor of one engine at 48 kHz mono on the profile given by the benchmark argument:
    the RTF counter is seconds of processing per second of audio (the report prints it with a time
    suffix, so "RTF=7.1ms" reads as 0.0071). */
template <typename Engine>
void engineRealTimeFactor (benchmark::State& state)
{
    auto engine = std::make_unique<Engine>();
    EngineParams params;
    params.hw = static_cast<uint8_t> (state.range (0));
    engine->setParams (params);
    engine->prepare (hostRate, blockLength);

    const std::vector<double> input = benchProgramme();
    for (auto _ : state)
    {
        for (const double x : input)
            benchmark::DoNotOptimize (engine->processSample (x));
    }

    const double audioSeconds = static_cast<double> (state.iterations()) * blockLength / hostRate;
    state.counters["RTF"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed (state.iterations() * blockLength);
}

BENCHMARK_TEMPLATE (engineRealTimeFactor, engines::E09_IdealBlepZohEngine)->DenseRange (0, numConverterProfiles - 1);
BENCHMARK_TEMPLATE (engineRealTimeFactor, engines::E10_CycleExactBusEngine)->DenseRange (0, numConverterProfiles - 1);
BENCHMARK_TEMPLATE (engineRealTimeFactor, engines::E12_FixedPointRtlSimEngine)->DenseRange (0, numConverterProfiles - 1);

} // namespace
