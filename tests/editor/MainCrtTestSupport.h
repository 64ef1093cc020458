#pragma once

#include "editor/Tz48MainCrtDisplay.h"
#include "editor/Tz48Palette.h"
#include "processor/Tz48AudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tz48test
{

/** A prepared processor and a main CRT at the design size, with the editor members it points to. */
struct MainCrtRig
{
    explicit MainCrtRig (int view = crtViewScope, int hardware = 1, double rate = 48000.0)
        : palette (paletteForHardware (hardware)), crtView (view)
    {
        processor.prepareToPlay (rate, 256);
        display = std::make_unique<Tz48MainCrtDisplay> (
            processor, &palette, &crtView, &selectedPad,
            [this] (const juce::String& text) { lastStatus = text; ++statusCount; },
            [this] { ++midiExports; });
        display->setBounds (0, 0, 450, 290);
    }

    /** Switches the view the way the editor does: write the member, then refresh. */
    void show (int view)
    {
        crtView = view;
        display->refreshFromProcessor();
    }

    juce::MouseEvent event (juce::Point<float> pos, juce::ModifierKeys mods = {}, int clicks = 1)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return { source, pos, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, display.get(), display.get(), now, pos, now, clicks, false };
    }

    void press (juce::Point<float> pos, juce::ModifierKeys mods = {})
    {
        display->mouseDown (event (pos, mods));
    }

    void release (juce::Point<float> pos = {}) { display->mouseUp (event (pos)); }

    void wheel (juce::Point<float> pos, float deltaY, juce::ModifierKeys mods = {}, bool smooth = false)
    {
        juce::MouseWheelDetails w {};
        w.deltaX = 0.0f;
        w.deltaY = deltaY;
        w.isReversed = false;
        w.isSmooth = smooth;
        w.isInertial = false;
        display->mouseWheelMove (event (pos, mods), w);
    }

    /** Renders the display at a scale into an image, as the window would. */
    juce::Image render (float scale = 1.0f)
    {
        display->refreshFromProcessor();
        return display->createComponentSnapshot (display->getLocalBounds(), true, scale);
    }

    Tz48AudioProcessor processor;
    Tz48Palette palette;
    int crtView = 0;
    int selectedPad = 0;
    juce::String lastStatus;
    int statusCount = 0;
    int midiExports = 0;
    std::unique_ptr<Tz48MainCrtDisplay> display;
};

inline const juce::Rectangle<float> designBounds { 0.0f, 0.0f, 450.0f, 290.0f };

} // namespace tz48test
