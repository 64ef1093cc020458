#include "engines/blocks/Oversampler.h"

#include <benchmark/benchmark.h>

#include <cmath>

using quillmarsh::tz48::Oversampler;

namespace
{
// One iteration is one host sample at 48 kHz (factor 4) through an identity kernel, so the
// time per iteration is the oversampler's own cost per host sample.
void oversamplerFactor4 (benchmark::State& state)
{
    Oversampler os;
    os.prepare (48000.0);
    double x = 0.0, y = 0.0;
    for (auto _ : state)
    {
        x = x > 0.9 ? -0.9 : x + 0.013;
        y = os.process (x, [] (double v) { return v; });
        benchmark::DoNotOptimize (y);
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (oversamplerFactor4);

// The same through the separate up and down halves, as a multi-voice owner calls them.
void oversamplerFactor4Split (benchmark::State& state)
{
    Oversampler os;
    os.prepare (48000.0);
    double x = 0.0, y = 0.0;
    double buffer[Oversampler::maxFactor] {};
    for (auto _ : state)
    {
        x = x > 0.9 ? -0.9 : x + 0.013;
        os.upsample (x, buffer);
        benchmark::DoNotOptimize (buffer);
        y = os.downsample (buffer);
        benchmark::DoNotOptimize (y);
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (oversamplerFactor4Split);
} // namespace
