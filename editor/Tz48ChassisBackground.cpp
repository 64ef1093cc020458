/*
 * Paints the panel's fixed plate in design units: a shaded, brushed backdrop, borders, a header
 * naming the selected hardware entry, the status line, the engraved section boxes, the unit
 * number, the footer and the screws. The component is buffered to an image, so the plate is only
 * redrawn when `refresh` finds a change and calls repaint. `refresh` reads the hardware parameter
 * and the active slot's seed from the processor. It also compares the palette and status text,
 * which the editor owns and passes in by pointer, against the copies that `paint` last drew with.
 */
#include "editor/Tz48ChassisBackground.h"

#include "editor/Tz48Fonts.h"
#include "processor/Tz48AudioProcessor.h"

#include <cmath>

namespace
{
    // Both `fillIndex` and `accentIndex` index into the palette, so a section follows palette
    // changes.
    struct SectionBox
    {
        juce::Rectangle<float> box;
        int fillIndex;
        const char* title;
        int accentIndex;
    };

    // The engraved sections of the panel, in drawing order.
    const SectionBox sectionBoxes[] = {
        { { 20.0f, 104.0f, 798.0f, 92.0f }, 2, "TIER 1A // CONVERTER, CLOCK & FILTER LINEAGE  (11 SILICON TOPOLOGIES)", 5 },
        { { 20.0f, 202.0f, 798.0f, 296.0f }, 2, "TIER 1B // HERO PERFORMANCE & DYNAMIC FILTER  (PRIMARY ACOUSTIC IMPACT)", 5 },
        { { 20.0f, 504.0f, 798.0f, 186.0f }, 3, "TIER 2 // IMPOSSIBLE HARDWARE -- ORTHOGONAL SUBSPACE & DYNAMIC TAIL DEGRADER", 6 },
        { { 826.0f, 104.0f, 474.0f, 586.0f }, 2, "DUAL-TRACE PHOSPHOR CRT, DUR-8 PADS & SUBSPACE TELEMETRY", 5 },
        { { 20.0f, 696.0f, 1280.0f, 150.0f }, 3, "TIER 3 // SILICON DIE TRIMS, BPM MODULATOR & TDM BUS", 8 },
    };

    // `angle` is in radians and sets the direction of the screw's slot.
    struct Screw
    {
        float x, y, angle;
    };

    // Placed at the corners and at mid-height on the left and right edges of the 1320 x 880 design
    // space.
    const Screw screws[] = {
        { 13.0f, 16.0f, 0.5f }, { 1307.0f, 16.0f, 1.9f }, { 13.0f, 440.0f, 2.4f },
        { 1307.0f, 440.0f, 0.9f }, { 13.0f, 864.0f, 1.2f }, { 1307.0f, 864.0f, 2.7f },
    };

    const char* const footerText =
        "QUILLMARSH AUDIO  //  TZ-48 TWELVE-BIT CONVERTER LINEAGE PROCESSOR  //  CIRCUIT MODELS ARE APPROXIMATIONS; "
        "PART NUMBERS NAME COMPONENT CLASSES ONLY AND IMPLY NO ENDORSEMENT";
}

// Draws three layers in order: an offset shadow, a gradient-lit head, and a slot across the head.
void drawScrew (juce::Graphics& g, juce::Point<float> centre, float angle)
{
    const float cx = centre.x, cy = centre.y;
    const float r = 5.8f;

    g.setColour (juce::Colour (0x8C000000));
    // The shadow sits offset down and to the right of the head.
    g.fillEllipse (cx - r + 0.8f, cy - r + 1.2f, 2.0f * r, 2.0f * r);

    // Lit from the upper left.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFDEDEDE), cx - 2.9f, cy - 3.48f,
                                             juce::Colour (0xFF5E6166), cx + 5.8f, cy + 5.8f, false));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

    // The slot runs through the centre along `angle`, extending 4.176 units each way.
    const float dx = 4.176f * std::cos (angle), dy = 4.176f * std::sin (angle);
    g.setColour (juce::Colour (0xFF25272A));
    g.drawLine (cx - dx, cy - dy, cx + dx, cy + dy, 1.7f);
}

//==============================================================================
Tz48ChassisBackground::Tz48ChassisBackground (Tz48AudioProcessor& p, const Tz48Palette* pal, const juce::String* statusText)
    : processor (p), palette (pal), status (statusText)
{
    // Both pointers are dereferenced in `paint` and `refresh` without checks, and this check only
    // runs in debug builds.
    jassert (palette != nullptr && status != nullptr);
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
    // The plate is drawn once into an image; the displays and controls over it repaint on their own.
    setBufferedToImage (true);
    // Sets `hardwareRow` and `unit` before the first paint, so `paint` never reads them unset.
    refresh();
}

Tz48ChassisBackground::~Tz48ChassisBackground() = default;

int Tz48ChassisBackground::hardwareRowFor (float rawHardware) noexcept
{
    // The value 10 is passed as the highest row index.
    return tz48params::indexFrom (rawHardware, 10);
}

juce::String Tz48ChassisBackground::unitText (uint64_t unitSeed)
{
    // Keeps the seed's low 16 bits as four upper-case hex digits. For example, seed 0x1234abcd
    // gives "UNIT #ABCD" and seed 5 gives "UNIT #0005".
    return "UNIT #" + juce::String::toHexString ((int) (unitSeed & 0xFFFFu)).toUpperCase().paddedLeft ('0', 4);
}

bool Tz48ChassisBackground::refresh()
{
    const int row = hardwareRowFor (processor.plain (tz48params::hardware));
    // Limits the slot to the highest valid index before it indexes `slotSeeds`.
    const int slot = tz48params::indexFrom (processor.plain (tz48params::activeSlot), Tz48AudioProcessor::numSlots - 1);
    auto newUnit = unitText (processor.slotSeeds[(size_t) slot].load (std::memory_order_relaxed));

    // Row and unit are compared with the values stored by the last refresh. Status and palette are
    // compared with what `paint` last drew, so this keeps returning true until a paint has picked
    // up the new text or colours.
    const bool changed = row != hardwareRow || newUnit != unit || *status != paintedStatus || *palette != paintedPalette;
    hardwareRow = row;
    unit = std::move (newUnit);
    if (changed)
        repaint();
    return changed;
}

//==============================================================================
void Tz48ChassisBackground::drawEngravedBox (juce::Graphics& g, juce::Rectangle<float> b, juce::Colour fill,
                                             const juce::String& title, juce::Colour accent) const
{
    const auto& pal = *palette;
    g.setColour (fill);
    g.fillRoundedRectangle (b, 7.0f);
    g.setColour (pal[4]);
    g.drawRoundedRectangle (b, 7.0f, 1.5f);

    // The header box at the top passes an empty title, so it gets only its fill and outline.
    if (title.isEmpty())
        return;

    g.setColour (accent.withAlpha ((juce::uint8) 217));
    g.fillRoundedRectangle (b.getX() + 10.0f, b.getY() + 7.0f, 4.0f, 13.0f, 1.5f);

    g.setColour (pal[9]);
    g.setFont (panelFont (10.2f, 0.1f));
    g.drawText (title, juce::Rectangle<float> (b.getX() + 20.0f, b.getY() + 5.0f, b.getWidth() - 30.0f, 17.0f),
                juce::Justification::centredLeft, false);

    // The rule under the title is drawn only when the box is wider than 20 units.
    if (b.getX() + 10.0f < b.getRight() - 10.0f)
    {
        g.setColour (pal[10].withAlpha ((juce::uint8) 56));
        // Rounding puts the one-unit rule on a whole row of the design space.
        g.fillRect (b.getX() + 10.0f, std::round (b.getY() + 25.0f), b.getWidth() - 20.0f, 1.0f);
    }
}

void Tz48ChassisBackground::paint (juce::Graphics& g)
{
    const auto& pal = *palette;
    // These copies are recorded before drawing, and they are what `refresh` compares against.
    paintedPalette = pal;
    paintedStatus = *status;

    const int W = getWidth(), H = getHeight();
    const float w = (float) W, h = (float) H;

    // Plate: shaded from colour 0 at the top to colour 1 at the bottom, brushed with a faint
    // highlight on every third line. Each line is one solid fill of its shade (the gradient's colour
    // at the line's centre, brushing blended in), which draws the same plate as a gradient fill with
    // the brushing laid over it at a fraction of the cost.
    if (W > 0)
        for (int y = 0; y < H; ++y)
        {
            // Each row takes the gradient colour at its centre. For example, with h = 880, row 0
            // uses t = 0.5 / 880 and row 879 uses t = 879.5 / 880.
            auto shade = pal[0].interpolatedWith (pal[1], ((float) y + 0.5f) / h);
            // Brushes rows 0, 3, 6 and so on.
            if (y % 3 == 0)
                shade = shade.overlaidWith (juce::Colour (0x05FFFFFF));
            g.setColour (shade);
            g.fillRect (0.0f, (float) y, w, 1.0f);
        }

    g.setColour (pal[4]);
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, w, h), 6.0f);
    g.setColour (pal[8].withAlpha ((juce::uint8) 166));
    // `jmax` keeps the inner frame's size from going negative when the component is smaller than
    // 14 units either way.
    g.drawRect (juce::Rectangle<float> (7.0f, 7.0f, juce::jmax (w - 14.0f, 0.0f), juce::jmax (h - 14.0f, 0.0f)), 1.2f);

    drawEngravedBox (g, { 20.0f, 14.0f, 1280.0f, 82.0f }, pal[3], {}, pal[5]);

    // Header plate behind the slot buttons.
    const juce::Rectangle<float> plate (366.0f, 19.0f, 548.0f, 72.0f);
    g.setColour (pal[4].brighter (0.04f));
    g.fillRoundedRectangle (plate, 5.0f);
    g.setColour (pal[5].withAlpha ((juce::uint8) 71));
    g.drawRoundedRectangle (plate, 5.0f, 1.0f);

    g.setFont (panelFont (9.0f, 0.06f));
    g.setColour (pal[10]);
    g.drawText ("SLOT", juce::Rectangle<float> (371.0f, 23.0f, 34.0f, 26.0f), juce::Justification::centredLeft, false);
    g.drawText ("REF", juce::Rectangle<float> (556.0f, 23.0f, 26.0f, 26.0f), juce::Justification::centredLeft, false);

    // Uses the row that the last `refresh` stored.
    const auto& entry = hardwareEntryFor (hardwareRow);

    g.setColour (pal[5]);
    g.setFont (headlineFont (19.5f, 0.04f));
    // With one line and a minimum horizontal scale of 0.9, a long title is squeezed rather than
    // wrapped.
    g.drawFittedText ("QUILLMARSH // TZ-48", { 30, 19, 330, 24 }, juce::Justification::centredLeft, 1, 0.9f);

    g.setColour (pal[9]);
    g.setFont (panelFont (10.6f, 0.04f));
    g.drawFittedText (juce::String (entry.shortName) + "  |  " + entry.chipChain, { 30, 44, 330, 18 },
                      juce::Justification::centredLeft, 1, 0.8f);

    g.setColour (pal[10]);
    g.setFont (panelFont (8.6f, 0.03f));
    g.drawFittedText (entry.lineage, { 30, 63, 330, 15 }, juce::Justification::centredLeft, 1, 0.8f);

    if (status->isNotEmpty())
    {
        g.setColour (pal[6]);
        g.drawFittedText (*status, { 30, 77, 330, 14 }, juce::Justification::centredLeft, 1, 0.8f);
    }

    for (const auto& s : sectionBoxes)
        drawEngravedBox (g, s.box, pal[s.fillIndex], s.title, pal[s.accentIndex]);

    g.setColour (pal[6]);
    g.setFont (crtFont (10.0f));
    // Right-aligned inside the top of the Tier 3 box.
    g.drawText (unit, juce::Rectangle<float> (606.0f, 700.0f, 102.0f, 20.0f), juce::Justification::centredRight, false);

    g.setColour (pal[10].withAlpha ((juce::uint8) 199));
    g.setFont (panelFont (8.4f, 0.02f));
    g.drawFittedText (footerText, { 28, 850, 1264, 22 }, juce::Justification::centred, 1, 0.78f);

    // Drawn last so the screws lie over the border and boxes.
    for (const auto& s : screws)
        drawScrew (g, { s.x, s.y }, s.angle);
}
