// The converter core at 48 kHz in 128-sample stereo blocks, against the bare engines it runs.
// "xRealTime" is seconds of stereo audio processed per second of CPU time.

#include "processor/core/Tz48ConverterCore.h"

#include "engines/EngineFactory.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace quillmarsh::tz48
{
namespace
{

constexpr double rate = 48000.0;
constexpr int blockLength = 128;
constexpr size_t sourceBlocks = 64;

enum Scenario : int64_t
{
    referenceRunning = 0, // slots A and B of the starting Arena, four engines
    activeOnly = 1,       // active and reference on one slot, two engines
    modulated = 2,        // as referenceRunning, both slots with modulator, envelope filter and decay grit
};

std::array<SlotSettings, 4> benchSlots (uint8_t engine, Scenario scenario)
{
    SlotSettings a;
    a.engine = engine;
    a.params.hw = 1;
    a.params.driveDb = 3.5;
    a.params.pitchSt = -5.0;
    a.params.hot45 = 1;
    a.params.cutoff = 7600.0;
    a.params.res = 0.16;
    a.params.autoComp = 1;

    SlotSettings b = a;
    b.params.hw = 3;
    b.params.driveDb = 5.0;
    b.params.pitchSt = -3.0;
    b.params.cutoff = 1850.0;
    b.params.res = 0.1;

    if (scenario == modulated)
        for (auto* s : { &a, &b })
        {
            s->params.modDepth = 0.5;
            s->params.modRate = 3.0;
            s->params.envFilterSt = 12.0;
            s->params.decayGrit = 0.5;
        }
    return { a, b, a, b };
}

std::vector<float> source (uint64_t seed)
{
    std::vector<float> out (sourceBlocks * blockLength);
    uint64_t state = seed;
    for (size_t i = 0; i < out.size(); ++i)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double noise = static_cast<double> (state >> 40) / static_cast<double> (1ull << 24) - 0.5;
        out[i] = static_cast<float> (0.2 * std::sin (0.03 * static_cast<double> (i)) + 0.1 * noise);
    }
    return out;
}

void reportRate (benchmark::State& state)
{
    state.counters["xRealTime"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockLength / rate,
                                                      benchmark::Counter::kIsRate);
}

// Args: engine type, scenario.
void BM_ConverterCore (benchmark::State& state)
{
    const auto engine = static_cast<uint8_t> (state.range (0));
    const auto scenario = static_cast<Scenario> (state.range (1));
    const auto slots = benchSlots (engine, scenario);
    const int refSlot = scenario == activeOnly ? 0 : 1;

    auto core = std::make_unique<Tz48ConverterCore>();
    core->prepare (rate, blockLength);
    const std::vector<float> inL = source (1), inR = source (2);
    std::vector<float> l (blockLength), r (blockLength);

    size_t block = 0;
    for (auto _ : state)
    {
        const size_t offset = (block++ % sourceBlocks) * blockLength;
        std::copy_n (inL.data() + offset, blockLength, l.data());
        std::copy_n (inR.data() + offset, blockLength, r.data());
        core->configure (slots.data(), 0, refSlot, ListenMode::activeSlot, true, 0.0, false, 120.0);
        core->process (l.data(), r.data(), blockLength);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    reportRate (state);
}

// The starting Arena as the default program plays it: listen mode "Active Slot", loudness match
// off. Arg displays: 0 with no editor open (the reference engines rest), 1 with an editor showing
// the reference (they run, as they did in every block before they could rest).
void BM_ConverterCoreDefaultProgram (benchmark::State& state)
{
    const bool displays = state.range (0) != 0;
    const auto slots = benchSlots (engineQM03, referenceRunning);

    auto core = std::make_unique<Tz48ConverterCore>();
    core->prepare (rate, blockLength);
    const std::vector<float> inL = source (1), inR = source (2);
    std::vector<float> l (blockLength), r (blockLength);

    size_t block = 0;
    for (auto _ : state)
    {
        const size_t offset = (block++ % sourceBlocks) * blockLength;
        std::copy_n (inL.data() + offset, blockLength, l.data());
        std::copy_n (inR.data() + offset, blockLength, r.data());
        core->configure (slots.data(), 0, 1, ListenMode::activeSlot, false, 0.0, false, 120.0, displays);
        core->process (l.data(), r.data(), blockLength);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    reportRate (state);
    state.counters["reference_parked"] = core->getRackL().isReferenceParked() ? 1 : 0;
}

// The same engines driven directly, with the settings of the core's reference-running case: the
// floor the core's own work adds to. Args: engine type, number of engines (2 or 4).
void BM_BareEngines (benchmark::State& state)
{
    const auto engine = static_cast<uint8_t> (state.range (0));
    const auto count = static_cast<size_t> (state.range (1));
    const auto slots = benchSlots (engine, referenceRunning);

    std::array<std::unique_ptr<ITz48Engine>, 4> engines;
    for (size_t e = 0; e < count; ++e)
    {
        engines[e] = createEngine (engine);
        EngineParams p = slots[e & 1].params;
        p.unitSeed ^= e >= 2 ? Tz48ConverterCore::rightSeedOffset : 0;
        engines[e]->setParams (p);
        engines[e]->prepare (rate, blockLength);
        engines[e]->setParams (p);
    }
    const std::vector<float> inL = source (1), inR = source (2);
    std::vector<float> l (blockLength), r (blockLength);

    size_t block = 0;
    for (auto _ : state)
    {
        const size_t offset = (block++ % sourceBlocks) * blockLength;
        for (int i = 0; i < blockLength; ++i)
        {
            const double xl = inL[offset + static_cast<size_t> (i)];
            const double xr = inR[offset + static_cast<size_t> (i)];
            double yl = engines[0]->processSample (xl);
            double yr = engines[count > 2 ? 2 : 1]->processSample (xr);
            if (count > 2)
            {
                yl += engines[1]->processSample (xl);
                yr += engines[3]->processSample (xr);
            }
            l[static_cast<size_t> (i)] = static_cast<float> (yl);
            r[static_cast<size_t> (i)] = static_cast<float> (yr);
        }
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    reportRate (state);
}

} // namespace

BENCHMARK (BM_ConverterCore)
    ->ArgNames ({ "engine", "scenario" })
    ->Args ({ engineQM03, referenceRunning })
    ->Args ({ engineQM03, activeOnly })
    ->Args ({ engineQM03, modulated })
    ->Args ({ engineE01, referenceRunning })
    ->Args ({ engineE01, activeOnly })
    ->Args ({ engineE01, modulated });

BENCHMARK (BM_ConverterCoreDefaultProgram)->ArgName ("displays")->Arg (1)->Arg (0);

BENCHMARK (BM_BareEngines)
    ->ArgNames ({ "engine", "count" })
    ->Args ({ engineQM03, 4 })
    ->Args ({ engineQM03, 2 })
    ->Args ({ engineE01, 4 })
    ->Args ({ engineE01, 2 });

} // namespace quillmarsh::tz48
