// The VST3 plug-in's editors in windows of a host's own while a window manager frames, moves,
// unframes and destroys frames around them, and the host hides, shows and destroys its windows: no X
// error of the plug-in's connection may reach the host's error handler, which (GTK's) would end
// the host. Needs an X server (ctest runs it under xvfb-run).

// The host's own display connection is JUCE's here; its handle needs the X11 headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <gtest/gtest.h>

#include "HostedVst3.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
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
} // namespace

TEST (Vst3Editor, XErrorsOfThePlugInNeverReachTheHostWhileAWindowManagerReframesItsWindows)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";

    // The host's handler is in place before the plug-in is loaded, as a GTK host's is.
    tz48test::HostXErrorHandler hostHandler;
    hostHandler.trust (juce::XWindowSystem::getInstance()->getDisplay());

    Display* hostConnection = XOpenDisplay (nullptr);
    ASSERT_NE (hostConnection, nullptr);
    hostHandler.trust (hostConnection);

    // With the host's connections open, the atoms stay (a bare server resets when its last client goes).
    tz48test::internWindowManagerAtoms();

    constexpr int editorCount = 4;
    std::vector<OpenEditor> editors (editorCount);

    for (int i = 0; i < editorCount; ++i)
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

    std::vector<::Window> hostWindows;
    for (auto& e : editors)
        hostWindows.push_back (e.window);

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

    for (auto& e : editors)
    {
        if (e.editor != nullptr)
        {
            e.editor->removeFromDesktop();
            e.editor.reset();
        }

        e.plugin->releaseResources();
        e.plugin.reset();
    }

    runHostLoop (100);
    XCloseDisplay (hostConnection);

    const auto errors = hostHandler.pluginErrors();
    std::printf ("X errors of the host's own connections: %d; of the plug-in's: %zu\n", hostHandler.hostErrors(), errors.size());
    EXPECT_TRUE (errors.empty()) << errors.size() << " X errors of the plug-in reached the host's handler, the first: " << errors.front();
    EXPECT_TRUE (hostHandler.stillInstalled()) << "the plug-in left an error handler of its own in place of the host's";
}
#endif
