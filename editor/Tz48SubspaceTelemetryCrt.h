#pragma once

#include "editor/Tz48CrtPrimitives.h"
#include "editor/Tz48Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class Tz48AudioProcessor;

/** The small telemetry screen: five segmented bars for the energies of the QM03 engine's signal
    components (CLEAN, SINC, FOLD, QUANT, GLITCH) and four for the stereo input and output peaks.

    Painting reads only the levels that `refresh` copied from the processor on the editor's timer; it
    never touches the processor. The finished screen is cached twice, once with every segment dark and
    once with every segment lit, so a frame is the dark screen, the lit screen's part under each bar's
    lit segments and the value texts under their strip of glass. Opaque: the corners outside the
    tube's rounded body show the panel colour 2 of the section box the display sits in. */
class Tz48SubspaceTelemetryCrt : public juce::Component
{
public:
    /** What the display shows: linear levels (a non-finite level shows as silence). */
    struct Levels
    {
        std::array<float, 5> energies {}; ///< CLEAN, SINC, FOLD, QUANT, GLITCH; all 0 while a blind ABX trial runs
        std::array<float, 4> peaks {};    ///< IN L, IN R, OUT L, OUT R
        bool operator== (const Levels& o) const noexcept { return energies == o.energies && peaks == o.peaks; }
    };

    static constexpr float energyFloorDb = -84.0f;
    static constexpr float peakFloorDb = -60.0f;
    static constexpr int numSegments = 16;

    Tz48SubspaceTelemetryCrt (Tz48AudioProcessor& processor, const Tz48Palette* palette);
    ~Tz48SubspaceTelemetryCrt() override;

    /** Timer side: copies the telemetry levels (energies zeroed while a blind ABX trial runs) and
        repaints when a lit segment, a value text or the palette changed. Returns whether it repainted. */
    bool refresh();

    /** Shows the given levels (what refresh does with the processor's); repaints when needed. */
    bool setLevels (const Levels& newLevels);
    const Levels& getLevels() const noexcept { return levels; }

    /** How often the cached layers were drawn again (tests check that frames reuse them). */
    int getLayerBuildCount() const noexcept
    {
        return baseLayer.getBuildCount() + unlitLayer.getBuildCount() + litLayer.getBuildCount()
             + glassLayer.getBuildCount();
    }

    void paint (juce::Graphics& g) override;

    /** One vertical meter as a whole: body, sixteen segments, label and value text. */
    void drawMeterBar (juce::Graphics& g, juce::Rectangle<float> box, float level, float floorDb,
                       juce::Colour colour, const juce::String& label) const;

    // The meter's scale, shared by painting and tests.
    /** 20 log10 level, or floorDb for a level at or below 1e-6 or not finite. */
    static float levelToDb (float level, float floorDb) noexcept;
    /** Lit segments 0..16 for a level on a scale from floorDb to +3 dB. */
    static int litSegments (float level, float floorDb) noexcept;
    /** "-inf" within 1 dB of the floor, else the rounded dB value followed by "dB". */
    static juce::String valueText (float level, float floorDb);

    /** The bar boxes of a display of the given size: 0..4 energies, 5..8 peaks. */
    static std::array<juce::Rectangle<float>, 9> barBoxes (int width, int height) noexcept;

private:
    /** What a frame draws: lit segments and value texts per bar (0..4 energies, 5..8 peaks). */
    struct Shown
    {
        std::array<int, 9> lit {};
        std::array<juce::String, 9> values;
        bool operator== (const Shown& o) const noexcept { return lit == o.lit && values == o.values; }
    };
    static Shown shownFor (const Levels& l);

    /** A bar's body and label. */
    void drawBarBody (juce::Graphics& g, juce::Rectangle<float> box, const juce::String& label) const;
    /** A bar's sixteen segments, the lowest `lit` of them lit. */
    static void drawBarSegments (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour, int lit);
    /** A bar's value text above it. */
    void drawBarValue (juce::Graphics& g, juce::Rectangle<float> box, const juce::String& value) const;
    /** Tube, captions, divider, bar bodies and labels: everything but segments, values and glass. */
    void paintBase (juce::Graphics& g, const Tz48Palette& pal) const;
    /** The finished screen with every segment dark (or every one lit) under the glass. */
    void paintScreen (juce::Graphics& g, const Tz48Palette& pal, bool allLit) const;

    Tz48AudioProcessor& processor;
    const Tz48Palette* palette;
    Levels levels;
    Shown shown;
    Tz48Palette paintedPalette;
    Tz48CachedLayer baseLayer, unlitLayer, litLayer, glassLayer;
    juce::Font titleFont, barFont;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tz48SubspaceTelemetryCrt)
};
