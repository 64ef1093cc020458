// PADS, SEQ and CHOP: the eight-pad deck as a playable grid, the step sequencer and one pad's
// waveform with its chop window.

#include "editor/Tz48MainCrtDisplay.h"

#include "editor/Tz48MainCrtInternal.h"

#include <algorithm>
#include <cmath>

using namespace tz48crt;

namespace
{
// Keyboard hint per pad index 0..7, drawn at the top left of each pad cell; the letters match the
// two four-key rows of the footer hint.
const char* const padCellKeyLabels[] = { "P1 [Q]", "P2 [W]", "P3 [E]", "P4 [R]", "P5 [A]", "P6 [S]", "P7 [D]", "P8 [F]" };
// Shown at the top right of a pad cell only while the pad's tune is within ±0.04 semitones; any
// larger tune replaces it with the semitone value.
const char* const padNoteLabels[] = { "36/C1", "37/C#1", "38/D1", "39/D#1", "40/E1", "41/F1", "42/F#1", "43/G1" };
// Second line under the pad name, indexed by pad like the other tables; entry i belongs to pad
// i+1.
const char* const padChannelDescriptions[] = { "CH1 DYN SSM", "CH2 DYN SSM", "CH3 DARK RC", "CH4 DARK RC",
                                               "CH5 WARM RC", "CH6 WARM RC", "CH7 RAW DAC", "CH8 CHK<-7" };
// Row labels of the sequencer grid, one per pad in pad order.
const char* const padShortNames[] = { "P1 KICK", "P2 MIN9", "P3 808", "P4 TOM", "P5 SNAR", "P6 RIM", "P7 CHAT", "P8 OHAT" };

/** Pads 1-2 the primary accent, 3-6 the third, 7-8 the second: the three converter zones. */
int roleColourIndex (int pad) noexcept
{
    // Worked values: pad 0 or 1 gives 5, pads 2..5 give 7, pads 6 and 7 give 6; a negative index
    // falls into the first case and anything from 8 up into the last.
    return pad < 2 ? 5 : (pad < 6 ? 7 : 6);
}

// Callers here pass 0..255, which the cast keeps unchanged; a value above 255 wraps modulo 256.
juce::uint8 alpha (int a) noexcept { return (juce::uint8) a; }
} // namespace

//==============================================================================
// Geometry.

Rect tz48crt::padCellArea (Rect a, int i) noexcept
{
    // Four columns: 27 is 3 px left margin, three 7-px gaps and 3 px right margin, so width 427
    // gives cw = 100.
    const float cw = (a.getWidth() - 27.0f) / 4.0f;
    // Two rows: 14 is 3 px top margin, one 8-px gap and 3 px bottom margin.
    const float ch = (a.getHeight() - 14.0f) / 2.0f;
    // i % 4 picks the column and i / 4 the row; with cw = 100, pad 5 starts 3 + 107 = 110 px right
    // of the area's left edge, on the second row.
    return { a.getX() + 3.0f + (float) (i % 4) * (cw + 7.0f), a.getY() + 3.0f + (float) (i / 4) * (ch + 8.0f), cw, ch };
}

Rect tz48crt::seqStepCellArea (Rect a, int row, int step) noexcept
{
    // The 16 steps fill the span from 60 px right of the left edge to 2 px before the right edge,
    // less three 3.5-px gaps between groups of four; this reduces to (width − 72.5) / 16, so width
    // 632.5 gives sw = 35.
    const float sw = (a.getX() + a.getWidth() - 2.0f - (a.getX() + 60.0f) - 10.5f) / 16.0f;
    // Eight rows share the height after a 14-px header (where step numbers go) and 2 px at the
    // bottom.
    const float rh = (a.getHeight() - 16.0f) / 8.0f;
    // step / 4 adds one 3.5-px gap per completed group, so step 4 starts at 60 + 4·sw + 3.5; each
    // cell is 2 px narrower and 2.2 px shorter than its slot to leave gaps.
    return { a.getX() + 60.0f + (float) step * sw + (float) (step / 4) * 3.5f, a.getY() + 14.0f + (float) row * rh + 1.0f,
             sw - 2.0f, rh - 2.2f };
}

Rect tz48crt::seqRowLabelArea (Rect a, int row) noexcept
{
    // Uses the same row pitch and offset as seqStepCellArea so each label lines up with its row;
    // 54 px fits inside the 60-px label column.
    const float rh = (a.getHeight() - 16.0f) / 8.0f;
    return { a.getX() + 2.0f, a.getY() + 14.0f + (float) row * rh + 1.0f, 54.0f, rh - 2.2f };
}

// Tabs are 37.5 px wide on a 40.5-px pitch, leaving 3-px gaps; the eight tabs span 2 + 7·40.5 +
// 37.5 = 323 px.
Rect tz48crt::chopPadTabArea (Rect a, int i) noexcept { return { a.getX() + 2.0f + 40.5f * (float) i, a.getY() + 2.0f, 37.5f, 20.0f }; }
// REV ends 51 px from the right edge, leaving 3 px before TRIG, which ends 2 px from it.
Rect tz48crt::chopRevButtonArea (Rect a) noexcept { return { a.getX() + a.getWidth() - 99.0f, a.getY() + 2.0f, 48.0f, 20.0f }; }
Rect tz48crt::chopTrigButtonArea (Rect a) noexcept { return { a.getX() + a.getWidth() - 48.0f, a.getY() + 2.0f, 46.0f, 20.0f }; }
// Starts below the 20-px tab row; the 46 px removed are 27 above and 19 below, where the info line
// is drawn 15 px above the bottom.
Rect tz48crt::chopWaveArea (Rect a) noexcept { return { a.getX() + 2.0f, a.getY() + 27.0f, a.getWidth() - 4.0f, a.getHeight() - 46.0f }; }
// Fixed coordinates, not derived from a view area like the other rectangles here.
Rect tz48crt::seqMidiButtonArea() noexcept { return { 230.0f, 13.0f, 38.0f, 15.0f }; }

// Hit-tests with the same padCellArea geometry as paintPads, on the area viewArea gives for these
// bounds; the first pad in index order wins and −1 means the point is in a margin or gap.
int tz48crt::padIndexAt (Rect bounds, juce::Point<float> point) noexcept
{
    const Rect v = viewArea (bounds);
    for (int i = 0; i < 8; ++i)
        if (containsPoint (padCellArea (v, i), point))
            return i;
    return -1;
}

//==============================================================================
// Bodies.

void Tz48MainCrtDisplay::paintPads (juce::Graphics& g, Rect a)
{
    // Every colour below is looked up by index; out-of-range indices read the nearest end of the
    // palette.
    const auto& pal = *palette;
    for (int i = 0; i < 8; ++i)
    {
        const auto pi = (size_t) i;
        const Rect c = padCellArea (a, i);
        const juce::Colour role = pal[roleColourIndex (i)];
        // The 1.2 ceiling lets a slight over still count as signal while bounding the dB
        // conversion below.
        const float level = std::clamp (frame.meterLevel[pi], 0.0f, 1.2f);
        // Lit either on a fresh hit (velocity) or while the meter still shows level, so a pad
        // stays lit through its decay.
        const bool lit = frame.meterVelocity[pi] > 0.02f || level > 0.08f;

        g.setColour (lit ? role.withAlpha (alpha (61)) : pal[4].withAlpha (alpha (140)));
        g.fillRoundedRectangle (c, 5.5f);
        g.setColour (lit ? role : role.withAlpha (alpha (115)));
        g.drawRoundedRectangle (c, 5.5f, lit ? 1.8f : 1.0f);

        g.setFont (fontHint);
        g.setColour (pal[9]);
        g.drawText (padCellKeyLabels[i], Rect { c.getX() + 5.0f, c.getY() + 4.0f, 48.0f, 12.0f }, juce::Justification::centredLeft, false);

        const float tune = frame.tune[pi];
        const Rect tuneBox { c.getRight() - 48.0f, c.getY() + 4.0f, 43.0f, 12.0f };
        // Above ±0.04 semitones the tune replaces the note label in the pad's second-accent
        // colour.
        if (std::abs (tune) > 0.04f)
        {
            g.setColour (pal[6]);
            g.drawText (signedFixed (tune, 1, 0.0) + "st", tuneBox, juce::Justification::centredRight, false);
        }
        else
        {
            g.setColour (pal[10]);
            g.drawText (padNoteLabels[i], tuneBox, juce::Justification::centredRight, false);
        }

        g.setFont (fontPadName);
        g.setColour (lit ? juce::Colours::white : role.brighter (0.2f));
        // At most one line, squeezed horizontally down to 85% before the text is cut.
        g.drawFittedText (padNames[pi], wholeUnits ({ c.getX() + 4.0f, c.getY() + 26.0f, c.getWidth() - 8.0f, 20.0f }),
                          juce::Justification::centred, 1, 0.85f);

        g.setFont (fontChannel);
        g.setColour (role.withAlpha (alpha (235)));
        g.drawFittedText (padChannelDescriptions[i], wholeUnits ({ c.getX() + 4.0f, c.getY() + 48.0f, c.getWidth() - 8.0f, 14.0f }),
                          juce::Justification::centred, 1, 0.85f);

        const Rect bar { c.getX() + 6.0f, c.getBottom() - 14.0f, c.getWidth() - 12.0f, 7.0f };
        g.setColour (pal[11].darker (0.4f));
        g.fillRoundedRectangle (bar, 2.5f);
        // Levels at or below 0.0001 are treated as −60 dB, which avoids log10 of zero.
        const float d = level > 0.0001f ? 20.0f * std::log10 (level) : -60.0f;
        // Maps −48..0 dB onto 0..1: level 0.5 is −6.02 dB, giving (41.98)/48 ≈ 0.875; anything
        // above 0 dB fills the bar.
        const float fraction = std::clamp ((d + 48.0f) / 48.0f, 0.0f, 1.0f);
        // Fractions of 1% or less draw no sliver.
        if (fraction > 0.01f)
        {
            g.setColour (role);
            g.fillRoundedRectangle (bar.withWidth (std::max (fraction * bar.getWidth(), 0.0f)), 2.5f);
        }
    }

    paintFooterHint (g, a, "CLICK/QWER-ASDF = PLAY  |  WHEEL = TUNE PAD  |  DROP WAV = LOAD PAD/CHOP");
}

void Tz48MainCrtDisplay::paintSeq (juce::Graphics& g, Rect a)
{
    const auto& pal = *palette;
    // Any value outside 0..15 leaves every column unhighlighted, since no step equals it.
    const int current = frame.displayStep;

    g.setFont (fontStepNumber);
    for (int s = 0; s < 16; ++s)
    {
        // Row 0's cells supply the column x positions; the numbers are drawn in the 12 px above
        // them.
        const Rect c = seqStepCellArea (a, 0, s);
        // The playing step is white, downbeats (steps 1, 5, 9, 13) in the primary accent.
        g.setColour (s == current ? juce::Colours::white : (s % 4 == 0 ? pal[5] : pal[10]));
        g.drawText (juce::String (s + 1), Rect { c.getX(), a.getY(), c.getWidth(), 12.0f }, juce::Justification::centred, false);
    }

    const juce::Colour beatFace = pal[4].brighter (0.08f);
    const juce::Colour offFace = pal[4].darker (0.2f);
    const juce::Colour playingFace = juce::Colours::white.withAlpha (alpha (36));

    for (int d = 0; d < 8; ++d)
    {
        const auto pd = (size_t) d;
        const juce::Colour role = pal[roleColourIndex (d)];
        const Rect l = seqRowLabelArea (a, d);
        // Same 0.08 meter threshold as a lit pad cell in paintPads.
        g.setColour (frame.meterLevel[pd] > 0.08f ? role.withAlpha (alpha (71)) : pal[4].withAlpha (alpha (115)));
        g.fillRoundedRectangle (l, 3.0f);
        g.setFont (fontRowLabel);
        g.setColour (role.withAlpha (alpha (217)));
        g.drawFittedText (padShortNames[d], wholeUnits ({ l.getX() + 3.0f, l.getY() + 1.0f, 48.0f, std::max (l.getHeight() - 2.0f, 0.0f) }),
                          juce::Justification::centredLeft, 1, 0.85f);

        const juce::Colour accent = role.brighter (0.32f);
        for (int s = 0; s < 16; ++s)
        {
            const Rect c = seqStepCellArea (a, d, s);
            // A value of 0 is an empty step; positive values select the bar height tier below.
            const int v = frame.grid[pd][(size_t) s];
            const bool playing = s == current;

            g.setColour (playing ? playingFace : (s % 4 == 0 ? beatFace : offFace));
            g.fillRoundedRectangle (c, 2.5f);

            if (v > 0)
            {
                // Three tiers: 112 and up full height, 75..111 at 72%, 1..74 at 42%; with a 20-px
                // cell (17 usable) these give 17, 12.24 and 7.14 px, never under 4.
                const float factor = v >= 112 ? 1.0f : (v >= 75 ? 0.72f : 0.42f);
                const float bh = std::max ((c.getHeight() - 3.0f) * factor, 4.0f);
                const Rect bar { c.getX() + 1.5f, c.getBottom() - 1.5f - bh, c.getWidth() - 3.0f, bh };
                g.setColour (v >= 112 ? accent : role.withAlpha (alpha (v >= 75 ? 224 : 148)));
                g.fillRoundedRectangle (bar, 1.8f);
                // Only full-height steps get the white stripe along the bar's top.
                if (v >= 112)
                {
                    g.setColour (juce::Colours::white.withAlpha (alpha (217)));
                    g.fillRect (Rect { bar.getX() + 1.5f, bar.getY() + 1.0f, bar.getWidth() - 3.0f, 1.8f });
                }
            }

            if (playing)
                g.setColour (juce::Colours::white.withAlpha (alpha (204)));
            else
                g.setColour (role.withAlpha (alpha (v > 0 ? 140 : 46)));
            // The playing step's outline is thicker and white; others are faint when empty and
            // stronger when set.
            g.drawRoundedRectangle (c, 2.5f, playing ? 1.3f : 0.8f);
        }
    }

    paintFooterHint (g, a, "CLICK STEP = NORM / ACCENT / GHOST / OFF  |  [.MID] EXPORT  |  SWING 50-75%");
}

void Tz48MainCrtDisplay::paintChop (juce::Graphics& g, Rect a)
{
    const auto& pal = *palette;
    // p indexes every per-pad array below, so it has to be a valid pad index.
    const int p = frame.pad;
    const auto pp = (size_t) p;
    const juce::Colour role = pal[roleColourIndex (p)];

    // Pad tabs.
    g.setFont (fontHint);
    for (int m = 0; m < 8; ++m)
    {
        const Rect t = chopPadTabArea (a, m);
        const juce::Colour rm = pal[roleColourIndex (m)];
        const bool selected = m == p;
        g.setColour (selected ? rm.withAlpha (alpha (82)) : pal[4].withAlpha (alpha (128)));
        g.fillRoundedRectangle (t, 3.0f);
        g.setColour (selected ? rm : rm.withAlpha (alpha (107)));
        g.drawRoundedRectangle (t, 3.0f, selected ? 1.5f : 0.8f);
        g.setColour (selected ? juce::Colours::white : rm.brighter (0.15f));
        // A reversed pad's tab reads, for example, "P3R".
        g.drawText ("P" + juce::String (m + 1) + (frame.reverse[(size_t) m] ? "R" : ""), t, juce::Justification::centred, false);
    }

    // REV and TRIG.
    const bool reversed = frame.reverse[pp];
    const Rect rev = chopRevButtonArea (a);
    g.setColour (reversed ? pal[6].withAlpha (alpha (92)) : pal[4].withAlpha (alpha (140)));
    g.fillRoundedRectangle (rev, 3.5f);
    g.setColour (reversed ? pal[6] : pal[10].withAlpha (alpha (140)));
    g.drawRoundedRectangle (rev, 3.5f, reversed ? 1.5f : 0.9f);
    g.setColour (reversed ? juce::Colours::white : pal[9]);
    // The arrow prefix appears only while the selected pad is reversed.
    g.drawText (reversed ? "< REV" : "REV", rev, juce::Justification::centred, false);

    // Same velocity threshold as a lit pad cell, so TRIG lights while the pad is sounding.
    const bool sounding = frame.meterVelocity[pp] > 0.02f;
    const Rect trig = chopTrigButtonArea (a);
    g.setColour (sounding ? pal[5].withAlpha (alpha (107)) : pal[4].withAlpha (alpha (140)));
    g.fillRoundedRectangle (trig, 3.5f);
    g.setColour (sounding ? pal[5] : pal[5].withAlpha (alpha (140)));
    g.drawRoundedRectangle (trig, 3.5f, sounding ? 1.5f : 0.9f);
    g.setColour (juce::Colours::white);
    g.drawText ("TRIG", trig, juce::Justification::centred, false);

    // Wave box.
    const Rect w = chopWaveArea (a);
    g.setColour (pal[11].darker (0.35f));
    g.fillRoundedRectangle (w, 4.5f);
    g.setColour (pal[12].withAlpha (alpha (153)));
    // One-pixel centre line at the rounded vertical middle of the wave box.
    g.fillRect (Rect { w.getX() + 2.0f, (float) roundEven (w.getY() + w.getHeight() / 2.0f), w.getWidth() - 4.0f, 1.0f });

    const auto& cache = padCache[pp];
    const float s0 = frame.chopStart[pp];
    const float e0 = frame.chopEnd[pp];
    // Start and end are fractions of the box width: width 400 with 0.25 and 0.75 puts xs and xe
    // 100 and 300 px in.
    const float xs = w.getX() + w.getWidth() * s0;
    const float xe = w.getX() + w.getWidth() * e0;

    g.setColour (role.withAlpha (alpha (20)));
    // The window tint is at least 2 px wide, so a window with equal start and end stays visible.
    g.fillRect (Rect { xs, w.getY() + 1.0f, std::max (xe - xs, 2.0f), w.getHeight() - 2.0f });

    // Columns: inside the window in the pad's colour, outside dimmed. Columns are collected into two
    // rectangle lists so each colour is one fill.
    const float cw = w.getWidth() / (float) chopColumns;
    // Leaves a 0.6-px gap between columns, but never draws a column thinner than 1.2 px.
    const float barWidth = std::max (cw - 0.6f, 1.2f);
    const float mid = w.getY() + w.getHeight() / 2.0f;
    // With samples clamped to ±1.05 a full column reaches 0.462 of the height from the centre,
    // inside the box.
    const float amp = 0.44f * w.getHeight();
    // inside and outside persist between paints; clearing them here stops earlier columns from
    // being filled again.
    inside.clear();
    outside.clear();
    for (int l = 0; l < chopColumns; ++l)
    {
        // Until the cache holds valid columns every column reads 0 and draws as a thin centre
        // line.
        const float lo = cache.columnsValid ? cache.mins[(size_t) l] : 0.0f;
        const float hi = cache.columnsValid ? cache.maxs[(size_t) l] : 0.0f;
        const float top = mid - std::clamp (hi, -1.05f, 1.05f) * amp;
        // A silent column still gets 1.4 px of height.
        const float bottom = std::max (mid - std::clamp (lo, -1.05f, 1.05f) * amp, top + 1.4f);
        // Columns are classified by their centre: with 100 columns and start 0.25, column 24
        // (centre 0.245) is outside and column 25 (centre 0.255) inside.
        const float centre = ((float) l + 0.5f) / (float) chopColumns;
        (s0 <= centre && centre <= e0 ? inside : outside).addWithoutMerging ({ w.getX() + (float) l * cw, top, barWidth, bottom - top });
    }
    g.setColour (role.withAlpha (alpha (230)));
    g.fillRectList (inside);
    g.setColour (pal[10].withAlpha (alpha (56)));
    g.fillRectList (outside);

    g.setColour (juce::Colours::black.withAlpha (alpha (115)));
    // Each dimming strip is drawn only when its marker is more than 1 px in from that edge of the
    // box.
    if (xs > w.getX() + 1.0f)
        g.fillRect (Rect { w.getX() + 1.0f, w.getY() + 1.0f, xs - w.getX() - 1.0f, w.getHeight() - 2.0f });
    if (xe < w.getRight() - 1.0f)
        g.fillRect (Rect { xe, w.getY() + 1.0f, w.getRight() - 1.0f - xe, w.getHeight() - 2.0f });

    // The 218-px caption starts at xs + 20 and is shown only when more than 140 px remain between
    // xs + 22 and the right edge.
    if (reversed && w.getRight() - (xs + 22.0f) > 140.0f)
    {
        g.setFont (fontRowLabel);
        g.setColour (pal[6]);
        g.drawText ("<-- 12-BIT SAR/R-2R REVERSE COUNTER", Rect { xs + 20.0f, w.getY() + 3.0f, 218.0f, 13.0f },
                    juce::Justification::centredLeft, false);
    }

    // Start and end markers with their tags.
    g.setFont (fontMarker);
    // Draws a 2-px line centred on x across the full box height, then a filled tag carrying the
    // letter in black.
    const auto marker = [&] (float x, Rect tag, juce::Colour c, const char* letter) {
        g.setColour (c);
        g.fillRect (Rect { x - 1.0f, w.getY(), 2.0f, w.getHeight() });
        g.fillRoundedRectangle (tag, 2.0f);
        g.setColour (juce::Colours::black);
        g.drawText (letter, tag, juce::Justification::centred, false);
    };
    // The start tag hangs right of its line at the top and the end tag left of its line at the
    // bottom, so both sit inside the window.
    marker (xs, { xs, w.getY() + 2.0f, 15.0f, 13.0f }, pal[7], "S");
    marker (xe, { xe - 15.0f, w.getBottom() - 15.0f, 15.0f, 13.0f }, pal[5], "E");

    const float ph = frame.playhead[pp];
    // A playhead outside 0..1 is not drawn.
    if (ph >= 0.0f && ph <= 1.0f)
    {
        g.setColour (juce::Colours::white.withAlpha (alpha (235)));
        g.fillRect (Rect { w.getX() + w.getWidth() * ph - 0.9f, w.getY() + 1.0f, 1.8f, w.getHeight() - 2.0f });
    }

    g.setColour (role.withAlpha (alpha (115)));
    g.drawRoundedRectangle (w, 4.5f, 1.0f);

    g.setFont (fontHint);
    g.setColour (pal[9]);
    // Start and end are shown as whole percentages; RAM is the cache's sample-frame count.
    const juce::String info = "START " + juce::String (roundEven (100.0 * s0)) + "%  |  END " + juce::String (roundEven (100.0 * e0))
                              + "%  |  DAC GAIN " + signedFixed (frame.gainDb[pp], 1, 0.04) + " dB  |  RAM " + juce::String (cache.frames) + " SMP";
    g.drawFittedText (info, wholeUnits ({ a.getX() + 4.0f, a.getBottom() - 15.0f, a.getWidth() - 8.0f, 14.0f }),
                      juce::Justification::centred, 1, 0.85f);

    paintFooterHint (g, a, "DRAG WAVE = START/END  |  [REV] = REVERSE  |  WHEEL = TUNE (ALT = GAIN)");
}
