// The product's CLAP plug-in against its VST3 plug-in, both as a host meets them: bringing an
// instance up, and one 128-sample block through it, at the default program.
//
// CLAP: dlopen, clap_entry init, create, init, activate (48 kHz, up to 512 frames), through our
// own test host. VST3: instance creation through JUCE's VST3 hosting (module, component and
// controller) and prepareToPlay. Libraries stay mapped once loaded, as hosts keep them; the counter
// "first_ms" is the first round, which includes loading the library when the benchmark runs
// first in its process (for the VST3 it includes the host's scan of the bundle). Run one load
// benchmark per process to see a cold start:
//   tz48_bench_clap --benchmark_filter=BM_ClapLoad
// TZ48_CLAP_BENCH_PATH / TZ48_CLAP_BENCH_ID and TZ48_VST3_BENCH_BUNDLE point it at other builds.
//
// BM_ClapProcess128Layout/<build>/<layout>: one 128-sample block of the CLAP plug-in with every port
// connected, the ports' channels where a host may point them (each its own memory, the direct ports
// on the main pair, on one buffer of the host's, or on the input, or overlapping part of one buffer
// of the host's or of the main pair). TZ48_CLAP_BENCH_OLD_PATH adds
// another build of the .clap, measured as "old" beside "new" in the same run.

#include "ClapTestHost.h"
#include "HostedVst3.h"
#include "tests/HostBufferLayouts.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
    constexpr double benchRate = 48000.0;
    constexpr int loadBlockSize = 512;
    constexpr int processBlockSize = 128;

    std::string fromEnvironment (const char* name, const char* fallback)
    {
        const char* e = std::getenv (name);
        return e != nullptr ? e : fallback;
    }

    std::string clapPath() { return fromEnvironment ("TZ48_CLAP_BENCH_PATH", TZ48_CLAP_BENCH_PATH); }
    std::string clapId() { return fromEnvironment ("TZ48_CLAP_BENCH_ID", TZ48_CLAP_BENCH_ID); }
    juce::String vst3Bundle() { return fromEnvironment ("TZ48_VST3_BENCH_BUNDLE", TZ48_VST3_BENCH_BUNDLE); }

    using Clock = std::chrono::steady_clock;

    double secondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double> (Clock::now() - start).count();
    }

    /** Manual timing of one round; the first round is also kept as a counter. */
    void recordRound (benchmark::State& state, double seconds, bool& first)
    {
        state.SetIterationTime (seconds);

        if (first)
            state.counters["first_ms"] = seconds * 1000.0;

        first = false;
    }

    //==============================================================================
    void BM_ClapLoadCreateInitActivate (benchmark::State& state)
    {
        bool first = true;

        for (auto _ : state)
        {
            const auto start = Clock::now();
            tz48test::ClapModule module;
            std::string error;

            if (! module.load (clapPath(), error))
            {
                state.SkipWithError (error.c_str());
                return;
            }

            tz48test::TestHost host;
            auto rig = std::make_unique<tz48test::PluginRig> (module, host, clapId());

            if (! rig->valid() || ! rig->activate (benchRate, loadBlockSize))
            {
                state.SkipWithError ("the CLAP plug-in did not come up");
                return;
            }

            benchmark::DoNotOptimize (rig->get());
            recordRound (state, secondsSince (start), first);
            rig.reset();
            module.unload();
        }
    }
    BENCHMARK (BM_ClapLoadCreateInitActivate)->Unit (benchmark::kMillisecond)->Iterations (20)->UseManualTime();

    void BM_Vst3LoadCreatePrepare (benchmark::State& state)
    {
        static std::unique_ptr<juce::PluginDescription> description;
        bool first = true;

        for (auto _ : state)
        {
            const auto start = Clock::now();

            if (description == nullptr)
                description = tz48test::hostedVst3::describe (vst3Bundle());

            if (description == nullptr)
            {
                state.SkipWithError ("the VST3 bundle does not describe one plug-in");
                return;
            }

            juce::String error;
            auto plugin = tz48test::hostedVst3::create (*description, benchRate, loadBlockSize, error);

            if (plugin == nullptr)
            {
                state.SkipWithError (error.toRawUTF8());
                return;
            }

            plugin->enableAllBuses();
            plugin->prepareToPlay (benchRate, loadBlockSize);
            benchmark::DoNotOptimize (plugin.get());
            recordRound (state, secondsSince (start), first);
        }
    }
    BENCHMARK (BM_Vst3LoadCreatePrepare)->Unit (benchmark::kMillisecond)->Iterations (20)->UseManualTime();

    //==============================================================================
    void BM_ClapProcess128 (benchmark::State& state)
    {
        tz48test::ClapModule module;
        std::string error;

        if (! module.load (clapPath(), error))
        {
            state.SkipWithError (error.c_str());
            return;
        }

        tz48test::TestHost host;
        tz48test::PluginRig rig (module, host, clapId());

        if (! rig.valid() || ! rig.activate (benchRate, processBlockSize))
        {
            state.SkipWithError ("the CLAP plug-in did not come up");
            return;
        }

        // A 441 Hz tone at half scale on the main input; the same block is handed over each round.
        rig.process (processBlockSize);

        for (auto _ : state)
            benchmark::DoNotOptimize (rig.processAgain (processBlockSize));

        state.SetItemsProcessed (state.iterations() * processBlockSize);
    }
    BENCHMARK (BM_ClapProcess128)->Unit (benchmark::kMicrosecond);

    /** One 128-sample block over host buffers laid out as the layout says, the main input its own
        memory carrying the 441 Hz tone. */
    void clapProcess128Layout (benchmark::State& state, const std::string& path, tz48test::hostbuffers::Channels channels)
    {
        using namespace tz48test::hostbuffers;

        tz48test::ClapModule module;
        std::string error;

        if (! module.load (path, error))
        {
            state.SkipWithError (error.c_str());
            return;
        }

        tz48test::TestHost host;
        tz48test::PluginRig rig (module, host, clapId());

        if (! rig.valid() || ! rig.activate (benchRate, processBlockSize) || rig.inputPorts() < 1
            || rig.outputPorts() != numChannels / 2)
        {
            state.SkipWithError ("the CLAP plug-in did not come up with its nine output ports");
            return;
        }

        constexpr int inputAt = memoryChannels;
        std::vector<std::vector<float>> memory (memoryChannels + 2, std::vector<float> (processBlockSize + 16 * overlapStep, 0.0f));
        std::vector<float*> inputChannels { memory[inputAt].data(), memory[inputAt + 1].data() };
        std::vector<float*> outputChannels (numChannels);
        for (int ch = 0; ch < numChannels; ++ch)
            outputChannels[(size_t) ch] = memory[(size_t) memoryChannelOf (channels, ch, inputAt)].data() + memoryOffsetOf (channels, ch);

        clap_audio_buffer_t input {};
        input.data32 = inputChannels.data();
        input.channel_count = 2;
        std::vector<clap_audio_buffer_t> outputs (numChannels / 2);
        for (size_t port = 0; port < outputs.size(); ++port)
        {
            outputs[port].data32 = outputChannels.data() + 2 * port;
            outputs[port].channel_count = 2;
        }

        // One second of the tone, a whole number of blocks and cycles, copied in block by block
        // (the direct ports on the input overwrite it).
        constexpr int toneLength = 48000;
        static_assert (toneLength % processBlockSize == 0);
        std::vector<float> tone (toneLength);
        for (int i = 0; i < toneLength; ++i)
            tone[(size_t) i] = 0.5f * static_cast<float> (std::sin (2.0 * M_PI * 441.0 * i / benchRate));
        int position = 0;

        for (auto _ : state)
        {
            for (float* channel : inputChannels)
                std::copy_n (tone.data() + position, processBlockSize, channel);
            position = (position + processBlockSize) % toneLength;
            benchmark::DoNotOptimize (rig.processBuffers (processBlockSize, &input, 1, outputs.data(),
                                                          static_cast<uint32_t> (outputs.size())));
        }

        state.SetItemsProcessed (state.iterations() * processBlockSize);
    }

    /** One 128-sample block through JUCE's VST3 hosting: with every bus on (as the CLAP wrapper
        offers every port), or with only the main stereo pair a plain insert uses. */
    void vst3Process128 (benchmark::State& state, bool allBuses)
    {
        const auto description = tz48test::hostedVst3::describe (vst3Bundle());

        if (description == nullptr)
        {
            state.SkipWithError ("the VST3 bundle does not describe one plug-in");
            return;
        }

        juce::String error;
        auto plugin = tz48test::hostedVst3::create (*description, benchRate, processBlockSize, error);

        if (plugin == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }

        if (allBuses)
            plugin->enableAllBuses();
        plugin->prepareToPlay (benchRate, processBlockSize);

        const int channels = std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());

        // One second of a continuous 441 Hz tone at half scale, played block after block (a whole
        // number of blocks and of cycles, so it also runs on without a break where it wraps).
        constexpr int toneLength = 48000;
        static_assert (toneLength % processBlockSize == 0);
        juce::AudioBuffer<float> input (2, toneLength);

        for (int i = 0; i < toneLength; ++i)
        {
            const auto x = 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / benchRate));
            input.setSample (0, i, x);
            input.setSample (1, i, x);
        }

        juce::AudioBuffer<float> buffer (channels, processBlockSize);
        juce::MidiBuffer midi;
        int position = 0;

        // The block is processed in place, so each round copies the tone's next block in (two
        // channel copies of 128 samples, small next to the block itself).
        for (auto _ : state)
        {
            buffer.copyFrom (0, 0, input, 0, position, processBlockSize);
            buffer.copyFrom (1, 0, input, 1, position, processBlockSize);
            position = (position + processBlockSize) % toneLength;
            plugin->processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        state.SetItemsProcessed (state.iterations() * processBlockSize);
        state.counters["x_realtime"] = benchmark::Counter (static_cast<double> (state.iterations()) * processBlockSize / benchRate,
                                                           benchmark::Counter::kIsRate);
        plugin->releaseResources();
    }

    void BM_Vst3Process128 (benchmark::State& state)
    {
        vst3Process128 (state, true);
    }
    BENCHMARK (BM_Vst3Process128)->Unit (benchmark::kMicrosecond);

    void BM_Vst3Process128Stereo (benchmark::State& state)
    {
        vst3Process128 (state, false);
    }
    BENCHMARK (BM_Vst3Process128Stereo)->Unit (benchmark::kMicrosecond);
}

// The VST3 side needs JUCE's message manager on this thread, as a host application has one.
int main (int argc, char** argv)
{
    // An instance touches tens of megabytes while it is built. The allocator keeps what a destroyed
    // instance gave back, as in a host whose heap has grown, so every round of both formats builds
    // into memory that is already mapped; otherwise whichever format happens to leave the top of the
    // heap free pays for fresh pages every round.
    mallopt (M_MMAP_THRESHOLD, 256 << 20);
    mallopt (M_TRIM_THRESHOLD, 1024 << 20);

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    benchmark::Initialize (&argc, argv);

    using tz48test::hostbuffers::Channels;
    const std::pair<const char*, Channels> layouts[] = { { "Separate", Channels::separate },
                                                         { "DirectPortsOnTheMainPair", Channels::directsOnMain },
                                                         { "DirectPortsShareOneBuffer", Channels::directsOnOne },
                                                         { "DirectPortsOnTheInput", Channels::directsOnInput },
                                                         { "DirectPortsOverlappingInOneBuffer", Channels::directsOverlapOne },
                                                         { "DirectPortsOverlappingTheMainPair", Channels::directsOverlapMain } };
    std::vector<std::pair<std::string, std::string>> builds;
    if (const char* old = std::getenv ("TZ48_CLAP_BENCH_OLD_PATH"))
        builds.emplace_back ("old", old);
    builds.emplace_back ("new", clapPath());

    for (const auto& [layoutName, channels] : layouts)
        for (const auto& [buildName, path] : builds)
            benchmark::RegisterBenchmark (("BM_ClapProcess128Layout/" + buildName + "/" + layoutName).c_str(),
                                          [path = path, channels = channels] (benchmark::State& state)
                                          { clapProcess128Layout (state, path, channels); })
                ->Unit (benchmark::kMicrosecond);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
