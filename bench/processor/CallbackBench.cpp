// The audio callback at 48 kHz stereo in 128-sample blocks along its three kinds of block: the
// starting program on a host signal, the pad deck alone with its sequencer running, and a loop
// audition with both the active and the reference engines running.

#include "processor/Tz48AudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
    constexpr int blockSize = 128;
    constexpr double rate = 48000.0;


    /** Runs the callback on one block per iteration; `inputLevel` 0 gives a silent host input. */
    void runBlocks (benchmark::State& state, Tz48AudioProcessor& p, float inputLevel)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        uint64_t clock = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, inputLevel * (float) std::sin (0.0287 * (double) (clock + (uint64_t) i) + ch));
            clock += blockSize;
            state.ResumeTiming();
            p.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        state.SetItemsProcessed (state.iterations() * blockSize);
        state.counters["x_realtime"] =
            benchmark::Counter ((double) state.iterations() * blockSize / rate, benchmark::Counter::kIsRate);
    }

    void BM_CallbackDefaultProgram (benchmark::State& state)
    {
        auto p = std::make_unique<Tz48AudioProcessor>();
        p->prepareToPlay (rate, blockSize);
        runBlocks (state, *p, 0.25f);
        state.counters["reference_runs"] = p->converter.getRackL().isReferenceRunning() ? 1 : 0;
        state.counters["reference_parked"] = p->converter.getRackL().isReferenceParked() ? 1 : 0;
    }
    BENCHMARK (BM_CallbackDefaultProgram)->Unit (benchmark::kMicrosecond);

    // The same with an editor open: its displays keep the reference engines running, the cost every
    // block had before the reference could rest.
    void BM_CallbackDefaultProgramEditorOpen (benchmark::State& state)
    {
        auto p = std::make_unique<Tz48AudioProcessor>();
        p->prepareToPlay (rate, blockSize);
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
        runBlocks (state, *p, 0.25f);
        state.counters["reference_parked"] = p->converter.getRackL().isReferenceParked() ? 1 : 0;
        p->editorBeingDeleted (editor.get());
    }
    BENCHMARK (BM_CallbackDefaultProgramEditorOpen)->Unit (benchmark::kMicrosecond);

    void BM_CallbackPadOnlySequencer (benchmark::State& state)
    {
        auto p = std::make_unique<Tz48AudioProcessor>();
        p->prepareToPlay (rate, blockSize);
        p->setAuditionSource (static_cast<int> (AuditionSource::padKit));
        runBlocks (state, *p, 0.0f);
        // The core's envelope moves only when the core processes: 0 means every block was pad-only.
        state.counters["pad_only"] = p->converter.getEnvelope() == 0.0 ? 1 : 0;
    }
    BENCHMARK (BM_CallbackPadOnlySequencer)->Unit (benchmark::kMicrosecond);

    void BM_CallbackLoopAuditionBothEngines (benchmark::State& state)
    {
        auto p = std::make_unique<Tz48AudioProcessor>();
        p->prepareToPlay (rate, blockSize);

        // Two seconds of a 44.1 kHz stereo loop, published as the import publishes one.
        auto loop = std::make_shared<Tz48AudioProcessor::LoadedLoopData>();
        loop->buffer.setSize (2, 88200);
        for (int i = 0; i < 88200; ++i)
        {
            loop->buffer.setSample (0, i, 0.5f * std::sin (0.031f * (float) i) * std::exp (-0.0002f * (float) (i % 11025)));
            loop->buffer.setSample (1, i, 0.5f * std::sin (0.027f * (float) i) * std::exp (-0.0002f * (float) (i % 11025)));
        }
        loop->sampleRate = 44100.0;
        {
            const ScopedSpinLock lock (p->loopLock);
            p->loadedLoop = std::move (loop);
            ++p->loopGeneration;
        }
        p->setAuditionSource (static_cast<int> (AuditionSource::wavLoop));

        runBlocks (state, *p, 0.0f);
        state.counters["reference_runs"] = p->converter.getRackL().isReferenceRunning() ? 1 : 0;
    }
    BENCHMARK (BM_CallbackLoopAuditionBothEngines)->Unit (benchmark::kMicrosecond);
} // namespace
