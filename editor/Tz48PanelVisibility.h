#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** True when nothing of a component can be seen although a window holds it: the component or one
    of its parents is not visible, or the window holding it is not viewable (a host that hides its
    plug-in window unmaps one of its own windows, which the plug-in's window never hears of; a
    minimised window is unmapped too) or gone (a host destroyed it before taking the editor down).
    A component that no window holds yet is not called hidden: there is nothing to tell it from,
    and nothing paints it. Message thread only. */
bool tz48PanelHidden (const juce::Component& component);
