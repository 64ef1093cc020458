/*
 * Times one sample through each of two fixed-point filter blocks, both fed the same looping tone
 * with constant settings, so iterations differ only in input.
 */
#include "engines/blocks/TvfFixedPointSvf.h"
#include "engines/blocks/YmFixedPointBiquad.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>

using namespace quillmarsh::tz48;

namespace
{
std::array<double, 1024> toneCycle()
{
    std::array<double, 1024> cycle {};
    for (size_t i = 0; i < cycle.size(); ++i)
        cycle[i] = 0.7 * std::sin (6.283185307179586 * 5.0 * static_cast<double> (i) / 1024.0);
    return cycle;
}
} // namespace

static void BM_YmFixedPointBiquad (benchmark::State& state)
{
    YmFixedPointBiquad chip;
    const auto tone = toneCycle();
    uint32_t index = 0;
    for (auto _ : state)
    {
        // Masking with 1023 wraps the index from 1023 back to 0; unsigned overflow at 2^32 also
        // lands on a multiple of 1024.
        benchmark::DoNotOptimize (chip.process (tone[index++ & 1023u], 13500.0, 0.08, 33333.333333));
    }
}

static void BM_TvfFixedPointSvf (benchmark::State& state)
{
    TvfFixedPointSvf chip;
    const auto tone = toneCycle();
    uint32_t index = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (chip.process (tone[index++ & 1023u], 11800.0, 0.08, 30000.0));
    }
}

BENCHMARK (BM_YmFixedPointBiquad);
BENCHMARK (BM_TvfFixedPointSvf);
