/*
 * The pad deck is rendered at 48 kHz in 512-sample blocks with all eight pads kept sounding, in
 * three setups: through the converter model, the same with the sequencer and modulation settings
 * pushed, and dry without the converter. Each benchmark prepares a deck, sets its converter
 * parameters and passes it to runDeck. runDeck restarts ended voices before every render, counts
 * the active voices after it, and reports samples processed, the mean voice count and seconds of
 * audio per second of processing.
 */
#include "paddeck/Tz48Tdm8PadDeck.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace quillmarsh::tz48;

namespace
{
constexpr double benchRate = 48000.0;
constexpr int blockSize = 512;

/** Keeps all eight pads sounding: every block restarts any voice that ended. */
void keepAllPadsSounding (Tz48Tdm8PadDeck& deck)
{
    // This runs before every render, so a pad whose voice became inactive or choked during the
    // last block is struck again and the load stays near eight voices.
    for (int pad = 0; pad < 8; ++pad)
        if (! deck.voices[(size_t) pad].active || deck.voices[(size_t) pad].choked)
            deck.noteOn (pad, 0.9f);
}

void runDeck (benchmark::State& state, Tz48Tdm8PadDeck& deck, bool sequencer, bool converter)
{
    std::vector<float> left (blockSize), right (blockSize);
    // There are eight per-pad buffers of one block each, and their pointers are the last render
    // argument, so the timed render includes filling per-pad outputs.
    std::vector<std::vector<float>> directs (8, std::vector<float> (blockSize));
    std::array<float*, 8> directPtrs {};
    for (size_t k = 0; k < 8; ++k)
        directPtrs[k] = directs[k].data();

    // The active voices are summed over all blocks. Dividing by the block count gives the "voices"
    // mean: for example, 4000 active counts over 500 blocks reports 8.0.
    int sounding = 0;
    int64_t blocks = 0;
    for (auto _ : state)
    {
        keepAllPadsSounding (deck);
        // These are passed by address to the render and are never read afterwards.
        float env = 0.0f, mod = 0.0f;
        deck.render (left.data(), right.data(), blockSize, sequencer, 93.0, true, converter, nullptr, &env, &mod,
                     directPtrs.data());
        for (const auto& v : deck.voices)
            sounding += v.active ? 1 : 0;
        ++blocks;
        benchmark::DoNotOptimize (left.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    // The guard keeps a run with zero blocks from dividing by zero.
    state.counters["voices"] = blocks > 0 ? (double) sounding / (double) blocks : 0.0;
    // Seconds of audio per second of processing.
    state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations() * blockSize / benchRate,
                                                      benchmark::Counter::kIsRate);
}
} // namespace

static void BM_PadDeckEightVoicesConverter (benchmark::State& state)
{
    auto deck = std::make_unique<Tz48Tdm8PadDeck>();
    deck->prepare (benchRate, defaultUnitSeed);
    deck->setConverterParams (EngineParams {});
    runDeck (state, *deck, false, true);
}
BENCHMARK (BM_PadDeckEightVoicesConverter)->Unit (benchmark::kMillisecond);

static void BM_PadDeckSequencerModulationConverter (benchmark::State& state)
{
    auto deck = std::make_unique<Tz48Tdm8PadDeck>();
    deck->prepare (benchRate, defaultUnitSeed);
    EngineParams p;
    // These values drive the sequencer, swing, modulator, decay grit and envelope filter, so this
    // row times those paths on top of the converter.
    p.noteRpt = 5;
    p.seqSwing = 62.0;
    p.modDepth = 0.5;
    p.modWave = 2;
    p.modRate = 6.0;
    p.decayGrit = 0.6;
    p.envFilterSt = 18.0;
    deck->setConverterParams (p);
    // All eight pads are held, so that the sequenced render has every pad engaged.
    for (int pad = 0; pad < 8; ++pad)
        deck->setPadHeld (pad, 0.8f);
    runDeck (state, *deck, true, true);
}
BENCHMARK (BM_PadDeckSequencerModulationConverter)->Unit (benchmark::kMillisecond);

static void BM_PadDeckEightVoicesDry (benchmark::State& state)
{
    auto deck = std::make_unique<Tz48Tdm8PadDeck>();
    deck->prepare (benchRate, defaultUnitSeed);
    deck->setConverterParams (EngineParams {});
    // The deck and parameters match the converter row except for the last flag, so the gap between
    // the two rows is the converter model's cost.
    runDeck (state, *deck, false, false);
}
BENCHMARK (BM_PadDeckEightVoicesDry)->Unit (benchmark::kMillisecond);
