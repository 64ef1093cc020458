// The editor embedded in a host window; needs an X server (ctest runs it on a virtual display of its own).

#include "ClapHostTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#if TZ48_CLAP_TEST_WITH_X11
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#endif

using namespace tz48test;

namespace
{

#if TZ48_CLAP_TEST_WITH_X11
std::atomic<int> xErrors { 0 };

/** The test's own connection to the X server, made to look like a desktop session's: the atoms
    a window manager creates (the editor's window sets and reads them) and a host error handler
    instead of Xlib's, which ends the process on any error. */
struct X11Session
{
    X11Session()
    {
        display = std::getenv ("DISPLAY") != nullptr ? XOpenDisplay (nullptr) : nullptr;

        if (display == nullptr)
            return;

        for (const char* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL" })
            XInternAtom (display, atom, False);

        XSync (display, False);
        xErrors = 0;
        previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent* e)
        {
            ++xErrors;
            std::fprintf (stderr, "X error %d, request %d.%d, resource 0x%lx\n", e->error_code, e->request_code, e->minor_code, e->resourceid);
            return 0;
        });
    }

    ~X11Session()
    {
        if (display == nullptr)
            return;

        for (auto w : windows)
            XDestroyWindow (display, w);

        XCloseDisplay (display);
        XSetErrorHandler (previousHandler);
    }

    /** A mapped top-level window of the host's, to embed the editor in. */
    clap_window_t hostWindow (uint32_t w, uint32_t h)
    {
        const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, w, h, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
        windows.push_back (window);

        clap_window_t clapWindow {};
        clapWindow.api = CLAP_WINDOW_API_X11;
        clapWindow.x11 = window;
        return clapWindow;
    }

    /** Points of a 7-pixel grid over the window that are not black; -1 when it cannot be read. */
    int paintedPoints (const clap_window_t& window, uint32_t w, uint32_t h) const
    {
        auto* image = XGetImage (display, static_cast<Window> (window.x11), 0, 0, w, h, AllPlanes, ZPixmap);

        if (image == nullptr)
            return -1;

        int painted = 0;

        for (uint32_t y = 0; y < h; y += 7)
            for (uint32_t x = 0; x < w; x += 7)
                painted += XGetPixel (image, static_cast<int> (x), static_cast<int> (y)) != 0 ? 1 : 0;

        XDestroyImage (image);
        return painted;
    }

    Display* display = nullptr;
    XErrorHandler previousHandler = nullptr;
    std::vector<Window> windows;
};
#endif

TEST_F (ClapHost, EditorEmbedsInAnX11Window)
{
    // The editor asks for its host timer when it is created at the latest, so a host that had no
    // timer to give while the instance started (one that grants timers only to running plug-ins)
    // shows it as well.
    struct Case { const char* what; bool timersOnlyAfterInit; };
    for (const auto& c : { Case { "timer support offered from the start", false },
                           Case { "timer support offered only after init", true } })
    {
        SCOPED_TRACE (c.what);
        TestHost editorHost;

        if (c.timersOnlyAfterInit)
            editorHost.withhold (CLAP_EXT_TIMER_SUPPORT);

        auto rig = makeRig (editorHost);
        ASSERT_NE (rig, nullptr);
        editorHost.offer (CLAP_EXT_TIMER_SUPPORT);
        EXPECT_EQ (editorHost.timers().empty(), c.timersOnlyAfterInit);
        const auto* gui = rig->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        ASSERT_NE (gui, nullptr);
        auto* p = rig->get();

        expectEmbeddedX11EditorOffered (*gui, p);

#if TZ48_CLAP_TEST_WITH_X11
        X11Session x11;

        if (x11.display == nullptr)
            GTEST_SKIP() << "no X display (run under xvfb-run)";

        ASSERT_TRUE (rig->activate (48000.0, 256));
        ASSERT_TRUE (gui->create (p, CLAP_WINDOW_API_X11, false));
        EXPECT_EQ (editorHost.timers().size(), 1u) << "the editor runs from one host timer";
        EXPECT_TRUE (gui->set_scale (p, 1.0));

        uint32_t w = 0, h = 0;
        ASSERT_TRUE (gui->get_size (p, &w, &h));
        EXPECT_GT (w, 0u);
        EXPECT_GT (h, 0u);

        const auto window = x11.hostWindow (w, h);
        ASSERT_TRUE (gui->set_parent (p, &window));
        EXPECT_TRUE (gui->show (p));

        // The host's timer drives the editor's painting and X events while audio runs, until the
        // editor has painted itself into the host's window.
        int blocks = 0;
        EXPECT_TRUE (serveUntil ([&] { return blocks >= 20 && x11.paintedPoints (window, w, h) > 0; },
                                 [&] {
                                     EXPECT_EQ (rig->process (256), CLAP_PROCESS_CONTINUE);
                                     ++blocks;
                                     editorHost.pumpMainThread (p);
                                     std::this_thread::sleep_for (std::chrono::milliseconds (5));
                                 },
                                 "the editor to paint into the host's window"));
        EXPECT_GT (x11.paintedPoints (window, w, h), 0);

        uint32_t w2 = 0, h2 = 0;
        ASSERT_TRUE (gui->get_size (p, &w2, &h2));
        EXPECT_EQ (w2, w);
        EXPECT_EQ (h2, h);

        if (! gui->can_resize (p))
        {
            EXPECT_TRUE (gui->set_size (p, w, h));
            EXPECT_FALSE (gui->set_size (p, w + 10, h + 10));
        }

#if ! TZ48_CLAP_TEST_FIXTURE
        // The product's own panel: opened at 1161 x 774, resizable between 660 x 440 and 2640 x 1760
        // at a fixed 3:2 aspect ratio.
        EXPECT_EQ (w, 1161u);
        EXPECT_EQ (h, 774u);
        ASSERT_TRUE (gui->can_resize (p));

        clap_gui_resize_hints_t hints {};
        ASSERT_TRUE (gui->get_resize_hints (p, &hints));
        EXPECT_TRUE (hints.can_resize_horizontally);
        EXPECT_TRUE (hints.can_resize_vertically);
        EXPECT_TRUE (hints.preserve_aspect_ratio);
        EXPECT_EQ (hints.aspect_ratio_width * 2, hints.aspect_ratio_height * 3);

        uint32_t aw = 300, ah = 300;
        ASSERT_TRUE (gui->adjust_size (p, &aw, &ah));
        EXPECT_EQ (aw, 660u);
        EXPECT_EQ (ah, 440u);
        aw = 5000, ah = 5000;
        ASSERT_TRUE (gui->adjust_size (p, &aw, &ah));
        EXPECT_EQ (aw, 2640u);
        EXPECT_EQ (ah, 1760u);

        // A host that sets sizes of its own, including none at all, never breaks the panel.
        for (const auto& [sw, sh] : { std::pair { 1320u, 880u }, std::pair { 660u, 440u }, std::pair { 0u, 0u },
                                     std::pair { 3000u, 500u }, std::pair { w, h } })
        {
            EXPECT_TRUE (gui->set_size (p, sw, sh));
            editorHost.pumpMainThread (p, 2);
            uint32_t gw = 0, gh = 0;
            ASSERT_TRUE (gui->get_size (p, &gw, &gh));
            EXPECT_EQ (gw, sw);
            EXPECT_EQ (gh, sh);
        }
#endif

        EXPECT_TRUE (gui->set_scale (p, 2.0));
        ASSERT_TRUE (gui->get_size (p, &w2, &h2));
        EXPECT_NEAR (static_cast<double> (w2), 2.0 * w, 2.0);

        EXPECT_TRUE (gui->hide (p));
        gui->destroy (p);
        editorHost.pumpMainThread (p, 3);

        // A second editor after the first is gone.
        ASSERT_TRUE (gui->create (p, CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE (gui->set_parent (p, &window));
        EXPECT_TRUE (gui->show (p));
        editorHost.pumpMainThread (p, 3);
        gui->destroy (p);
        EXPECT_EQ (xErrors.load(), 0);
        EXPECT_EQ (editorHost.threadViolations.load(), 0);
#else
        GTEST_SKIP() << "built without X11";
#endif
    }
}

} // namespace
