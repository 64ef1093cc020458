// CPU the VST3 plug-in costs its host with the editor in view, with the host's window hidden (the
// view stays attached, as a host that closes plug-in windows by hiding them keeps it) and with the
// editor destroyed: the host's GUI thread, which runs the plug-in's timer and painting through the
// host's run loop, and an audio thread that plays 256-sample blocks at 48 kHz in real time.
// Counters: gui_pct and audio_pct are each thread's CPU time over wall time in percent of a core,
// process_pct the whole process (every thread). Needs an X server (run it under xvfb-run).
//
// TZ48_VST3_BENCH_BUNDLE names the bundle measured as "new" (default: the one built here);
// TZ48_VST3_BENCH_OLD_BUNDLE adds another build, measured as "old" in the same run, e.g. one built
// from the commit before a change.

#include "HostedVst3.h"
#include "tests/X11WindowManagerAtoms.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

/** Plays blocks of a tone through the plug-in at the pace of a 48 kHz device and sums the CPU time
    its own thread spends. */
class RealTimeAudio
{
public:
    explicit RealTimeAudio (juce::AudioPluginInstance& p) : plugin (p)
    {
        thread = std::thread ([this] { run(); });
    }

    ~RealTimeAudio()
    {
        running = false;
        thread.join();
    }

    double cpuSeconds() const { return cpu.load(); }

private:
    void run()
    {
        const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> (blockSize / rate);
        auto next = std::chrono::steady_clock::now();
        uint64_t clock = 0;

        while (running)
        {
            const double start = threadCpuSeconds();
            buffer.clear();
            for (int ch = 0; ch < std::min (2, channels); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.3f * (float) std::sin (0.031 * (double) (clock + (uint64_t) i)));
            clock += blockSize;
            plugin.processBlock (buffer, midi);
            cpu = cpu.load() + (threadCpuSeconds() - start);

            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> running { true };
    std::atomic<double> cpu { 0.0 };
    std::thread thread;
};

enum class EditorState { visible, hidden, destroyed };

void measure (benchmark::State& state, std::string bundle, EditorState editorState)
{
    const auto description = tz48test::hostedVst3::describe (bundle);
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    if (description != nullptr)
        plugin = tz48test::hostedVst3::create (*description, rate, blockSize, error);
    if (plugin == nullptr)
    {
        state.SkipWithError (("cannot load " + bundle + ": " + error.toStdString()).c_str());
        return;
    }
    plugin->prepareToPlay (rate, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (editorState != EditorState::destroyed)
    {
        editor.reset (plugin->createEditorIfNeeded());
        editor->setOpaque (true);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
    }

    auto* messages = juce::MessageManager::getInstance();
    {
        RealTimeAudio audio (*plugin);
        messages->runDispatchLoopUntil (500);
        if (editorState == EditorState::hidden)
            editor->setVisible (false);
        messages->runDispatchLoopUntil (500);

        double gui = 0.0, audioCpu = 0.0, process = 0.0, wall = 0.0;
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            const double gui0 = threadCpuSeconds(), audio0 = audio.cpuSeconds(), process0 = processCpuSeconds();
            messages->runDispatchLoopUntil (1000);
            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            gui += threadCpuSeconds() - gui0;
            audioCpu += audio.cpuSeconds() - audio0;
            process += processCpuSeconds() - process0;
            wall += seconds;
            state.SetIterationTime (seconds);
        }
        state.counters["gui_pct"] = 100.0 * gui / wall;
        state.counters["audio_pct"] = 100.0 * audioCpu / wall;
        state.counters["process_pct"] = 100.0 * process / wall;
    }

    if (editor != nullptr)
    {
        editor->setVisible (false);
        messages->runDispatchLoopUntil (100);
        editor->removeFromDesktop();
        editor.reset();
    }
    plugin->releaseResources();
    plugin.reset();
}

void registerBundle (const char* label, const std::string& bundle)
{
    for (const auto& [name, editorState] : { std::pair { "visible", EditorState::visible },
                                             std::pair { "hidden", EditorState::hidden },
                                             std::pair { "destroyed", EditorState::destroyed } })
        benchmark::RegisterBenchmark ((std::string ("BM_EditorCpu/") + label + "/" + name).c_str(),
                                      [bundle, state = editorState] (benchmark::State& s) { measure (s, bundle, state); })
            ->Iterations (3)
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    // A bare virtual server: the atoms a window manager would make, and no stop at the errors
    // JUCE's embedding draws when it asks about windows already gone.
    tz48test::internWindowManagerAtoms();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    const char* bundle = std::getenv ("TZ48_VST3_BENCH_BUNDLE");
    if (const char* old = std::getenv ("TZ48_VST3_BENCH_OLD_BUNDLE"))
        registerBundle ("old", old);
    registerBundle ("new", bundle != nullptr ? bundle : TZ48_VST3_BENCH_BUNDLE);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
