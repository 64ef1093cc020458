// The default program's converter pair at 48 kHz in 128-sample stereo blocks, old and new side by
// side: the third QM model run one whole oversampled sample after the other (the earlier kernel
// kept in tests/engines/reference) against the engine that runs its output ladder beside the next
// sample's front; each with the ladder's Newton steps scalar or on vector lanes; and the core with
// the two channels run in turn or staged beside each other. "x_realtime" is seconds of stereo
// audio processed per second.

#include "engines/QM03_Overtonia12Engine.h"
#include "engines/blocks/ChannelZoneFilter.h"
#include "processor/core/Tz48ConverterCore.h"

#include "Overtonia12KernelReference.h"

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

// The default program's converter settings.
EngineParams defaultProgramParams()
{
    EngineParams p;
    p.hw = 1;
    p.pitchSt = -5.0;
    p.hot45 = 1;
    p.cutoff = 7400.0;
    p.res = 0.18;
    p.chanMode = 0;
    p.driveDb = 4.0;
    p.autoComp = 1;
    p.bleed = 1.0;
    return p;
}

std::vector<double> source (double phase)
{
    std::vector<double> out (64 * blockLength);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = 0.25 * std::sin (0.0287 * static_cast<double> (i) + phase);
    return out;
}

void reportRate (benchmark::State& state)
{
    state.counters["x_realtime"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockLength / rate,
                                                       benchmark::Counter::kIsRate);
}

// Two channels of one engine type wired as the core wires them: the left hears the right's last
// output, the right hears the left's output of the same sample. Arg lanes: 0 scalar steps, 1 lanes.
template <typename Engine>
void runPair (benchmark::State& state)
{
    ChannelZoneFilter::allowVectorLanes (state.range (0) != 0);
    std::array<std::unique_ptr<Engine>, 2> engines { std::make_unique<Engine>(), std::make_unique<Engine>() };
    for (size_t c = 0; c < 2; ++c)
    {
        EngineParams p = defaultProgramParams();
        p.unitSeed ^= c == 1 ? Tz48ConverterCore::rightSeedOffset : 0;
        engines[c]->setParams (p);
        if constexpr (std::is_same_v<Engine, engines::QM03_Overtonia12Engine>)
            engines[c]->prepare (rate, blockLength);
        else
            engines[c]->prepare (rate);
        engines[c]->setParams (p);
    }
    const auto inL = source (0.0), inR = source (1.0);
    double crossRight = 0.0;
    size_t offset = 0;
    for (auto _ : state)
    {
        double sum = 0.0;
        for (int i = 0; i < blockLength; ++i, offset = (offset + 1) % inL.size())
        {
            engines[0]->setCrosstalkInput (0.48 * crossRight);
            const double l = engines[0]->processSample (inL[offset]);
            engines[1]->setCrosstalkInput (l);
            crossRight = engines[1]->processSample (inR[offset]);
            sum += l + crossRight;
        }
        benchmark::DoNotOptimize (sum);
    }
    ChannelZoneFilter::allowVectorLanes (true);
    reportRate (state);
}

void BM_Qm03PairWholeKernel (benchmark::State& state) { runPair<reference::Overtonia12KernelReference> (state); }
void BM_Qm03PairOverlapped (benchmark::State& state) { runPair<engines::QM03_Overtonia12Engine> (state); }

// The core playing the default program with the editor closed. Arg staged: 0 the channels in turn,
// 1 staged beside each other.
void BM_CoreDefaultProgramStaged (benchmark::State& state)
{
    SlotSettings a;
    a.engine = engineQM03;
    a.params = defaultProgramParams();
    const std::array<SlotSettings, 4> slots { a, a, a, a };
    auto core = std::make_unique<Tz48ConverterCore>();
    core->setStagedChannels (state.range (0) != 0);
    core->prepare (rate, blockLength);
    core->configure (slots.data(), 0, 1, ListenMode::activeSlot, false, 0.0, false, 120.0, false);
    const auto inL = source (0.0), inR = source (1.0);
    std::vector<float> l (blockLength), r (blockLength);
    size_t offset = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockLength; ++i, offset = (offset + 1) % inL.size())
        {
            l[static_cast<size_t> (i)] = static_cast<float> (inL[offset]);
            r[static_cast<size_t> (i)] = static_cast<float> (inR[offset]);
        }
        core->process (l.data(), r.data(), blockLength);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    reportRate (state);
}

} // namespace

BENCHMARK (BM_Qm03PairWholeKernel)->ArgName ("lanes")->Arg (0)->Arg (1);
BENCHMARK (BM_Qm03PairOverlapped)->ArgName ("lanes")->Arg (0)->Arg (1);
BENCHMARK (BM_CoreDefaultProgramStaged)->ArgName ("staged")->Arg (0)->Arg (1);

} // namespace quillmarsh::tz48
