// The X11 headers define macros (None, Status, Bool, ...) that clash with ordinary names, so the
// one question that needs JUCE's window-system class is asked from this file alone.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ClapJuceRuntime.h"

namespace quillmarsh::tz48::clapwrap::juceRuntime
{

bool isWindowSystemAvailable()
{
    auto* windowSystem = juce::XWindowSystem::getInstance();
    return windowSystem != nullptr && windowSystem->isX11Available() && windowSystem->getDisplay() != nullptr;
}

} // namespace quillmarsh::tz48::clapwrap::juceRuntime
