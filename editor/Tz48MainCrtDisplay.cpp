/*
 * Renders the main CRT screen. Each refreshFromProcessor call copies the processor's telemetry,
 * parameters and pad-deck atomics into a Frame, and asks for a repaint only when that frame, the
 * palette or the pad bank differs from what was last painted. Only the fields the current view
 * shows are captured, so data belonging to hidden views causes no repaints. Pad names, lengths and
 * chop waveform columns are cached per bank generation and rebuilt outside paint. paint draws a
 * cached tube layer, then either the ABX overlay or the header with the chosen view and resampler
 * banner, and finally a cached glass layer.
 */
#include "editor/Tz48MainCrtDisplay.h"

#include "editor/Tz48CrtPrimitives.h"
#include "editor/Tz48Fonts.h"
#include "editor/Tz48MainCrtInternal.h"

#include <algorithm>
#include <cmath>

using namespace tz48crt;

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

// Every float read from the audio side passes through this, so a NaN or infinity becomes the
// caller's neutral value before it reaches the screen.
float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }
} // namespace

//==============================================================================
// Shared geometry of the frame.

Rect tz48crt::viewArea (Rect b) noexcept
{
    // The view is the bounds inset 10 px left and right, starting 36 px down. The height loses 20,
    // 26 and 18 px, clamped at zero after each step. Example: bounds of 400 x 300 at the origin
    // give {10, 36, 380, 236}.
    const float w = std::max (b.getWidth() - 20.0f, 0.0f);
    const float h = std::max (std::max (std::max (b.getHeight() - 20.0f, 0.0f) - 26.0f, 0.0f) - 18.0f, 0.0f);
    return { b.getX() + 10.0f, b.getY() + 36.0f, w, h };
}

bool tz48crt::containsPoint (Rect r, juce::Point<float> p) noexcept
{
    // Half-open: a point on the right or bottom edge is outside, so two adjacent areas never both
    // claim it.
    return p.x >= r.getX() && p.x < r.getRight() && p.y >= r.getY() && p.y < r.getBottom();
}

juce::String tz48crt::fixed (double value, int decimals)
{
    // A NaN or infinite value prints as 0 with the requested number of decimals.
    return juce::String (std::isfinite (value) ? value : 0.0, decimals);
}

int tz48crt::roundEven (double v) noexcept
{
    if (! std::isfinite (v))
        return 0;
    // Non-finite input gives 0, and the clamp keeps the result inside int range. nearbyint follows
    // the current rounding mode, which by default sends halves to the even neighbour: 2.5 gives 2
    // and 3.5 gives 4.
    return (int) std::nearbyint (std::clamp (v, -2.0e9, 2.0e9));
}

juce::Rectangle<int> tz48crt::wholeUnits (Rect r) noexcept
{
    // Each of x, y, width and height is rounded on its own, so the right edge can differ by one
    // from rounding x + width.
    return { roundEven (r.getX()), roundEven (r.getY()), roundEven (r.getWidth()), roundEven (r.getHeight()) };
}

//==============================================================================

Tz48MainCrtDisplay::Tz48MainCrtDisplay (Tz48AudioProcessor& p, const Tz48Palette* paletteIn, int* crtViewIn,
                                        int* selectedPadIn, StatusCallback statusIn, ExportCallback exportIn)
    : processor (p),
      palette (paletteIn),
      crtView (crtViewIn),
      selectedPad (selectedPadIn),
      onStatus (std::move (statusIn)),
      onExportMidi (std::move (exportIn)),
      fontHeader (crtFont (10.2f)),
      fontMidi (crtFont (8.4f)),
      fontAbx (crtFont (11.0f)),
      fontAbxHeadline (headlineFont (18.0f, 0.02f)),
      fontAbxHelp (panelFont (11.2f, 0.08f)),
      fontResampler (crtFont (9.5f)),
      fontScopeFooter (crtFont (9.4f)),
      fontFooter (crtFont (9.2f)),
      fontHint (crtFont (8.8f)),
      fontPadName (headlineFont (11.2f, 0.03f)),
      fontChannel (crtFont (8.4f)),
      fontStepNumber (crtFont (8.2f)),
      fontRowLabel (crtFont (8.5f)),
      fontMarker (crtFont (8.4f))
{
    // The three pointers are dereferenced without checks in every refresh and paint, so they must
    // stay valid for the display's whole lifetime.
    jassert (palette != nullptr && crtView != nullptr && selectedPad != nullptr);
    // The tube is painted edge to edge over the section panel's colour, so nothing behind shows.
    setOpaque (true);
    // Captures the first frame before any paint; because nothing has been painted yet, this call
    // always requests a repaint.
    refreshFromProcessor();
}

Tz48MainCrtDisplay::~Tz48MainCrtDisplay()
{
    // A press still held when the display goes away would hold the pad (and its note repeat) for good.
    releaseHeldPad();
    onStatus = nullptr;
    onExportMidi = nullptr;
}

int Tz48MainCrtDisplay::clampedSelectedPad() const noexcept
{
    // Clamped to 0..7 because the pad index addresses the eight-entry pad arrays and caches
    // directly.
    return std::clamp (*selectedPad, 0, 7);
}

//==============================================================================
// The frame record.

void Tz48MainCrtDisplay::captureFrame (Frame& f)
{
    const auto& t = processor.converter.getTelemetry();
    auto& deck = processor.padDeck;

    // Fields outside the current view keep the values of a fresh Frame, so the equality test in
    // refreshFromProcessor reacts only to data the view draws.
    f.view = *crtView;
    f.pad = clampedSelectedPad();
    f.abxArmed = processor.abxArmed.load (relaxed);
    f.resamplerState = deck.resamplerState.load (relaxed);
    f.resamplerProgress = std::clamp (finiteOr (deck.resamplerProgress.load (relaxed), 0.0f), 0.0f, 1.0f);
    f.bankGeneration = deck.getBankGeneration();

    if (f.abxArmed)
    {
        // Only the trial's score shows while it runs.
        f.abxHits = processor.abxHits.load (relaxed);
        f.abxTrials = processor.abxTrials.load (relaxed);
        // Zeroing the resampler state keeps its banner hidden while the trial runs; the early
        // return skips all view data.
        f.resamplerState = 0;
        f.resamplerProgress = 0.0f;
        return;
    }

    // View ids are ranges: scope through Bode are signal views and pads through chop are pad
    // views. An id in neither range gets only the common fields.
    const bool signalView = f.view >= crtViewScope && f.view <= crtViewBode;
    const bool padView = f.view >= crtViewPads && f.view <= crtViewChop;

    if (signalView)
    {
        f.activeSlot = processor.getActiveSlot();
        f.refSlot = processor.getRefSlot();
        f.modDepth = finiteOr (processor.plain (tz48params::modDepth), 0.0f);
        f.nullResidualDb = finiteOr (t.nullResidualDb.load (relaxed), -160.0f);
        f.clockHz = finiteOr (t.clockHz.load (relaxed), 0.0f);
        f.envLevel = finiteOr (t.envLevel.load (relaxed), 0.0f);
        f.modValue = finiteOr (t.modValue.load (relaxed), 0.0f);

        if (f.view != crtViewBode)
        {
            f.activeGainDb = finiteOr (t.activeGainDb.load (relaxed), 0.0f);
            f.latencySamples = t.latencySamples.load (relaxed);
            f.sampleRate = finiteOr ((float) processor.currentSampleRate.load (relaxed), 48000.0f);
            // The write position is read with acquire ordering, the only non-relaxed load here,
            // before the ring entries are read.
            f.scopeWritePos = t.scopeWritePos.load (std::memory_order_acquire);

            // The newest 1024 samples of both rings; sample 1023 is the newest.
            for (uint32_t n = 0; n < (uint32_t) scopeLength; ++n)
            {
                // Unsigned wraparound and the mask make the index wrap: at write position 5000 the
                // loop reads entries 3976 through 4999, and at write position 10 the first index
                // lands at the far end of the ring. The samples go into the display's own act and
                // ref arrays, not into the frame.
                const uint32_t idx = (f.scopeWritePos + n - (uint32_t) scopeLength) & quillmarsh::tz48::ConverterTelemetry::scopeMask;
                act[n] = finiteOr (t.activeScope[idx].load (relaxed), 0.0f);
                ref[n] = finiteOr (t.refScope[idx].load (relaxed), 0.0f);
            }
        }
        else
        {
            // Slot records are fetched here, never while painting (the active one takes the slot
            // lock or reads the parameters); each playback clock is computed once per fetch.
            const SlotSettings a = bodeModulatedSlot (processor.getSlotSettings (f.activeSlot), f.modValue);
            // The reference slot gets no modulation; only the active slot's settings are shifted
            // by the current modulation value.
            const SlotSettings r = processor.getSlotSettings (f.refSlot);
            const double clockA = bodePlaybackClockHz (a);
            const double clockR = bodePlaybackClockHz (r);
            for (int i = 0; i < bodePoints; ++i)
            {
                const float tt = (float) i / (float) (bodePoints - 1);
                // Log-spaced frequencies: t = 0 gives 20 Hz, t = 1 gives 22 kHz and the midpoint
                // about 663 Hz.
                const float hz = 20.0f * std::pow (1100.0f, tt);
                f.bodeAct[(size_t) i] = bodeResponseDb (a, clockA, hz, f.envLevel);
                f.bodeRef[(size_t) i] = bodeResponseDb (r, clockR, hz, f.envLevel);
            }
        }
    }

    if (padView)
    {
        const double bpm = processor.hostBpm.load (relaxed);
        // A non-finite host tempo falls back to the processor's default.
        f.hostBpm = std::isfinite (bpm) ? bpm : processor.defaultBpm;
        f.seqSwing = finiteOr (processor.plain (tz48params::seqSwing), 50.0f);
        // The direct-out count is fetched only for the pad view header, and the step cursor stays
        // -1 outside the sequencer view.
        f.enabledDirectOuts = f.view == crtViewPads ? processor.countEnabledDirectOuts() : 0;
        f.userBankEngaged = deck.userBankEngaged.load (relaxed);
        f.patternIndex = deck.patternIndex.load (relaxed);
        f.displayStep = f.view == crtViewSeq ? deck.displayStep.load (relaxed) : -1;

        for (size_t i = 0; i < 8; ++i)
        {
            f.meterLevel[i] = finiteOr (deck.meterLevel[i].load (relaxed), 0.0f);
            f.meterVelocity[i] = finiteOr (deck.meterVelocity[i].load (relaxed), 0.0f);
            f.tune[i] = finiteOr (deck.padTuneSemitones[i].load (relaxed), 0.0f);
            f.reverse[i] = deck.padReverse[i].load (relaxed);
            if (f.view == crtViewChop)
            {
                // A non-finite playhead reads as -1, and non-finite chop ends fall back to the
                // whole sample, 0 to 1.
                f.playhead[i] = finiteOr (deck.playhead[i].load (relaxed), -1.0f);
                f.chopStart[i] = finiteOr (deck.padChopStart[i].load (relaxed), 0.0f);
                f.chopEnd[i] = finiteOr (deck.padChopEnd[i].load (relaxed), 1.0f);
                f.gainDb[i] = finiteOr (deck.padGainDb[i].load (relaxed), 0.0f);
            }
            // The 8 x 16 step grid is copied only for the sequencer view.
            if (f.view == crtViewSeq)
                for (size_t s = 0; s < 16; ++s)
                    f.grid[i][s] = deck.stepGrid[i][s].load (relaxed);
        }
    }
}

void Tz48MainCrtDisplay::refreshBankCache (uint64_t generation)
{
    cachedGeneration = generation;
    // The rate is floored at 8000 Hz so a zero or unset rate cannot break the division. Example:
    // 96000 frames at 48000 Hz give 2000 ms.
    const double rate = std::max (processor.padDeck.sampleRate.load (relaxed), 8000.0);
    for (int i = 0; i < 8; ++i)
    {
        auto& c = padCache[(size_t) i];
        padNames[(size_t) i] = juce::String (processor.getPadName (i));
        c.frames = processor.padDeck.getPadLength (i);
        c.lengthMs = (double) c.frames * 1000.0 / rate;
        // Columns are marked stale here, and ensureChopColumns rebuilds them lazily, only for the
        // pad the chop view shows.
        c.columnsValid = false;
    }
}

void Tz48MainCrtDisplay::ensureChopColumns (int pad)
{
    auto& c = padCache[(size_t) pad];
    if (c.columnsValid)
        return;
    // One scan per pad and published bank, on the timer's tick, never inside a paint.
    c.frames = processor.padDeck.getPadWaveform (pad, c.mins.data(), c.maxs.data(), chopColumns, &c.lengthMs);
    for (size_t k = 0; k < (size_t) chopColumns; ++k)
    {
        c.mins[k] = finiteOr (c.mins[k], 0.0f);
        c.maxs[k] = finiteOr (c.maxs[k], 0.0f);
    }
    c.columnsValid = true;
}

bool Tz48MainCrtDisplay::refreshFromProcessor()
{
    Frame next;
    captureFrame (next);

    // The palette is compared with the copy taken in the last paint, so a palette change repaints
    // even when the data is unchanged; until the first paint, every refresh repaints.
    bool changed = ! framePainted || ! (next == frame) || paintedPalette != *palette;

    if (next.bankGeneration != cachedGeneration)
    {
        // A new bank generation reloads names, lengths and columns, and forces a repaint even if
        // the frames compare equal.
        refreshBankCache (next.bankGeneration);
        changed = true;
    }
    // Runs after any bank refresh, so the columns are scanned from the new bank; while the ABX
    // overlay hides the chop view, no scan is made.
    if (next.view == crtViewChop && ! next.abxArmed)
        ensureChopColumns (next.pad);

    // The stored frame is replaced on every call, whether or not it changed.
    frame = next;
    if (changed)
        repaint();
    return changed;
}

//==============================================================================
// Paint.

void Tz48MainCrtDisplay::paint (juce::Graphics& g)
{
    const Rect bounds = getLocalBounds().toFloat();
    const Rect area = viewArea (bounds);
    const auto& pal = *palette;

    // Recorded before drawing so that the next refresh compares against what this paint used.
    paintedPalette = pal;
    framePainted = true;

    // The tube and graticule are the same frame after frame: kept as an image per palette and size.
    // The section panel's colour in the tube's rounded corners keeps the component opaque.
    tubeLayer.draw (g, getWidth(), getHeight(), pal, 0, true, [&] (juce::Graphics& lg) {
        lg.fillAll (pal[2]);
        drawCrtTube (lg, bounds, pal, 10, 6);
    });

    // The ABX overlay replaces the header and the view entirely; the tube and the glass still
    // frame it.
    if (frame.abxArmed)
    {
        paintAbxOverlay (g, area);
    }
    else
    {
        // paintHeader relies on this font being current; the sequencer header switches to the MIDI
        // font for its button and then restores this one.
        g.setFont (fontHeader);
        paintHeader (g, area);

        switch (frame.view)
        {
            case crtViewScope: paintScope (g, area); break;
            case crtViewFft:   paintFft (g, area); break;
            case crtViewBode:  paintBode (g, area); break;
            case crtViewPads:  paintPads (g, area); break;
            case crtViewSeq:   paintSeq (g, area); break;
            case crtViewChop:  paintChop (g, area); break;
            // An unknown view id draws only the header.
            default: break;
        }

        // The resampler banner goes over the view and under the glass.
        if (frame.resamplerState != 0)
            paintResamplerOverlay (g, area);
    }

    // The glass is drawn last so that it covers the view, the header and any overlay.
    glassLayer.draw (g, getWidth(), getHeight(), pal, 0, false, [&] (juce::Graphics& lg) {
        drawCrtGlass (lg, bounds, pal);
    });
}

namespace
{
const char* const slotLetters[] = { "A", "B", "C", "D" };
// Out-of-range slot ids clamp to A or D instead of indexing past the table.
const char* slotLetter (int s) { return slotLetters[std::clamp (s, 0, 3)]; }

// Indexed by pad 0..7 in the chop header.
const char* const chopChannelLabels[] = { "CH1 SSM", "CH2 SSM", "CH3 DRK", "CH4 DRK",
                                          "CH5 WRM", "CH6 WRM", "CH7 RAW", "CH8 CHK" };
} // namespace

juce::String tz48crt::nullText (float nullResidualDb)
{
    // Residuals at or below -145 dB, or non-finite ones, show the floor text; -62.34 shows as "dAB
    // -62.3dB".
    if (! std::isfinite (nullResidualDb) || nullResidualDb <= -145.0f)
        return "NULL <-145dB";
    return "dAB " + fixed (nullResidualDb, 1) + "dB";
}

juce::String tz48crt::modulationText (float modDepth, float modValue, float envLevel)
{
    // With a modulation depth above 0.01 either way, the signed modulation amount shows as a
    // percentage: depth 0.5 with value -0.4 gives " MOD -20%", and zero gives " MOD +0%".
    // Otherwise the envelope level shows, 0.5 giving " ENV 50%".
    if (std::abs (modDepth) > 0.01f)
    {
        const int v = roundEven ((double) modDepth * (double) modValue * 100.0);
        return " MOD " + juce::String (v >= 0 ? "+" : "") + juce::String (v) + "%";
    }
    return " ENV " + juce::String (roundEven ((double) envLevel * 100.0)) + "%";
}

juce::String tz48crt::signedFixed (double v, int decimals, double plusAbove)
{
    // A plus sign appears only above plusAbove, so with the chop header's 0.04 a tune of 0.03
    // prints as "0.0", not "+0.0", while 0.2 prints as "+0.2".
    return (v > plusAbove ? "+" : "") + fixed (v, decimals);
}

void Tz48MainCrtDisplay::paintHeader (juce::Graphics& g, Rect a)
{
    const auto& pal = *palette;
    const auto left = juce::Justification::centredLeft;
    const auto right = juce::Justification::centredRight;
    const float aRight = a.getRight();

    switch (frame.view)
    {
        case crtViewPads:
        {
            drawPhosphorText (g, frame.userBankEngaged ? "DUR-8 PAD DECK // USER SAMPLES & CHOPS" : "DUR-8 PAD DECK // 4-ZONE COUPLED MUX",
                              { 14.0f, 12.0f, 0.62f * a.getWidth(), 18.0f }, left, pal[5]);
            // The pad view's right field shows the stem count once any direct out is enabled, and
            // the host tempo otherwise.
            const int n = frame.enabledDirectOuts;
            const juce::String text = n >= 1 ? "STEMS " + juce::String (n) + "/8 | MIDI 36..43"
                                             : fixed (frame.hostBpm, 1) + " BPM | MIDI 36..43";
            drawPhosphorText (g, text, { aRight - 168.0f, 12.0f, 164.0f, 18.0f }, right, pal[6]);
            break;
        }
        case crtViewSeq:
        {
            drawPhosphorText (g, "SEQ-16 // " + juce::String (quillmarsh::tz48::Tz48Tdm8PadDeck::getPatternPresetName (frame.patternIndex)),
                              { 14.0f, 12.0f, 214.0f, 18.0f }, left, pal[5]);

            // The .MID button is drawn into seqMidiButtonArea; the MIDI font is used only for its
            // label, and the header font is set back for the text after it.
            const Rect b = seqMidiButtonArea();
            g.setColour (pal[6].withAlpha ((juce::uint8) 56));
            g.fillRoundedRectangle (b, 3.0f);
            g.setColour (pal[6]);
            g.drawRoundedRectangle (b, 3.0f, 1.0f);
            g.setFont (fontMidi);
            g.drawText (".MID", b, juce::Justification::centred, false);
            g.setFont (fontHeader);

            drawPhosphorText (g, "SWING " + fixed (frame.seqSwing, 1) + "% | " + fixed (frame.hostBpm, 1) + " BPM",
                              { aRight - 166.0f, 12.0f, 162.0f, 18.0f }, right, pal[6]);
            break;
        }
        case crtViewChop:
        {
            const int p = frame.pad;
            const auto ps = (size_t) p;
            drawPhosphorText (g, "CHOP // P" + juce::String (p + 1) + " " + padNames[ps] + " [" + chopChannelLabels[ps] + "]",
                              { 14.0f, 12.0f, 0.58f * a.getWidth(), 18.0f }, left, pal[5]);
            // The chopped region's length is the chop share, floored at 2 %, times the pad's
            // cached length: start 0.25 and end 0.75 on a 2000 ms pad give 1000 ms.
            const double share = std::max ((double) frame.chopEnd[ps] - (double) frame.chopStart[ps], 0.02);
            const int lengthMs = roundEven (share * padCache[ps].lengthMs);
            const juce::String text = juce::String (frame.reverse[ps] ? "REV ON | " : "FWD | ") + juce::String (lengthMs) + " ms | "
                                      + signedFixed (frame.tune[ps], 1, 0.04) + " st";
            // Reverse turns the right field to colour 6; forward uses colour 7.
            drawPhosphorText (g, text, { aRight - 182.0f, 12.0f, 178.0f, 18.0f }, right, frame.reverse[ps] ? pal[6] : pal[7]);
            break;
        }
        default:
        {
            // Signal views show the clock and the Nyquist frequency in kHz, so a clock of 44100 Hz
            // reads "CLK 44.10k NYQ 22.05k".
            const juce::String text = juce::String ("ACT:") + slotLetter (frame.activeSlot) + " vs REF:" + slotLetter (frame.refSlot)
                                      + " | CLK " + fixed (frame.clockHz / 1000.0, 2) + "k NYQ " + fixed (frame.clockHz / 2.0 / 1000.0, 2) + "k";
            drawPhosphorText (g, text, { 14.0f, 12.0f, 0.61f * a.getWidth(), 18.0f }, left, pal[5]);
            drawPhosphorText (g, nullText (frame.nullResidualDb) + " |" + modulationText (frame.modDepth, frame.modValue, frame.envLevel),
                              { aRight - 184.0f, 12.0f, 180.0f, 18.0f }, right, pal[7]);
            break;
        }
    }
}

void Tz48MainCrtDisplay::paintAbxOverlay (juce::Graphics& g, Rect a)
{
    const auto& pal = *palette;
    g.setFont (fontAbx);
    drawPhosphorText (g, "DOUBLE-BLIND ABX TRIAL ACTIVE  |  SCORE " + juce::String (frame.abxHits) + "/" + juce::String (frame.abxTrials),
                      { 16.0f, 12.0f, a.getWidth() - 12.0f, 18.0f }, juce::Justification::centredLeft, pal[6]);

    // The panel box is inset 24 px left and right and 36 px from the top, and is 72 px shorter
    // than the area, clamped at zero.
    const Rect r { a.getX() + 24.0f, a.getY() + 36.0f, std::max (a.getWidth() - 48.0f, 0.0f), std::max (a.getHeight() - 72.0f, 0.0f) };
    g.setColour (pal[6].withAlpha ((juce::uint8) 46));
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (pal[6]);
    g.drawRoundedRectangle (r, 8.0f, 1.4f);

    g.setFont (fontAbxHeadline);
    // The headline is centred in the top 48 % of the area, starting 24 px down.
    g.drawText ("MYSTERY SOURCE [ X ] ENGAGED", Rect { a.getX(), a.getY() + 24.0f, a.getWidth(), std::max (0.48f * a.getHeight(), 0.0f) },
                juce::Justification::centred, false);

    g.setColour (pal[9]);
    g.setFont (fontAbxHelp);
    // The help text may wrap to three lines and squeeze to 88 % of its width; wholeUnits gives
    // drawFittedText the integer box it takes.
    g.drawFittedText ("1. Click [ACT], [REF], and [X] in the Arena Bar to audition blind.\n"
                      "2. Click [X=ACT?] or [X=REF?] above to lock in your verdict!",
                      wholeUnits ({ a.getX() + 28.0f, a.getY() + 78.0f, std::max (a.getWidth() - 56.0f, 0.0f), std::max (a.getHeight() - 88.0f, 0.0f) }),
                      juce::Justification::centred, 3, 0.88f);
}

void Tz48MainCrtDisplay::paintResamplerOverlay (juce::Graphics& g, Rect a)
{
    const float p = frame.resamplerProgress;
    // The banner is 296 px wide, centred on the view and 6 px below its top.
    const Rect b { a.getX() + a.getWidth() / 2.0f - 148.0f, a.getY() + 6.0f, 296.0f, 26.0f };
    const juce::Colour red (0xFFFF4D4Du);

    g.setColour (juce::Colour (0xEB2A0B0Bu));
    g.fillRoundedRectangle (b, 5.0f);
    g.setColour (red);
    g.drawRoundedRectangle (b, 5.0f, 1.4f);

    // Only state 2 draws a progress fill, which is 292 px wide at full progress, so p = 0.5 fills
    // 146 px and the label reads 50 %. Progress at or below 1 % draws no fill.
    if (frame.resamplerState == 2 && p > 0.01f)
    {
        g.setColour (red.withAlpha ((juce::uint8) 82));
        g.fillRoundedRectangle ({ b.getX() + 2.0f, b.getY() + 2.0f, std::max (292.0f * p, 0.0f), 22.0f }, 4.0f);
    }

    g.setColour (juce::Colours::white);
    g.setFont (fontResampler);
    // State 1 shows the armed text; any other non-zero state shows the sampling text with the
    // rounded percentage.
    g.drawText (frame.resamplerState == 1 ? juce::String ("SAMPLER ARMED: WAITING INPUT > -42 dBFS...")
                                          : "SAMPLING 2.5S -> 8 PADS (" + juce::String (roundEven (100.0 * p)) + "%)",
                b, juce::Justification::centred, false);
}

void Tz48MainCrtDisplay::paintFooterHint (juce::Graphics& g, Rect a, const char* text)
{
    g.setFont (fontHint);
    g.setColour (colour (10));
    const float h = (float) getHeight();
    // The hint box is placed from the component's height, 25 px above its bottom, while its width
    // comes from the view area.
    g.drawFittedText (text, wholeUnits ({ 14.0f, std::max (h - 20.0f, 0.0f) - 5.0f, a.getWidth() - 8.0f, 14.0f }),
                      juce::Justification::centred, 1, 0.85f);
}
