// The blocks made faster, the earlier code (the tests' reference) and the product's side by side:
// the SAR conversion and the DAC table's settings push with its word reads.

#include "engines/blocks/LadderDacTable.h"
#include "engines/blocks/SarConverter.h"

#include "engines/reference/EquivalenceSignals.h"
#include "engines/reference/LadderDacTableReference.h"
#include "engines/reference/SarConverterReference.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace quillmarsh::tz48;

// Twelve bit trials per conversion of a full-scale sweep, with comparator noise as the engines run it.
template <typename Converter>
void convert (benchmark::State& state)
{
    const auto input = tz48equivalence::makeSignal (tz48equivalence::Signal::sine, 48000.0, 4096);
    auto sar = std::make_unique<Converter>();
    sar->prepare (192000.0, 0x7D4E0059ull);
    uint32_t sum = 0;
    for (auto _ : state)
    {
        for (const double x : input)
            sum += sar->convert (x, 1.0, 1.0);
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * 4096);
}
void SarConvert_Reference (benchmark::State& state) { convert<reference::SarConverter> (state); }
void SarConvert_Product (benchmark::State& state) { convert<SarConverter> (state); }
BENCHMARK (SarConvert_Reference);
BENCHMARK (SarConvert_Product);

// Sixteen samples of word reads with one settings push (bit depth and trim move) before them,
// as under modulation; Arg 0 leaves the settings alone (the static cost).
template <typename Table, typename Read>
void pushAndPlay (benchmark::State& state, Read&& read)
{
    auto table = std::make_unique<Table>();
    table->prepare (192000.0, 0x7D4E0059ull);
    const bool push = state.range (0) != 0;
    uint32_t n = 0;
    double sum = 0.0;
    for (auto _ : state)
    {
        if (push)
            table->rebuild (1.0, (n & 1) ? 11.5 : 12.0, (n & 2) ? 0.5 : 0.0);
        for (uint32_t i = 0; i < 16; ++i)
        {
            const auto word = static_cast<uint16_t> (((n * 16 + i) * 2654435761u) >> 20);
            sum += read (*table, word);
        }
        benchmark::DoNotOptimize (sum);
        ++n;
    }
}
void DacPushAndPlay16_Reference (benchmark::State& state)
{
    pushAndPlay<reference::LadderDacTable> (state, [] (const reference::LadderDacTable& t, uint16_t w) { return t.level[w]; });
}
void DacPushAndPlay16_Product (benchmark::State& state)
{
    pushAndPlay<LadderDacTable> (state, [] (const LadderDacTable& t, uint16_t w) { return t.levelOf (w); });
}
BENCHMARK (DacPushAndPlay16_Reference)->ArgName ("push")->Arg (0)->Arg (1);
BENCHMARK (DacPushAndPlay16_Product)->ArgName ("push")->Arg (0)->Arg (1);
} // namespace
