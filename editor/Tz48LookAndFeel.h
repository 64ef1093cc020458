#pragma once

#include "editor/Tz48Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The dark hardware-panel look of the editor's standard controls: text buttons, combo boxes and their
    pop-up menus, linear and rotary sliders. Every colour comes from `palette`; the colour JUCE passes
    in for a button background is ignored. Two component properties steer the drawing by their
    presence alone: "altTint" (button tint is colour 6 instead of 5) and "subspace" (slider value bar
    and thumb line in colour 6). Serves the embedded panel type faces through getTypefaceForFont. */
class Tz48LookAndFeel : public juce::LookAndFeel_V4
{
public:
    Tz48LookAndFeel();
    ~Tz48LookAndFeel() override;

    /** Writes the palette into the colour ids of pop-up menus, combo boxes, labels and text editors. */
    void applyPalette();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    /** Font size of a button's text by its size (9.0, 9.5 or 10.0). */
    static float buttonFontHeight (int width, int height) noexcept;

    /** JUCE's brighter(amount) and darker(amount) in one: each of red, green and blue scaled towards
        white (amount > 0) or multiplied by 1 / (1 + amount) for darker; `darkerBy` with a negative
        amount brightens (channels capped at 255) without the framework's assertion. */
    static juce::Colour darkerBy (juce::Colour c, float amount) noexcept;

    Tz48Palette palette;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tz48LookAndFeel)
};
