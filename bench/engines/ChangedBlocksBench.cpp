// The blocks made faster, the earlier code (the tests' reference) and the product's side by side:
// the SAR conversion, the DAC table's settings push with its word reads, the input stage and the
// band-limited kernel's addition into the transition ring.

#include "engines/blocks/BandLimitedTables.h"
#include "engines/blocks/InputStage.h"
#include "engines/blocks/LadderDacTable.h"
#include "engines/blocks/SarConverter.h"

#include "engines/reference/EquivalenceSignals.h"
#include "engines/reference/InputStageReference.h"
#include "engines/reference/LadderDacTableReference.h"
#include "engines/reference/PolyphaseKernelReference.h"
#include "engines/reference/SarConverterReference.h"

#include <benchmark/benchmark.h>

#include <array>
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
// The deck's eight front ends at their 192 kHz working rate, one sample of each in turn as the
// deck runs them: driven sines through the saturator, slew limit and anti-alias low-pass.
template <typename Stage>
void inputStage (benchmark::State& state)
{
    const auto input = tz48equivalence::makeSignal (tz48equivalence::Signal::sine, 192000.0, 4096);
    std::array<Stage, 8> stages;
    for (auto& s : stages)
        s.prepare (192000.0);
    double sum = 0.0;
    for (auto _ : state)
    {
        for (const double x : input)
            for (size_t k = 0; k < stages.size(); ++k)
                sum += stages[k].process (x * (1.0 - 0.1 * static_cast<double> (k)), 1.4, 11800.0, 12.0, false);
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * 4096 * 8);
}
void InputStage_Reference (benchmark::State& state) { inputStage<reference::InputStage> (state); }
void InputStage_Product (benchmark::State& state) { inputStage<InputStage> (state); }
BENCHMARK (InputStage_Reference);
BENCHMARK (InputStage_Product);

// A DAC transition's kernel added at every ring position and a spread of phases.
template <typename Add>
void polyphaseKernel (benchmark::State& state, Add&& add)
{
    TransitionRing ring {};
    uint32_t position = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 256; ++i)
        {
            add (ring, position, static_cast<double> (i) / 256.0, 0.25, blepResidual);
            position += 3;
        }
        benchmark::DoNotOptimize (ring.data());
        ring.fill (0.0);
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * 256);
}
void PolyphaseKernel_Reference (benchmark::State& state) { polyphaseKernel (state, reference::addPolyphaseKernel); }
void PolyphaseKernel_Product (benchmark::State& state) { polyphaseKernel (state, addPolyphaseKernel); }
BENCHMARK (PolyphaseKernel_Reference);
BENCHMARK (PolyphaseKernel_Product);
} // namespace
