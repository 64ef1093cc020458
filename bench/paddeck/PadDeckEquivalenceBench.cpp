// The pad deck with all eight pads sounding through its converter model at 48 kHz, built on the
// earlier block algorithms (the tests' reference build) and as the product, side by side; with
// its modulator, envelope filter and decay grit pushing settings every 16 samples.
// xRealTime is seconds of audio per second of processing.

#include "engines/reference/EquivalenceCompare.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace tz48equivalence;
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

void run (benchmark::State& state, bool reference)
{
    Settings s;
    if (state.range (0) != 0)
    {
        s.modDepth = 0.5;
        s.decayGrit = 0.6;
        s.envFilterSt = 18.0;
    }
    auto deck = reference ? makeReferenceDeck (rate, s) : makeProductDeck (rate, s);
    std::vector<float> l (blockSize), r (blockSize);
    for (auto _ : state)
    {
        deck->render (l.data(), r.data(), blockSize);
        benchmark::DoNotOptimize (l.data());
    }
    state.counters["xRealTime"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize / rate,
                                                      benchmark::Counter::kIsRate);
}

void PadDeckEightVoices_Reference (benchmark::State& state) { run (state, true); }
void PadDeckEightVoices_Product (benchmark::State& state) { run (state, false); }
BENCHMARK (PadDeckEightVoices_Reference)->ArgName ("modulated")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (PadDeckEightVoices_Product)->ArgName ("modulated")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace
