#include "engines/QM01_Tickloom12Engine.h"
#include "engines/QM03_Overtonia12Engine.h"
#include "engines/blocks/RandomStream.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>

namespace
{
using namespace quillmarsh::tz48;

constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;

// The converter core pushes modulated settings once per this many samples.
constexpr int modulationInterval = 16;

// Two tones and a little noise: every converter word moves, as with programme material.
std::array<double, blockSize> makeProgramme()
{
    std::array<double, blockSize> signal {};
    RandomStream noise;
    noise.seed (0xBE7C4);
    for (int n = 0; n < blockSize; ++n)
    {
        const double t = n / hostRate;
        signal[static_cast<size_t> (n)] = 0.45 * std::sin (2.0 * std::numbers::pi * 187.5 * t)
                                          + 0.3 * std::sin (2.0 * std::numbers::pi * 1687.5 * t) + 0.05 * noise.nextBipolar();
    }
    return signal;
}

// One mono channel at 48 kHz on the profile given as the benchmark's argument. With modulation,
// every 16th sample brings a settings block whose bit depth has moved. The counter xRealTime is
// seconds of audio rendered per second of processing.
template <typename Engine>
void renderChannel (benchmark::State& state, bool modulateBitDepth)
{
    const auto programme = makeProgramme();
    auto engine = std::make_unique<Engine>();
    EngineParams params;
    params.hw = static_cast<uint8_t> (state.range (0));
    engine->prepare (hostRate, blockSize);
    engine->setParams (params);

    uint32_t pushes = 0;
    double sum = 0.0;
    for (auto _ : state)
    {
        for (int n = 0; n < blockSize; ++n)
        {
            if (modulateBitDepth && n % modulationInterval == 0)
            {
                params.phBits = 8.0 + 4.0 * static_cast<double> (pushes % 64) / 63.0;
                ++pushes;
                engine->setParams (params);
            }
            engine->setCrosstalkInput (0.0);
            sum += engine->processSample (programme[static_cast<size_t> (n)]);
        }
        benchmark::DoNotOptimize (sum);
    }

    const auto samples = static_cast<double> (state.iterations()) * blockSize;
    state.SetItemsProcessed (static_cast<int64_t> (samples));
    state.counters["xRealTime"] = benchmark::Counter (samples / hostRate, benchmark::Counter::kIsRate);
}

void QM01_Static (benchmark::State& state) { renderChannel<engines::QM01_Tickloom12Engine> (state, false); }
void QM03_Static (benchmark::State& state) { renderChannel<engines::QM03_Overtonia12Engine> (state, false); }
void QM01_BitDepthModulation (benchmark::State& state) { renderChannel<engines::QM01_Tickloom12Engine> (state, true); }
void QM03_BitDepthModulation (benchmark::State& state) { renderChannel<engines::QM03_Overtonia12Engine> (state, true); }

BENCHMARK (QM01_Static)->ArgName ("profile")->Arg (1)->Arg (6);
BENCHMARK (QM03_Static)->ArgName ("profile")->Arg (1)->Arg (6);
BENCHMARK (QM01_BitDepthModulation)->ArgName ("profile")->Arg (1)->Arg (6);
BENCHMARK (QM03_BitDepthModulation)->ArgName ("profile")->Arg (1)->Arg (6);

} // namespace
