// QM01 and QM03, one mono channel at 48 kHz, built on the earlier block algorithms (the tests'
// reference build) and as the product, side by side. With modulation a settings push every 16
// samples moves the bit depth, the fold and the output corner, as the converter core's modulator
// does. xRealTime is seconds of audio per second of processing.

#include "engines/ITz48Engine.h"
#include "engines/reference/EquivalenceCompare.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace tz48equivalence;
constexpr double hostRate = 48000.0;
constexpr int length = 4096;

void run (benchmark::State& state, bool reference, int engine)
{
    Settings s;
    s.hw = static_cast<int> (state.range (0));
    const bool modulate = state.range (1) != 0;
    const double corner = s.hw == 0 ? 9500.0 : 8800.0;
    auto runner = reference ? makeReferenceEngine (engine, hostRate, s) : makeProductEngine (engine, hostRate, s);
    std::vector<double> input = makeSignal (Signal::sine, hostRate, length, 0.7);
    const std::vector<double> noise = makeSignal (Signal::noise, hostRate, length, 0.05);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] += noise[i];

    double sum = 0.0;
    long n = 0;
    for (auto _ : state)
    {
        for (const double x : input)
        {
            if (modulate && n % 16 == 0)
                runner->push (modulatedSettings (s, n, hostRate, corner));
            sum += runner->process (x, 0.0);
            ++n;
        }
        benchmark::DoNotOptimize (sum);
    }
    state.counters["xRealTime"] = benchmark::Counter (static_cast<double> (state.iterations()) * length / hostRate,
                                                      benchmark::Counter::kIsRate);
}

void QM01_Reference (benchmark::State& state) { run (state, true, quillmarsh::tz48::engineQM01); }
void QM01_Product (benchmark::State& state) { run (state, false, quillmarsh::tz48::engineQM01); }
void QM03_Reference (benchmark::State& state) { run (state, true, quillmarsh::tz48::engineQM03); }
void QM03_Product (benchmark::State& state) { run (state, false, quillmarsh::tz48::engineQM03); }

#define TZ48_PROFILES ArgNames ({ "profile", "modulated" })->Args ({ 0, 0 })->Args ({ 1, 0 })->Args ({ 0, 1 })->Args ({ 1, 1 })
BENCHMARK (QM01_Reference)->TZ48_PROFILES;
BENCHMARK (QM01_Product)->TZ48_PROFILES;
BENCHMARK (QM03_Reference)->TZ48_PROFILES;
BENCHMARK (QM03_Product)->TZ48_PROFILES;
} // namespace
