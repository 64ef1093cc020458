#pragma once

#include "editor/Tz48Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Tz48AudioProcessor;

/** The hardware panel behind every control: brushed plate, double frame, screws, engraved section
    boxes, the header with the product title, the selected converter's description, the status line,
    the unit number and the footer. Takes no mouse clicks.

    Painting reads only what `refresh` copied (hardware row, unit number) and the editor's status text
    and palette; the panel is buffered to an image, so the displays and controls above it repaint
    without repainting the plate. */
class Tz48ChassisBackground : public juce::Component
{
public:
    Tz48ChassisBackground (Tz48AudioProcessor& processor, const Tz48Palette* palette, const juce::String* status);
    ~Tz48ChassisBackground() override;

    /** Timer side: copies the hardware row and the active slot's unit number, and repaints when they,
        the status text or the palette changed. Returns whether it repainted. */
    bool refresh();

    void paint (juce::Graphics& g) override;

    /** A section box of rounded corners in `fill`, with an accent tick, title and rule when titled. */
    void drawEngravedBox (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour fill,
                          const juce::String& title, juce::Colour accent) const;

    /** Hardware row for a raw "tz48_hardware" value: truncated, clamped to 0..10. */
    static int hardwareRowFor (float rawHardware) noexcept;
    /** "UNIT #" and the low 16 bits of a unit seed as four upper-case hex digits. */
    static juce::String unitText (uint64_t unitSeed);

    int getHardwareRow() const noexcept { return hardwareRow; }
    const juce::String& getUnitText() const noexcept { return unit; }

private:
    Tz48AudioProcessor& processor;
    const Tz48Palette* palette;
    const juce::String* status;

    int hardwareRow = 0;
    juce::String unit;
    juce::String paintedStatus;
    Tz48Palette paintedPalette;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tz48ChassisBackground)
};

/** A slotted screw head at `centre`, the slot turned by `angle` radians; fixed colours. */
void drawScrew (juce::Graphics& g, juce::Point<float> centre, float angle);
