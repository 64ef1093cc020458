/*
 * Turns the processor's telemetry into a display with nine segmented meters. `refresh` copies the
 * levels on the timer, and `setLevels` reduces them to a `Shown` record holding each bar's
 * lit-segment count and value text. It repaints only when that record or the palette differs from
 * the last paint. `paint` keeps four cached layers (base, all-dark screen, all-lit screen, glass)
 * and builds each frame from them: the dark screen, then a slice of the lit screen over each bar's
 * lit segments, then the value strip redrawn from the base with fresh texts and glass over it.
 * `barBoxes` gives the geometry that every layer and frame share.
 */
#include "editor/Tz48SubspaceTelemetryCrt.h"

#include "editor/Tz48Fonts.h"
#include "processor/Tz48AudioProcessor.h"

#include <cmath>

namespace
{
    const char* const energyLabels[5] = { "CLEAN", "SINC", "FOLD", "QUANT", "GLITCH" };
    const char* const peakLabels[4] = { "IN L", "IN R", "OUT L", "OUT R" };

    // Bar colours by palette index: CLEAN primary, SINC third, the error components second accent;
    // inputs third, outputs primary.
    constexpr int barColourIndex[9] = { 5, 7, 6, 6, 6, 7, 7, 5, 5 };

    // The two loudest segments warn in red whatever the theme.
    const juce::Colour overColour (0xFFFF4D4D);

    // Stored levels stay finite, so `getLevels` never hands back a NaN or an infinity even when
    // the telemetry held one.
    float finiteLevel (float level) noexcept
    {
        return std::isfinite (level) ? level : 0.0f;
    }

    // Bars 0..4 are energies on the -84 dB scale; bars 5..8 are peaks on the -60 dB scale.
    float floorOfBar (int bar) noexcept
    {
        return bar < 5 ? Tz48SubspaceTelemetryCrt::energyFloorDb : Tz48SubspaceTelemetryCrt::peakFloorDb;
    }

    const char* labelOfBar (int bar) noexcept
    {
        return bar < 5 ? energyLabels[bar] : peakLabels[bar - 5];
    }
}

Tz48SubspaceTelemetryCrt::Tz48SubspaceTelemetryCrt (Tz48AudioProcessor& p, const Tz48Palette* pal)
    : processor (p), palette (pal), titleFont (crtFont (10.2f)), barFont (crtFont (8.8f))
{
    jassert (palette != nullptr);
    // The tube covers the component; its rounded corners show the section box's panel colour.
    setOpaque (true);
    shown = shownFor (levels);
}

Tz48SubspaceTelemetryCrt::~Tz48SubspaceTelemetryCrt() = default;

//==============================================================================
float Tz48SubspaceTelemetryCrt::levelToDb (float level, float floorDb) noexcept
{
    // Below -120 dBFS, and any value that is not a number or infinite, reads as silence.
    if (! std::isfinite (level) || ! (level > 0.000001f))
        return floorDb;
    // Example: a level of 0.5 gives about -6.02 dB.
    return 20.0f * std::log10 (level);
}

int Tz48SubspaceTelemetryCrt::litSegments (float level, float floorDb) noexcept
{
    const float v = levelToDb (level, floorDb);
    // The scale runs from the floor up to +3 dB, and the 0.03 slack lights a segment a little
    // before the level reaches its top. On the peak scale, 0 dBFS gives f = 60/63 ≈ 0.952, which
    // passes the threshold 15/16 - 0.03 = 0.9075 but not 0.97, so it lights 15 segments. All 16
    // need about +1.1 dB.
    const float f = juce::jlimit (0.0f, 1.0f, (v - floorDb) / (3.0f - floorDb));
    int lit = 0;
    for (int k = 0; k < numSegments; ++k)
        if (f >= (float) (k + 1) / (float) numSegments - 0.03f)
            ++lit;
    return lit;
}

juce::String Tz48SubspaceTelemetryCrt::valueText (float level, float floorDb)
{
    const float v = levelToDb (level, floorDb);
    // A level of 0, or anything below the floor such as 1e-5 (-100 dB) on the -84 dB energy scale,
    // reads "-inf".
    if (v <= floorDb + 1.0f)
        return "-inf";
    return juce::String (juce::roundToInt (v)) + "dB";
}

std::array<juce::Rectangle<float>, 9> Tz48SubspaceTelemetryCrt::barBoxes (int width, int height) noexcept
{
    juce::ignoreUnused (width);
    // The width is ignored because the bars sit at fixed x positions: energies span 18..278 and
    // peaks span 314..438, on either side of the divider at x 302. With H = 200, d = 180, each bar
    // is 131 tall and every bottom lies at H - 28.
    const float d = (float) juce::jmax (height - 20, 0);
    const float barHeight = juce::jmax (d - 49.0f, 0.0f);
    std::array<juce::Rectangle<float>, 9> boxes;
    for (int i = 0; i < 5; ++i)
        boxes[(size_t) i] = { 18.0f + 55.0f * (float) i, 41.0f, 40.0f, barHeight };
    for (int j = 0; j < 4; ++j)
        boxes[(size_t) (5 + j)] = { 314.0f + 33.0f * (float) j, 41.0f, 25.0f, barHeight };
    return boxes;
}

Tz48SubspaceTelemetryCrt::Shown Tz48SubspaceTelemetryCrt::shownFor (const Levels& l)
{
    Shown s;
    for (int bar = 0; bar < 9; ++bar)
    {
        // Bars 0..4 read the energies and bars 5..8 read the peaks, the same split that
        // `floorOfBar` and `labelOfBar` use.
        const float level = bar < 5 ? l.energies[(size_t) bar] : l.peaks[(size_t) (bar - 5)];
        s.lit[(size_t) bar] = litSegments (level, floorOfBar (bar));
        s.values[(size_t) bar] = valueText (level, floorOfBar (bar));
    }
    return s;
}

//==============================================================================
bool Tz48SubspaceTelemetryCrt::refresh()
{
    // Each value is a separate relaxed load, so one frame may mix levels from different audio
    // blocks.
    const auto& t = processor.converter.getTelemetry();
    Levels l;
    // A blind trial hides which engine is heard, so its component energies stay dark.
    if (! processor.abxArmed.load (std::memory_order_relaxed))
        for (size_t i = 0; i < l.energies.size(); ++i)
            l.energies[i] = t.subspaceRms[i].load (std::memory_order_relaxed);
    l.peaks = { t.inPeakL.load (std::memory_order_relaxed), t.inPeakR.load (std::memory_order_relaxed),
                t.outPeakL.load (std::memory_order_relaxed), t.outPeakR.load (std::memory_order_relaxed) };
    return setLevels (l);
}

bool Tz48SubspaceTelemetryCrt::setLevels (const Levels& newLevels)
{
    for (size_t i = 0; i < levels.energies.size(); ++i)
        levels.energies[i] = finiteLevel (newLevels.energies[i]);
    for (size_t i = 0; i < levels.peaks.size(); ++i)
        levels.peaks[i] = finiteLevel (newLevels.peaks[i]);

    auto next = shownFor (levels);
    // `paintedPalette` is what the last `paint` used, so a theme change repaints even when no
    // level moved. `shown` is replaced either way.
    const bool changed = ! (next == shown) || *palette != paintedPalette;
    shown = std::move (next);
    if (changed)
        repaint();
    return changed;
}

//==============================================================================
void Tz48SubspaceTelemetryCrt::drawBarBody (juce::Graphics& g, juce::Rectangle<float> b, const juce::String& label) const
{
    const auto& pal = *palette;
    g.setColour (pal[4].darker (0.3f));
    g.fillRoundedRectangle (b, 3.0f);

    g.setFont (barFont);
    g.setColour (pal[9]);
    g.drawText (label, juce::Rectangle<float> (b.getX() - 4.0f, b.getBottom() + 2.0f, b.getWidth() + 8.0f, 13.0f),
                juce::Justification::centred, false);
}

void Tz48SubspaceTelemetryCrt::drawBarSegments (juce::Graphics& g, juce::Rectangle<float> b, juce::Colour colour, int lit)
{
    // Sixteen segments from the bottom; the top two are the red overload zone. A dark segment keeps
    // a faint trace of its colour.
    const float pitch = (b.getHeight() - 4.0f) / (float) numSegments;
    // When the bar is too short for a segment to have any height, nothing is drawn.
    if (! (pitch - 1.8f > 0.0f))
        return;
    for (int k = 0; k < numSegments; ++k)
    {
        // Segments 14 and 15 are the top two.
        const auto c = k >= 14 ? overColour : colour;
        g.setColour (k < lit ? c : c.withAlpha ((juce::uint8) 28));
        // Each segment is pitch - 1.8 tall. The 1.8 gap below a segment is centred at bottom - 2 -
        // k * pitch + 0.1, and `paint` cuts the lit slice along that line. With a bar of 131,
        // pitch = 127/16 = 7.9375.
        g.fillRoundedRectangle (b.getX() + 2.5f, b.getBottom() - 2.0f - (float) (k + 1) * pitch + 1.0f,
                                b.getWidth() - 5.0f, pitch - 1.8f, 1.5f);
    }
}

void Tz48SubspaceTelemetryCrt::drawBarValue (juce::Graphics& g, juce::Rectangle<float> b, const juce::String& value) const
{
    g.setFont (barFont);
    g.setColour ((*palette)[10]);
    g.drawText (value, juce::Rectangle<float> (b.getX() - 4.0f, b.getY() - 13.0f, b.getWidth() + 8.0f, 12.0f),
                juce::Justification::centred, false);
}

// Draws one bar straight from a raw level, without the cached layers or `shown`.
void Tz48SubspaceTelemetryCrt::drawMeterBar (juce::Graphics& g, juce::Rectangle<float> box, float level, float floorDb,
                                             juce::Colour colour, const juce::String& label) const
{
    drawBarBody (g, box, label);
    drawBarSegments (g, box, colour, litSegments (level, floorDb));
    drawBarValue (g, box, valueText (level, floorDb));
}

void Tz48SubspaceTelemetryCrt::paintBase (juce::Graphics& g, const Tz48Palette& pal) const
{
    const int W = getWidth(), H = getHeight();
    const float d = (float) juce::jmax (H - 20, 0);

    g.fillAll (pal[2]);
    drawCrtTube (g, { 0.0f, 0.0f, (float) W, (float) H }, pal, 8, 4);

    g.setFont (titleFont);
    drawPhosphorText (g, "QM03 ORTHOGONAL SUBSPACE ENERGY (dBFS)", { 14.0f, 10.0f, 290.0f, 16.0f },
                      juce::Justification::centredLeft, pal[6]);
    // The caption's right edge lands at W - 14, mirroring the 14 px inset of the left caption.
    drawPhosphorText (g, "STEREO I/O PEAK", { (float) juce::jmax (W - 20, 0) + 10.0f - 134.0f, 10.0f, 130.0f, 16.0f },
                      juce::Justification::centredRight, pal[5]);

    const auto boxes = barBoxes (W, H);
    for (int bar = 0; bar < 9; ++bar)
        drawBarBody (g, boxes[(size_t) bar], labelOfBar (bar));

    // The divider runs from y 28 down to d + 6 = H - 14, and is drawn only when that span is
    // positive (H > 42).
    if (d + 6.0f > 28.0f)
    {
        g.setColour (pal[12].withAlpha ((juce::uint8) 166));
        g.fillRect (302.0f, 28.0f, 1.0f, d + 6.0f - 28.0f);
    }
}

void Tz48SubspaceTelemetryCrt::paintScreen (juce::Graphics& g, const Tz48Palette& pal, bool allLit) const
{
    const int W = getWidth(), H = getHeight();
    // This starts from the base layer's image, which is why the base has to be built before either
    // screen.
    baseLayer.drawImage (g);
    const auto boxes = barBoxes (W, H);
    for (int bar = 0; bar < 9; ++bar)
        drawBarSegments (g, boxes[(size_t) bar], pal[barColourIndex[bar]], allLit ? numSegments : 0);
    drawCrtGlass (g, { 0.0f, 0.0f, (float) W, (float) H }, pal);
}

void Tz48SubspaceTelemetryCrt::paint (juce::Graphics& g)
{
    const auto& pal = *palette;
    // Recorded so that `setLevels` can tell when the palette has changed since this paint.
    paintedPalette = pal;
    const int W = getWidth(), H = getHeight();
    const juce::Rectangle<float> area (0.0f, 0.0f, (float) W, (float) H);

    // The layers follow the palette, the size and the pixel scale; the base is built first because
    // both finished screens start from it.
    baseLayer.ensure (g, W, H, pal, 0, true, [&] (juce::Graphics& ig) { paintBase (ig, pal); });
    unlitLayer.ensure (g, W, H, pal, 0, true, [&] (juce::Graphics& ig) { paintScreen (ig, pal, false); });
    litLayer.ensure (g, W, H, pal, 0, true, [&] (juce::Graphics& ig) { paintScreen (ig, pal, true); });
    // Holds only the glass, which is needed to cover the value strip once its texts are drawn.
    glassLayer.ensure (g, W, H, pal, 0, false, [&] (juce::Graphics& ig) { drawCrtGlass (ig, area, pal); });

    unlitLayer.drawImage (g);

    const auto boxes = barBoxes (W, H);
    // Every box shares the same height, so the pitch of bar 0 serves all nine.
    const float pitch = (boxes[0].getHeight() - 4.0f) / (float) numSegments;
    if (pitch - 1.8f > 0.0f)
        for (int bar = 0; bar < 9; ++bar)
        {
            const auto& b = boxes[(size_t) bar];
            const int lit = shown.lit[(size_t) bar];
            // A bar with no lit segment keeps the dark screen.
            if (lit == 0)
                continue;
            // The cut runs through the middle of the gap above the highest lit segment.
            const float top = b.getBottom() - 2.0f - (float) lit * pitch + 0.1f;
            litLayer.drawPart (g, { b.getX(), top, b.getWidth(), b.getBottom() - top });
        }

    // The values sit in a strip above the bars: that strip is drawn again from the base, the texts
    // go on it, and the glass goes over it.
    const juce::Rectangle<float> strip (0.0f, boxes[0].getY() - 13.0f, (float) W, 12.0f);
    baseLayer.drawPart (g, strip);
    for (int bar = 0; bar < 9; ++bar)
        drawBarValue (g, boxes[(size_t) bar], shown.values[(size_t) bar]);
    glassLayer.drawPart (g, strip);
}
