#include "engines/blocks/LadderDacTable.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using quillmarsh::tz48::LadderDacTable;

// A rebuild whose tolerance moves: mismatch, ladder solution, load and settling tables, levels.
void LadderDacTableFullRebuild (benchmark::State& state)
{
    auto table = std::make_unique<LadderDacTable>();
    table->prepare (192000.0, 0x7D4E0059ull);
    uint32_t n = 0;
    for (auto _ : state)
    {
        table->rebuild ((n & 1) ? 1.0 + 1.0e-6 : 1.0, (n & 2) ? 11.5 : 12.0, 0.0);
        benchmark::DoNotOptimize (table->weight.data());
        ++n;
    }
}
BENCHMARK (LadderDacTableFullRebuild);

// The modulation push: bit depth and trim move, the tolerance stays.
void LadderDacTableBitsUpdate (benchmark::State& state)
{
    auto table = std::make_unique<LadderDacTable>();
    table->prepare (192000.0, 0x7D4E0059ull);
    uint32_t n = 0;
    for (auto _ : state)
    {
        table->rebuild (1.0, (n & 1) ? 11.5 : 12.0, (n & 2) ? 0.5 : 0.0);
        benchmark::DoNotOptimize (table->weight.data());
        ++n;
    }
}
BENCHMARK (LadderDacTableBitsUpdate);

// The per-sample settling that runs between rebuilds.
void LadderDacTableSettle (benchmark::State& state)
{
    auto table = std::make_unique<LadderDacTable>();
    table->prepare (192000.0, 0x7D4E0059ull);
    uint32_t n = 0;
    double y = 0.0;
    for (auto _ : state)
    {
        const auto word = static_cast<uint16_t> ((n * 2654435761u) >> 20);
        y = table->settle (table->levelOf (word), word, 1.0);
        benchmark::DoNotOptimize (y);
        ++n;
    }
}
BENCHMARK (LadderDacTableSettle);
} // namespace
