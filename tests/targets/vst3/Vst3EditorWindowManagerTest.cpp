// The VST3 plug-in's editors in windows of a host's own while a window manager frames, moves,
// unframes and destroys frames around them, and the host hides, shows and destroys its windows: no X
// error of the plug-in's connection may reach the host's error handler, which (GTK's) would end
// the host, also while another thread of the host swaps the process's error handler around
// requests of its own. Needs an X server (ctest runs it under xvfb-run).

// The host's own display connection is JUCE's here; its handle needs the X11 headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <gtest/gtest.h>

#include "HostedVst3.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#if TZ48_VST3_TEST_WITH_X11
 #include "tests/X11WindowManagerAtoms.h"
 #include "tests/X11WindowManagerChurn.h"

namespace
{
void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the host's event loop (the plug-ins' run loop with it) for a while, in short slices; a
    window manager, if any, makes one round in each. */
void runHostLoop (int milliseconds, tz48test::FramingWindowManager* windowManager = nullptr)
{
    for (int ran = 0; ran < milliseconds; ran += 20)
    {
        if (windowManager != nullptr)
            windowManager->nextRound();

        pumpMessages (20);
    }
}

std::unique_ptr<juce::AudioPluginInstance> createPrepared()
{
    const auto description = tz48test::hostedVst3::describe (TZ48_VST3_BUNDLE);
    if (description == nullptr)
        return {};

    juce::String error;
    auto plugin = tz48test::hostedVst3::create (*description, 48000.0, 512, error);
    if (plugin != nullptr)
        plugin->prepareToPlay (48000.0, 512);
    return plugin;
}

::Window windowOf (juce::Component& hostWindow)
{
    auto* peer = hostWindow.getPeer();
    return peer != nullptr ? (::Window) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

/** One plug-in instance with its editor in a top-level window of the host's. */
struct OpenEditor
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    ::Window window = 0;
};

/** A connection of the host's own; the host's handler counts its errors and those of JUCE's
    connection as the host's. With the host's connections open, the atoms a window manager would make
    stay (a bare server resets when its last client goes). */
Display* openHostConnection (tz48test::HostXErrorHandler& hostHandler)
{
    hostHandler.trust (juce::XWindowSystem::getInstance()->getDisplay());
    auto* connection = XOpenDisplay (nullptr);

    if (connection != nullptr)
    {
        hostHandler.trust (connection);
        tz48test::internWindowManagerAtoms();
    }

    return connection;
}

/** Each instance with its editor in a top-level window of the host's, two by two on the screen. */
void openEditors (std::vector<OpenEditor>& editors)
{
    for (int i = 0; i < (int) editors.size(); ++i)
    {
        auto& e = editors[(size_t) i];
        e.plugin = createPrepared();
        ASSERT_NE (e.plugin, nullptr);
        e.editor.reset (e.plugin->createEditorIfNeeded());
        ASSERT_NE (e.editor, nullptr);
        e.editor->setTopLeftPosition ((i % 2) * (e.editor->getWidth() + 20), (i / 2) * (e.editor->getHeight() + 40));
        e.editor->setOpaque (true);
        e.editor->addToDesktop (0);
        e.editor->setVisible (true);
        runHostLoop (200);
        e.window = windowOf (*e.editor);
        ASSERT_NE (e.window, 0u);
    }
}

std::vector<::Window> windowsOf (const std::vector<OpenEditor>& editors)
{
    std::vector<::Window> windows;
    for (const auto& e : editors)
        windows.push_back (e.window);
    return windows;
}

/** Takes down every editor still open and releases every instance. */
void closeEditors (std::vector<OpenEditor>& editors)
{
    for (auto& e : editors)
    {
        if (e.editor != nullptr)
        {
            e.editor->removeFromDesktop();
            e.editor.reset();
        }

        if (e.plugin != nullptr)
        {
            e.plugin->releaseResources();
            e.plugin.reset();
        }
    }

    runHostLoop (100);
}

/** Plays a tone through every instance on an audio thread of the host's, 256 frames at 48 kHz in
    real time, so that the editors' meters move and the editors paint all the while. */
class PlayingAudio
{
public:
    explicit PlayingAudio (std::vector<OpenEditor>& e) : editors (e)
    {
        thread = std::thread ([this] { run(); });
    }

    ~PlayingAudio()
    {
        running = false;
        thread.join();
    }

private:
    void run()
    {
        constexpr int blockSize = 256;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        uint64_t clock = 0;

        while (running)
        {
            for (auto& e : editors)
            {
                const int channels = std::max (e.plugin->getTotalNumInputChannels(), e.plugin->getTotalNumOutputChannels());
                buffer.setSize (channels, blockSize, false, false, true);
                buffer.clear();
                for (int ch = 0; ch < std::min (2, channels); ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (ch, i, 0.3f * (float) std::sin (0.031 * (double) (clock + (uint64_t) i)));
                e.plugin->processBlock (buffer, midi);
            }

            clock += blockSize;
            next += std::chrono::microseconds (blockSize * 1000000 / 48000);
            std::this_thread::sleep_until (next);
        }
    }

    std::vector<OpenEditor>& editors;
    std::atomic<bool> running { true };
    std::thread thread;
};
} // namespace

TEST (Vst3Editor, XErrorsOfThePlugInNeverReachTheHostWhileAWindowManagerReframesItsWindows)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";

    // The host's handler is in place before the plug-in is loaded, as a GTK host's is.
    tz48test::HostXErrorHandler hostHandler;
    Display* hostConnection = openHostConnection (hostHandler);
    ASSERT_NE (hostConnection, nullptr);

    constexpr int editorCount = 4;
    std::vector<OpenEditor> editors (editorCount);

    ASSERT_NO_FATAL_FAILURE (openEditors (editors));
    const auto hostWindows = windowsOf (editors);

    {
        tz48test::FramingWindowManager windowManager (hostWindows);
        ASSERT_NE (windowManager.connection(), nullptr);
        hostHandler.trust (windowManager.connection());
        windowManager.start();

        // Every editor in view while the window manager reframes all of them.
        runHostLoop (1500, &windowManager);

        // The host hides an editor's window (Ardour's close button does); the window manager lets
        // go of it and the plug-in's view stays attached.
        const auto hide = [&] (OpenEditor& e)
        {
            e.editor->setVisible (false);
            windowManager.release (e.window);
        };

        // The host destroys the window around the plug-in's view before it removes the view.
        const auto destroyAroundView = [&] (OpenEditor& e)
        {
            windowManager.release (e.window);
            XDestroyWindow (hostConnection, e.window);
            XSync (hostConnection, False);
            runHostLoop (500, &windowManager);
            e.editor.reset();
        };

        hide (editors[0]);
        runHostLoop (600, &windowManager);
        hide (editors[1]);
        runHostLoop (300, &windowManager);
        destroyAroundView (editors[1]);
        hide (editors[2]);
        runHostLoop (600, &windowManager);
        destroyAroundView (editors[3]);
        runHostLoop (300, &windowManager);

        // Two hidden editors shown again, framed again, and closed again.
        for (int i : { 0, 2 })
        {
            editors[(size_t) i].editor->setVisible (true);
            windowManager.manage (editors[(size_t) i].window);
        }
        runHostLoop (1000, &windowManager);
        hide (editors[0]);
        runHostLoop (300, &windowManager);
        hide (editors[2]);
        runHostLoop (300, &windowManager);

        windowManager.stop();
        std::printf ("window manager rounds: %d\n", windowManager.rounds());
        EXPECT_GT (windowManager.rounds(), 10);
    }

    closeEditors (editors);
    XCloseDisplay (hostConnection);

    const auto errors = hostHandler.pluginErrors();
    std::printf ("X errors of the host's own connections: %d; of the plug-in's: %zu\n", hostHandler.hostErrors(), errors.size());
    EXPECT_TRUE (errors.empty()) << errors.size() << " X errors of the plug-in reached the host's handler, the first: " << errors.front();
    EXPECT_TRUE (hostHandler.stillInstalled()) << "the plug-in left an error handler of its own in place of the host's";
}

// Another thread of the host's process swaps the process's X error handler around failing requests
// of its own all the while the editors paint and a window manager reframes them: its errors must
// all reach its own handler, none of the plug-in's may reach the host's, and once the plug-in's
// instances are gone the host's handler must be the one in place and still receive its errors.
TEST (Vst3Editor, AThreadSwappingTheProcesssXErrorHandlerKeepsItsErrorsAndTheHostItsHandler)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";

    // The host's handler is in place before the plug-in is loaded, as a GTK host's is.
    tz48test::HostXErrorHandler hostHandler;
    Display* hostConnection = openHostConnection (hostHandler);
    ASSERT_NE (hostConnection, nullptr);

    constexpr int editorCount = 4;
    std::vector<OpenEditor> editors (editorCount);

    ASSERT_NO_FATAL_FAILURE (openEditors (editors));
    const auto hostWindows = windowsOf (editors);

    tz48test::ErrorHandlerSwappingThread swapper;
    ASSERT_NE (swapper.connection(), nullptr);
    hostHandler.trust (swapper.connection());

    {
        PlayingAudio audio (editors);
        tz48test::FramingWindowManager windowManager (hostWindows);
        ASSERT_NE (windowManager.connection(), nullptr);
        hostHandler.trust (windowManager.connection());
        windowManager.start();
        swapper.start();

        runHostLoop (2500, &windowManager);

        // One editor hidden, and the window around another destroyed before its view goes: the
        // plug-in's requests on it fail inside its traps while the other thread swaps.
        editors[0].editor->setVisible (false);
        windowManager.release (editors[0].window);
        windowManager.release (editors[1].window);
        XDestroyWindow (hostConnection, editors[1].window);
        XSync (hostConnection, False);
        runHostLoop (1000, &windowManager);
        editors[1].editor.reset();
        runHostLoop (500, &windowManager);

        swapper.stop();
        windowManager.stop();
        std::printf ("window manager rounds: %d\n", windowManager.rounds());
        EXPECT_GT (windowManager.rounds(), 10);
    }

    closeEditors (editors);
    tz48test::expectEveryHandlerKeptItsErrors (hostHandler, swapper, hostConnection);
    XCloseDisplay (hostConnection);
}
#endif
