// Offline exports: how long the WAV bounce of the starting program takes against the audio it
// renders (x_realtime = seconds of audio per second of work), with and without writing the file,
// and the same for the pad deck's stem pack.

#include "processor/Tz48AudioProcessor.h"

#include "files/FileSystemTestHelpers.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

namespace
{
    void reportRealtime (benchmark::State& state, double audioSecondsPerRun)
    {
        state.counters["audio_s"] = audioSecondsPerRun;
        state.counters["x_realtime"] = benchmark::Counter (audioSecondsPerRun * (double) state.iterations(),
                                                           benchmark::Counter::kIsRate);
    }

    /** The starting program at a session rate with one audition source (1 is the break program,
        6 the pad deck with its sequencer). */
    void BM_BounceRender (benchmark::State& state)
    {
        Tz48AudioProcessor p;
        p.prepareToPlay ((double) state.range (0), 512);
        p.setAuditionSource ((int) state.range (1));

        juce::AudioBuffer<float> buffer;
        double seconds = 0.0;
        for (auto _ : state)
        {
            const double rate = p.renderBounce (buffer);
            seconds = buffer.getNumSamples() / rate;
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        reportRealtime (state, seconds);
    }
    BENCHMARK (BM_BounceRender)->Args ({ 48000, 1 })->Args ({ 48000, 6 })->Args ({ 96000, 1 })->Unit (benchmark::kMillisecond);

    /** The whole bounce: render and the checked 24-bit file write beside a previous file. */
    void BM_BounceWav (benchmark::State& state)
    {
        Tz48AudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        p.setAuditionSource (1);

        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("tz48_exports_bench", "", false);
        const auto file = folder.getChildFile ("Quillmarsh_TZ48_Bounce.wav");
        juce::String status;
        for (auto _ : state)
            if (! p.bounceWav (file, status))
                state.SkipWithError (status.toRawUTF8());
        folder.deleteRecursively();
        reportRealtime (state, 247741.0 / 48000.0);
    }
    BENCHMARK (BM_BounceWav)->Unit (benchmark::kMillisecond);

    /** The stem pack's render: two bars of the deck at 93 BPM through its converter model. */
    void BM_StemPackRender (benchmark::State& state)
    {
        Tz48AudioProcessor p;
        p.prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> mainMix, stems;
        double seconds = 0.0;
        for (auto _ : state)
        {
            const double rate = p.renderStemPack (mainMix, stems);
            seconds = mainMix.getNumSamples() / rate;
            benchmark::DoNotOptimize (mainMix.getReadPointer (0));
        }
        reportRealtime (state, seconds);
    }
    BENCHMARK (BM_StemPackRender)->Unit (benchmark::kMillisecond);

    /** The whole stem pack over a previous pack: render, nine checked files and their replacement
        together. Argument 0 writes the files without a name until they are in place; 1 gives them
        hidden temporary names, as file systems without unnamed files do (and as every export did
        before), by hiding /proc from the writer (needs root; the row is skipped otherwise). */
    void BM_StemPackExport (benchmark::State& state)
    {
        Tz48AudioProcessor p;
        p.prepareToPlay (48000.0, 512);

        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("tz48_stems_bench", "", false);
        juce::String status;
        if (! p.exportStemPack (folder, status))
            state.SkipWithError (status.toRawUTF8());

        std::optional<tz48test::ScopedProcHidden> named;
        if (state.range (0) == 1 && ! named.emplace().active)
            state.SkipWithError ("named temporary files need a mount namespace of the bench's own (root)");

        double seconds = 0.0;
        for (auto _ : state)
        {
            if (! p.exportStemPack (folder, status))
                state.SkipWithError (status.toRawUTF8());
            seconds = 8.0 * 60.0 / p.hostBpm.load();
        }
        named.reset();
        folder.deleteRecursively();
        reportRealtime (state, seconds);
    }
    BENCHMARK (BM_StemPackExport)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
}
