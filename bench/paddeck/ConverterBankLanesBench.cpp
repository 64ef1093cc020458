// The deck's converter bank alone with all eight voices sounding at 48 kHz: its voices' front
// ends, converters, ladder pair and half-band stages stepped in the widest vector lanes the
// processor has (all eight in one register with AVX-512), in four-lane AVX2 registers and in the
// portable lanes, side by side. All give the same samples.
// xRealTime is seconds of audio per second of processing.

#include "paddeck/Tz48Tdm8ConverterBank.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using namespace quillmarsh::tz48;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

void runBank (benchmark::State& state, bool vectorLanes, bool wide = true)
{
    auto bank = std::make_unique<Tz48Tdm8ConverterBank>();
    bank->prepare (rate, defaultUnitSeed);
    bank->setParams (EngineParams {});
    bank->setVectorLanes (vectorLanes, wide);
    if (vectorLanes && ! bank->usesVectorLanes())
    {
        state.SkipWithError ("this processor has no AVX2");
        return;
    }

    // Eight decaying tones with a noisy attack, one per voice.
    std::vector<double> input (static_cast<size_t> (blockSize) * 8);
    for (int n = 0; n < blockSize; ++n)
        for (int k = 0; k < 8; ++k)
        {
            const double t = static_cast<double> (n) / rate;
            const double tone = std::sin (2.0 * std::numbers::pi * (90.0 + 70.0 * k) * t);
            const double hiss = static_cast<double> ((n * 2654435761u + 977u * k) % 1000) / 1000.0 - 0.5;
            input[static_cast<size_t> (n * 8 + k)] = 0.8 * std::exp (-t * 12.0) * (tone + (n < 64 ? hiss : 0.0));
        }

    double sum = 0.0;
    for (auto _ : state)
    {
        for (int n = 0; n < blockSize; ++n)
            sum += bank->processVoices (input.data() + n * 8).left;
        benchmark::DoNotOptimize (sum);
    }
    state.counters["xRealTime"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize / rate,
                                                      benchmark::Counter::kIsRate);
}

void ConverterBankEightVoices_VectorLanes (benchmark::State& state) { runBank (state, true); }
void ConverterBankEightVoices_FourLanes (benchmark::State& state) { runBank (state, true, false); }
void ConverterBankEightVoices_PortableLanes (benchmark::State& state) { runBank (state, false); }
BENCHMARK (ConverterBankEightVoices_VectorLanes)->Unit (benchmark::kMillisecond);
BENCHMARK (ConverterBankEightVoices_FourLanes)->Unit (benchmark::kMillisecond);
BENCHMARK (ConverterBankEightVoices_PortableLanes)->Unit (benchmark::kMillisecond);
} // namespace
