// The CLAP wrapper's editors in windows of a host's own while a window manager frames, moves,
// unframes and destroys frames around them, and the host hides, shows and destroys its windows: no X
// error of the plug-in's connection may reach the host's error handler, which (GTK's) would end
// the host. Needs an X server (ctest runs it under xvfb-run).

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
};
#endif

TEST_F (ClapHost, EditorEmbedsInAnX11WindowThatAWindowManagerReframes)
{
#if TZ48_CLAP_TEST_WITH_X11
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";

    // The host's handler is in place before the plug-in's instances start JUCE, as a GTK host's is.
    HostXErrorHandler hostHandler;
    Display* hostConnection = XOpenDisplay (nullptr);
    ASSERT_NE (hostConnection, nullptr);
    hostHandler.trust (hostConnection);

    // With the host's connection open, the atoms stay (a bare server resets when its last client goes).
    internWindowManagerAtoms();

    constexpr int editorCount = 4;
    std::vector<OpenEditor> editors (editorCount);

    // The host's timers run the editors' event loop and painting, in short slices; the window
    // manager, once there, makes one round in each.
    FramingWindowManager* framing = nullptr;
    const auto runHostLoop = [&] (int milliseconds)
    {
        for (int ran = 0; ran < milliseconds; ran += 10)
        {
            if (framing != nullptr)
                framing->nextRound();

            for (auto& e : editors)
                if (e.rig != nullptr)
                    e.host->pumpMainThread (e.rig->get());

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    };

    for (int i = 0; i < editorCount; ++i)
    {
        auto& e = editors[(size_t) i];
        e.host = std::make_unique<TestHost>();
        e.rig = makeRig (*e.host);
        ASSERT_NE (e.rig, nullptr);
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
        runHostLoop (200);
    }

    std::vector<Window> hostWindows;
    for (auto& e : editors)
        hostWindows.push_back (e.window);

    {
        FramingWindowManager windowManager (hostWindows);
        ASSERT_NE (windowManager.connection(), nullptr);
        hostHandler.trust (windowManager.connection());
        windowManager.start();
        framing = &windowManager;

        // Every editor in view while the window manager reframes all of them.
        runHostLoop (1500);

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
            runHostLoop (500);
            e.gui->destroy (e.rig->get());
            e.editorExists = false;
        };

        hide (editors[0]);
        runHostLoop (600);
        hide (editors[1]);
        runHostLoop (300);
        destroyAroundEditor (editors[1]);
        hide (editors[2]);
        runHostLoop (600);
        destroyAroundEditor (editors[3]);
        runHostLoop (300);

        // Two hidden editors shown again, framed again, and closed again.
        for (int i : { 0, 2 })
        {
            auto& e = editors[(size_t) i];
            XMapWindow (hostConnection, e.window);
            XSync (hostConnection, False);
            EXPECT_TRUE (e.gui->show (e.rig->get()));
            windowManager.manage (e.window);
        }
        runHostLoop (1000);
        hide (editors[0]);
        runHostLoop (300);
        hide (editors[2]);
        runHostLoop (300);

        framing = nullptr;
        windowManager.stop();
        std::printf ("window manager rounds: %d\n", windowManager.rounds());
        EXPECT_GT (windowManager.rounds(), 10);
    }

    for (auto& e : editors)
    {
        if (e.editorExists)
            e.gui->destroy (e.rig->get());

        e.rig.reset();
        EXPECT_EQ (e.host->threadViolations.load(), 0);
    }

    XCloseDisplay (hostConnection);

    const auto errors = hostHandler.pluginErrors();
    std::printf ("X errors of the host's own connections: %d; of the plug-in's: %zu\n", hostHandler.hostErrors(), errors.size());
    EXPECT_TRUE (errors.empty()) << errors.size() << " X errors of the plug-in reached the host's handler, the first: " << errors.front();
    EXPECT_TRUE (hostHandler.stillInstalled()) << "the plug-in left an error handler of its own in place of the host's";
#else
    GTEST_SKIP() << "built without X11";
#endif
}

} // namespace
