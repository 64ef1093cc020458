// The channel-zone ladder alone at an oversampled rate of 192 kHz, the earlier solve (the tests'
// reference) and the product's side by side, at the stock resonance, at 0.64 and at 1.

#include "engines/blocks/ChannelZoneFilter.h"

#include "engines/reference/ChannelZoneFilterReference.h"
#include "engines/reference/EquivalenceSignals.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
using namespace quillmarsh::tz48;

constexpr double workingRate = 192000.0;

template <typename Filter>
void runLadder (benchmark::State& state)
{
    const double resonance = static_cast<double> (state.range (0)) / 100.0;
    const auto input = tz48equivalence::makeSignal (tz48equivalence::Signal::sine, 48000.0, 4096);
    auto filter = std::make_unique<Filter>();
    filter->prepare (workingRate, 0x7D4E0059ull);
    double sum = 0.0;
    for (auto _ : state)
    {
        for (const double x : input)
            sum += filter->process (0.9 * x, 8800.0, resonance, 1.0, 0.4, 0, 1.0, 300.15);
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (input.size()));
}

void ChannelZoneLadder_Reference (benchmark::State& state) { runLadder<reference::ChannelZoneFilter> (state); }
void ChannelZoneLadder_Product (benchmark::State& state) { runLadder<ChannelZoneFilter> (state); }

BENCHMARK (ChannelZoneLadder_Reference)->ArgName ("res%")->Arg (8)->Arg (64)->Arg (100);
BENCHMARK (ChannelZoneLadder_Product)->ArgName ("res%")->Arg (8)->Arg (64)->Arg (100);
} // namespace
