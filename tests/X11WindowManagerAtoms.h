#pragma once

// For tests that put windows on a bare virtual X server: the atoms a window manager creates, which
// JUCE's windows look up without creating them and then set and read.

#include <X11/Xlib.h>

namespace tz48test
{
inline void internWindowManagerAtoms()
{
    if (Display* display = XOpenDisplay (nullptr))
    {
        for (const char* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE_SKIP_TASKBAR",
                                  "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_PID",
                                  "_NET_WM_ICON", "_NET_WM_NAME", "_NET_WM_STATE_ABOVE" })
            XInternAtom (display, atom, False);
        XSync (display, False);
        XCloseDisplay (display);
    }
}
} // namespace tz48test
