#include "engines/blocks/ConverterOutputCircuit.h"
#include "engines/blocks/OutputFilterBank.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

namespace
{
using namespace quillmarsh::tz48;

struct BenchRoute
{
    const char* name;
    uint8_t hw;
    uint8_t kind;
};

// One route per output filter kind; kind 0 has three models (channel-zone ladder, the circuit
// model with two and four poles), kind 4 borrows profile 7's row, kind 8 is the pass-through.
constexpr std::array<BenchRoute, 11> routes { {
    { "kind0_zoneLadder", 1, 0 },
    { "kind0_circuit2pole", 5, 0 },
    { "kind0_circuit4pole", 6, 0 },
    { "kind1_switchedCap", 2, 1 },
    { "kind2_sixPole", 4, 2 },
    { "kind3_cemLadder", 7, 3 },
    { "kind4_cemVariant", 7, 4 },
    { "kind5_dualOta", 8, 5 },
    { "kind6_antiImaging", 9, 6 },
    { "kind7_antiImaging", 10, 7 },
    { "kind8_passThrough", 3, 8 },
} };

void outputFilterBankSample (benchmark::State& state)
{
    const auto& route = routes[static_cast<size_t> (state.range (0))];
    auto profile = converterProfiles[route.hw];
    profile.filterKind = route.kind;
    EngineParams params;
    params.hw = route.hw;
    params.twoPole = route.hw == 5 ? 1 : 0;

    OutputFilterBank bank;
    bank.prepare (176400.0, params.unitSeed);

    // A busy, full-level programme so the iterative models do their usual amount of work.
    std::array<double, 4096> input {};
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = 0.7 * std::sin (0.021 * static_cast<double> (n)) + 0.25 * std::sin (0.37 * static_cast<double> (n));

    size_t n = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (bank.process (input[n], profile, params));
        n = (n + 1) & (input.size() - 1);
    }
    state.SetLabel (route.name);
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (outputFilterBankSample)->DenseRange (0, static_cast<int> (routes.size()) - 1);

void solveCircuitStepOnce (benchmark::State& state)
{
    // One backward-Euler step per oversampled sample over a moving DAC staircase.
    const auto& comp = componentSets[1];
    const double h = 1.0 / 176400.0;
    CircuitNodes nodes;
    uint32_t n = 0;
    for (auto _ : state)
    {
        const double level = std::round (8.0 * std::sin (0.013 * static_cast<double> (n & 4095u))) / 10.0;
        const auto step = solveCircuitStep (nodes, nodes, h, 5.0 * level / comp[0], 1.11e-10, true, 1.0, comp);
        nodes = step.nodes;
        benchmark::DoNotOptimize (nodes);
        ++n;
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (solveCircuitStepOnce);

} // namespace
