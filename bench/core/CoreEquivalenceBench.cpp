// The converter core with modulation (modulator, envelope filter, decay grit: a settings push every
// 16 samples on both sides of both channels), built on the earlier block algorithms (the tests'
// reference build) and as the product, side by side; and the same without modulation for the
// static cost. 48 kHz, 128-sample stereo blocks, QM01 or QM03 on profile 1.
// xRealTime is seconds of stereo audio per second of processing.

#include "engines/ITz48Engine.h"
#include "engines/reference/EquivalenceCompare.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace tz48equivalence;
constexpr double rate = 48000.0;
constexpr int blockLength = 128;

void run (benchmark::State& state, bool reference)
{
    Settings s;
    s.hw = 1;
    s.res = 0.16;
    s.cutoff = 7600.0;
    if (state.range (1) != 0)
    {
        s.modDepth = 0.5;
        s.decayGrit = 0.5;
        s.envFilterSt = 12.0;
    }
    const int engine = static_cast<int> (state.range (0));
    auto core = reference ? makeReferenceCore (engine, rate, blockLength, s) : makeProductCore (engine, rate, blockLength, s);
    const std::vector<double> source = makeSignal (Signal::sine, rate, blockLength * 64, 0.5);
    std::vector<float> l (blockLength), r (blockLength);
    size_t block = 0;
    for (auto _ : state)
    {
        const size_t offset = (block++ % 64) * blockLength;
        for (size_t i = 0; i < blockLength; ++i)
        {
            l[i] = static_cast<float> (source[offset + i]);
            r[i] = static_cast<float> (-source[offset + i]);
        }
        core->process (l.data(), r.data(), blockLength);
        benchmark::DoNotOptimize (l.data());
    }
    state.counters["xRealTime"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockLength / rate,
                                                      benchmark::Counter::kIsRate);
}

void Core_Reference (benchmark::State& state) { run (state, true); }
void Core_Product (benchmark::State& state) { run (state, false); }

#define TZ48_CORE_CASES                                                                                          \
    ArgNames ({ "engine", "modulated" })                                                                         \
        ->Args ({ quillmarsh::tz48::engineQM01, 0 })                                                             \
        ->Args ({ quillmarsh::tz48::engineQM01, 1 })                                                             \
        ->Args ({ quillmarsh::tz48::engineQM03, 0 })                                                             \
        ->Args ({ quillmarsh::tz48::engineQM03, 1 })
BENCHMARK (Core_Reference)->TZ48_CORE_CASES;
BENCHMARK (Core_Product)->TZ48_CORE_CASES;
} // namespace
