#include "paddeck/LoopSlicing.h"
#include "paddeck/Tz48Tdm8PadDeck.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace quillmarsh::tz48;

namespace
{
std::vector<float> drumLoop (int frames)
{
    std::vector<float> x ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        x[(size_t) i] = (i % 11025) < 900 ? 0.7f * std::sin (0.05f * (float) i) * std::exp (-0.004f * (float) (i % 11025)) : 0.002f;
    x[0] = 0.5f; // loud from the first sample, so a live take starts at once
    return x;
}
} // namespace

// Cut points of a 60 s stereo loop at 48 kHz.
static void BM_FindSlicePoints60s (benchmark::State& state)
{
    const int frames = 48000 * 60;
    const auto left = drumLoop (frames);
    const auto right = drumLoop (frames);
    for (auto _ : state)
        benchmark::DoNotOptimize (findSlicePoints (left.data(), right.data(), frames, 48000.0));
}
BENCHMARK (BM_FindSlicePoints60s)->Unit (benchmark::kMicrosecond);

// A whole loop import onto the pads: slicing, resampling 96 kHz to 48 kHz, publication.
static void BM_AutoChopLoop10s (benchmark::State& state)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (48000.0, 1);
    const int frames = 96000 * 10;
    const auto left = drumLoop (frames);
    for (auto _ : state)
        benchmark::DoNotOptimize (deck.autoChopLoop (left.data(), left.data(), frames, 96000.0));
}
BENCHMARK (BM_AutoChopLoop10s)->Unit (benchmark::kMillisecond);

// Audio-thread cost of the live resampler per 512-sample block at 48 kHz, including the block
// that fills a 2.5 s take, cuts it and publishes it (one take per 235 blocks).
static void BM_CaptureLiveInputBlock (benchmark::State& state)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (48000.0, 1);
    const auto input = drumLoop (512 * 256);
    size_t offset = 0;
    deck.armLiveResampler (2.5, 0.008f);
    for (auto _ : state)
    {
        if (deck.captureLiveInput (input.data() + offset, nullptr, 512))
        {
            state.PauseTiming();
            deck.armLiveResampler (2.5, 0.008f);
            state.ResumeTiming();
        }
        offset = (offset + 512) % (512 * 255);
    }
}
BENCHMARK (BM_CaptureLiveInputBlock)->Unit (benchmark::kMicrosecond);

// The single block that finishes a 2.5 s take: cut into eight slices and published.
static void BM_CaptureLiveInputFinishingBlock (benchmark::State& state)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (48000.0, 1);
    const auto input = drumLoop (120000);
    for (auto _ : state)
    {
        state.PauseTiming();
        deck.armLiveResampler (2.5, 0.008f);
        deck.captureLiveInput (input.data(), nullptr, 120000 - 512);
        state.ResumeTiming();
        if (! deck.captureLiveInput (input.data(), nullptr, 512))
        {
            state.SkipWithError ("the take was not finished and published");
            break;
        }
    }
}
BENCHMARK (BM_CaptureLiveInputFinishingBlock)->Unit (benchmark::kMicrosecond);
