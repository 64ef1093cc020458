// The CLAP wrapper's editors in windows of a host's own while a window manager frames, moves,
// unframes and destroys frames around them, and the host hides, shows and destroys its windows: no X
// error of the plug-in's connection may reach the host's error handler, which (GTK's) would end
// the host, also while another thread of the host swaps the process's error handler around
// requests of its own. Needs an X server (ctest runs it under xvfb-run).

#include "ClapHostTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#if TZ48_CLAP_TEST_WITH_X11
 #include "../../X11WindowManagerAtoms.h"
 #include "../../X11WindowManagerChurn.h"
#endif

using namespace tz48test;

namespace
{

#if TZ48_CLAP_TEST_WITH_X11
/** One plug-in instance, its host and its editor in a top-level window of the host's. */
struct OpenEditor
{
    std::unique_ptr<TestHost> host;
    std::unique_ptr<PluginRig> rig;
    const clap_plugin_gui_t* gui = nullptr;
    Window window = 0;
    bool editorExists = false;
    bool playing = false;
};

/** The host's main thread for a while, in slices of 10 ms: in each, the window manager (if any)
    makes one round, each instance that plays gets a short block of audio and each host runs its timers
    (the editors' event loop and painting). */
void runHostLoop (std::vector<OpenEditor>& editors, int milliseconds, FramingWindowManager* windowManager = nullptr)
{
    for (int ran = 0; ran < milliseconds; ran += 10)
    {
        if (windowManager != nullptr)
            windowManager->nextRound();

        for (auto& e : editors)
        {
            if (e.rig == nullptr)
                continue;

            if (e.playing)
                e.rig->process (64);

            e.host->pumpMainThread (e.rig->get());
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

/** A connection of the host's own, whose errors the host's handler counts as the host's. With it
    open, the atoms a window manager would make stay (a bare server resets when its last client
    goes). */
Display* openHostConnection (HostXErrorHandler& hostHandler)
{
    auto* connection = XOpenDisplay (nullptr);

    if (connection != nullptr)
    {
        hostHandler.trust (connection);
        internWindowManagerAtoms();
    }

    return connection;
}

/** The i-th instance's editor in a top-level window of the host's, the windows side by side. */
void openEditor (std::vector<OpenEditor>& editors, int i, Display* hostConnection)
{
    auto& e = editors[(size_t) i];
    auto* p = e.rig->get();
    e.gui = e.rig->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (e.gui, nullptr);
    ASSERT_TRUE (e.gui->create (p, CLAP_WINDOW_API_X11, false));
    e.editorExists = true;
    EXPECT_TRUE (e.gui->set_scale (p, 1.0));

    uint32_t w = 0, h = 0;
    ASSERT_TRUE (e.gui->get_size (p, &w, &h));
    e.window = XCreateSimpleWindow (hostConnection, DefaultRootWindow (hostConnection),
                                    (i % 2) * 40, (i / 2) * 40, w, h, 0, 0, 0);
    XMapWindow (hostConnection, e.window);
    XSync (hostConnection, False);

    clap_window_t parent {};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = e.window;
    ASSERT_TRUE (e.gui->set_parent (p, &parent));
    EXPECT_TRUE (e.gui->show (p));
    runHostLoop (editors, 200);
}

/** A fresh instance for each editor, with a host of its own, and its editor opened; with play, the
    instances are active and play while the host's loop runs. */
template <typename MakeRig>
void openEditors (std::vector<OpenEditor>& editors, Display* hostConnection, MakeRig&& makeRig, bool play)
{
    for (int i = 0; i < (int) editors.size(); ++i)
    {
        auto& e = editors[(size_t) i];
        e.host = std::make_unique<TestHost>();
        e.rig = makeRig (*e.host);
        ASSERT_NE (e.rig, nullptr);

        if (play)
        {
            ASSERT_TRUE (e.rig->activate (48000.0, 256));
            e.playing = true;
        }

        ASSERT_NO_FATAL_FAILURE (openEditor (editors, i, hostConnection));
    }
}

std::vector<Window> windowsOf (const std::vector<OpenEditor>& editors)
{
    std::vector<Window> windows;
    for (const auto& e : editors)
        windows.push_back (e.window);
    return windows;
}

/** Destroys every editor still there and every instance. */
void closeEditors (std::vector<OpenEditor>& editors)
{
    for (auto& e : editors)
    {
        if (e.editorExists)
            e.gui->destroy (e.rig->get());

        e.editorExists = false;
        e.rig.reset();

        if (e.host != nullptr)
        {
            EXPECT_EQ (e.host->threadViolations.load(), 0);
        }
    }
}
#endif

TEST_F (ClapHost, EditorEmbedsInAnX11WindowThatAWindowManagerReframes)
{
#if TZ48_CLAP_TEST_WITH_X11
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";

    // The host's handler is in place before the plug-in's instances start JUCE, as a GTK host's is.
    HostXErrorHandler hostHandler;
    Display* hostConnection = openHostConnection (hostHandler);
    ASSERT_NE (hostConnection, nullptr);

    constexpr int editorCount = 4;
    std::vector<OpenEditor> editors (editorCount);

    ASSERT_NO_FATAL_FAILURE (openEditors (editors, hostConnection, [this] (TestHost& h) { return makeRig (h); }, false));

    {
        FramingWindowManager windowManager (windowsOf (editors));
        ASSERT_NE (windowManager.connection(), nullptr);
        hostHandler.trust (windowManager.connection());
        windowManager.start();

        // Every editor in view while the window manager reframes all of them.
        runHostLoop (editors, 1500, &windowManager);

        // The host hides an editor's window; the window manager lets go of it and the editor stays.
        const auto hide = [&] (OpenEditor& e)
        {
            e.gui->hide (e.rig->get());
            XUnmapWindow (hostConnection, e.window);
            XSync (hostConnection, False);
            windowManager.release (e.window);
        };

        // The host destroys the window around the editor before it destroys the editor.
        const auto destroyAroundEditor = [&] (OpenEditor& e)
        {
            windowManager.release (e.window);
            XDestroyWindow (hostConnection, e.window);
            XSync (hostConnection, False);
            runHostLoop (editors, 500, &windowManager);
            e.gui->destroy (e.rig->get());
            e.editorExists = false;
        };

        hide (editors[0]);
        runHostLoop (editors, 600, &windowManager);
        hide (editors[1]);
        runHostLoop (editors, 300, &windowManager);
        destroyAroundEditor (editors[1]);
        hide (editors[2]);
        runHostLoop (editors, 600, &windowManager);
        destroyAroundEditor (editors[3]);
        runHostLoop (editors, 300, &windowManager);

        // Two hidden editors shown again, framed again, and closed again.
        for (int i : { 0, 2 })
        {
            auto& e = editors[(size_t) i];
            XMapWindow (hostConnection, e.window);
            XSync (hostConnection, False);
            EXPECT_TRUE (e.gui->show (e.rig->get()));
            windowManager.manage (e.window);
        }
        runHostLoop (editors, 1000, &windowManager);
        hide (editors[0]);
        runHostLoop (editors, 300, &windowManager);
        hide (editors[2]);
        runHostLoop (editors, 300, &windowManager);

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
#else
    GTEST_SKIP() << "built without X11";
#endif
}

// Another thread of the host's process swaps the process's X error handler around failing requests
// of its own all the while the editors play and paint and a window manager reframes them: its
// errors must all reach its own handler, none of the plug-in's may reach the host's, and once the
// plug-in's instances are gone the host's handler must be the one in place and still receive its
// errors.
TEST_F (ClapHost, EditorEmbedsInAnX11WindowWhileAnotherThreadSwapsTheProcesssXErrorHandler)
{
#if TZ48_CLAP_TEST_WITH_X11
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";

    HostXErrorHandler hostHandler;
    Display* hostConnection = openHostConnection (hostHandler);
    ASSERT_NE (hostConnection, nullptr);

    constexpr int editorCount = 4;
    std::vector<OpenEditor> editors (editorCount);

    ASSERT_NO_FATAL_FAILURE (openEditors (editors, hostConnection, [this] (TestHost& h) { return makeRig (h); }, true));

    ErrorHandlerSwappingThread swapper;
    ASSERT_NE (swapper.connection(), nullptr);
    hostHandler.trust (swapper.connection());

    {
        FramingWindowManager windowManager (windowsOf (editors));
        ASSERT_NE (windowManager.connection(), nullptr);
        hostHandler.trust (windowManager.connection());
        windowManager.start();
        swapper.start();

        runHostLoop (editors, 2500, &windowManager);

        // One editor hidden, and the window around another destroyed before the editor goes: the
        // plug-in's requests on it fail inside its traps while the other thread swaps.
        auto* first = editors[0].rig->get();
        editors[0].gui->hide (first);
        XUnmapWindow (hostConnection, editors[0].window);
        windowManager.release (editors[0].window);
        windowManager.release (editors[1].window);
        XDestroyWindow (hostConnection, editors[1].window);
        XSync (hostConnection, False);
        runHostLoop (editors, 1000, &windowManager);
        editors[1].gui->destroy (editors[1].rig->get());
        editors[1].editorExists = false;
        runHostLoop (editors, 500, &windowManager);

        swapper.stop();
        windowManager.stop();
        std::printf ("window manager rounds: %d\n", windowManager.rounds());
        EXPECT_GT (windowManager.rounds(), 10);
    }

    closeEditors (editors);
    expectEveryHandlerKeptItsErrors (hostHandler, swapper, hostConnection);
    XCloseDisplay (hostConnection);
#else
    GTEST_SKIP() << "built without X11";
#endif
}

} // namespace
