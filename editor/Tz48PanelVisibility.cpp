// The X11 headers define macros (None, Status, Bool, ...) that clash with ordinary names, so the
// one question that needs the window system is asked from this file alone.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/Tz48PanelVisibility.h"

namespace
{
/** Whether the native window is mapped along with every window above it. Asked of the X server on
    each call (one round trip): nothing tells a child window that an ancestor went. A window the
    server no longer has (a host destroyed its parent before taking the editor down) shows nothing;
    the error that answers for it is trapped, since in a plug-in the process's X error handler is
    the host's, which may end the process. */
bool windowViewable (juce::ComponentPeer& peer)
{
   #if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return true;

    const auto window = static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle()));
    XWindowAttributes attributes {};

    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    const juce::XWindowSystemUtilities::ScopedXErrorTrap errorTrap;
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return false;

    return attributes.map_state == IsViewable;
   #else
    return ! peer.isMinimised();
   #endif
}
} // namespace

bool tz48PanelHidden (const juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return false;

    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return true;

    return ! windowViewable (*peer);
}
