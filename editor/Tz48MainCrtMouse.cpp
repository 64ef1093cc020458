// Mouse handling of the main CRT: pads are played and held, steps cycle, the chop window is
// dragged, and the wheel tunes a pad or sets its converter gain.

#include "editor/Tz48MainCrtDisplay.h"

#include "editor/Tz48MainCrtInternal.h"

#include <algorithm>
#include <cmath>

using namespace tz48crt;

namespace
{
// Every atomic access in this file uses relaxed order, which makes each single load or store whole
// but orders no two of them.
constexpr auto relaxed = std::memory_order_relaxed;

/** Alt is the gain modifier; Linux window managers take Alt with the wheel, so Ctrl does the same. */
bool gainModifier (const juce::ModifierKeys& m) noexcept { return m.isAltDown() || m.isCtrlDown(); }
} // namespace

float tz48crt::padVelocityAt (Rect cell, float y) noexcept
{
    // The press height as a fraction of the cell, clamped to 0..1; the 1-unit floor on the height
    // keeps a zero-height cell from dividing by zero.
    const float t = std::clamp ((y - cell.getY()) / std::max (cell.getHeight(), 1.0f), 0.0f, 1.0f);
    // For example, a cell at y 100 with height 50 pressed at y 125 gives t 0.5 and velocity 1 -
    // 0.325 = 0.675.
    return std::clamp (1.0f - 0.65f * t, 0.28f, 1.0f);
}

// The bands match stepName, so a stored value from any source advances by its band: 0 gives 98,
// 1..74 give 0, 75..111 give 125, and 112 and up give 60. Traced: 98 is at most 111 and gives 125,
// 125 gives 60, and 60 is at most 74 and gives 0.
uint8_t tz48crt::nextStepValue (uint8_t v, bool rightButton) noexcept
{
    if (rightButton)
        return 0;
    if (v == 0)
        return 98;
    if (v <= 74)
        return 0;
    if (v <= 111)
        return 125;
    return 60;
}

// The band edges 74 and 111 are the ones nextStepValue uses, so its values 60, 98 and 125 read
// GHOST, NORM and ACCENT.
const char* tz48crt::stepName (int v) noexcept
{
    if (v <= 0)
        return "OFF";
    if (v <= 74)
        return "GHOST";
    if (v <= 111)
        return "NORM";
    return "ACCENT";
}

// A non-finite delta is dropped before it can poison the running sum.
int tz48crt::WheelAccumulator::add (float deltaY, int target) noexcept
{
    if (! std::isfinite (deltaY))
        return 0;
    // The sum != 0 test keeps an empty sum from counting as a reversal. Moving to another pad or
    // flag combination also throws away any partial notch.
    if (target != lastTarget || (sum != 0.0f && (sum > 0.0f) != (deltaY > 0.0f)))
        sum = 0.0f;
    lastTarget = target;
    sum += deltaY;

    // A whole notch makes one step; a small tolerance keeps ten tenths of a notch from falling short.
    const float notches = sum / notch;
    // The cast truncates toward zero. Ten deltas of a tenth of a notch may sum to 0.9999999
    // notches, and the 0.001 nudge lifts that to one step. A sum of -2.5 notches gives -2 steps.
    const int steps = (int) (notches + (notches >= 0.0f ? 1.0e-3f : -1.0e-3f));
    // Only the whole steps are used up; the leftover fraction, such as -0.5 notch, stays with its
    // sign for the next delta.
    sum -= (float) steps * notch;
    return steps;
}

//==============================================================================

void Tz48MainCrtDisplay::status (const juce::String& text)
{
    // The status callback is optional; when it is empty, messages are dropped.
    if (onStatus)
        onStatus (text);
}

void Tz48MainCrtDisplay::actionDone()
{
    // Clearing this makes the refresh repaint even when the new frame compares equal to the last
    // one painted.
    framePainted = false; // the action changed what is shown: the refresh repaints for sure
    refreshFromProcessor();
}

// Only one pad is held at a time. Holding the same pad again just sends the new velocity without a
// release in between.
void Tz48MainCrtDisplay::holdPad (int pad, float velocity)
{
    // A new hold replaces the last one: release it first, or it would keep repeating.
    if (heldPad >= 0 && heldPad != pad)
        processor.setPadHeld (heldPad, 0.0f);
    heldPad = pad;
    processor.setPadHeld (pad, velocity);
}

void Tz48MainCrtDisplay::releaseHeldPad()
{
    if (heldPad >= 0)
    {
        processor.setPadHeld (heldPad, 0.0f);
        heldPad = -1;
    }
}

void Tz48MainCrtDisplay::mouseDown (const juce::MouseEvent& e)
{
    // While an ABX trial is armed, every press is ignored, so no view can be changed or played.
    if (processor.abxArmed.load (relaxed))
        return;

    // The view area is taken from the current bounds on each event, so hit tests follow resizes.
    const Rect a = viewArea (getLocalBounds().toFloat());
    const auto pos = e.position;
    const bool right = e.mods.isRightButtonDown();
    // The selected pad, clamped; the CHOP buttons and the wave area act on it.
    const int p = clampedSelectedPad();
    auto& deck = processor.padDeck;

    switch (*crtView)
    {
        case crtViewSeq:
        {
            // The .MID button's area does not depend on the view area, and it is tested before the
            // grid.
            if (containsPoint (seqMidiButtonArea(), pos))
            {
                if (onExportMidi)
                    onExportMidi();
                return;
            }
            for (int d = 0; d < 8; ++d)
            {
                // Each row's label is tested before that row's sixteen cells; a hit selects the
                // row's pad and plays it at 0.92.
                if (containsPoint (seqRowLabelArea (a, d), pos))
                {
                    *selectedPad = d;
                    processor.triggerPad (d, 0.92f);
                    actionDone();
                    return;
                }
                for (int s = 0; s < 16; ++s)
                {
                    if (! containsPoint (seqStepCellArea (a, d, s), pos))
                        continue;
                    auto& cell = deck.stepGrid[(size_t) d][(size_t) s];
                    // The click cycles the stored value, and the right button clears it.
                    const uint8_t value = nextStepValue (cell.load (relaxed), right);
                    cell.store (value, relaxed);
                    processor.markStateChanged();
                    status ("Seq P" + juce::String (d + 1) + " Step " + juce::String (s + 1) + " -> " + stepName (value));
                    actionDone();
                    return;
                }
            }
            return;
        }

        case crtViewPads:
        {
            for (int i = 0; i < 8; ++i)
            {
                const Rect c = padCellArea (a, i);
                if (! containsPoint (c, pos))
                    continue;
                *selectedPad = i;
                // A right click on a pad cell resets its tune to 0 and does not play the pad.
                if (right)
                {
                    deck.setPadTune (i, 0.0f);
                    processor.markStateChanged();
                    status ("Reset Pad P" + juce::String (i + 1) + " Pitch -> 0.0 st");
                }
                else
                {
                    const float v = padVelocityAt (c, pos.y);
                    processor.triggerPad (i, v);
                    // The pad is triggered once and then held at the same velocity until mouseUp
                    // releases it.
                    holdPad (i, v);
                    status (juce::String ("Triggered ") + padKeyLabels[i] + "  [Vel " + juce::String (roundEven (100.0 * v)) + "%]");
                }
                actionDone();
                return;
            }
            // A press outside all eight cells leaves the selected pad unchanged.
            return;
        }

        case crtViewChop:
        {
            for (int m = 0; m < 8; ++m)
            {
                if (containsPoint (chopPadTabArea (a, m), pos))
                {
                    *selectedPad = m;
                    processor.triggerPad (m, 0.92f);
                    status (juce::String ("Chopper Inspecting ") + padKeyLabels[m]);
                    actionDone();
                    return;
                }
            }
            if (containsPoint (chopRevButtonArea (a), pos))
            {
                // Reverse is toggled with a load and a store, and the pad is then played at 0.92.
                const bool reversed = ! deck.padReverse[(size_t) p].load (relaxed);
                deck.padReverse[(size_t) p].store (reversed, relaxed);
                processor.markStateChanged();
                processor.triggerPad (p, 0.92f);
                status ("Pad P" + juce::String (p + 1) + " 12-Bit Hardware Reverse: " + (reversed ? "ON" : "OFF"));
                actionDone();
                return;
            }
            if (containsPoint (chopTrigButtonArea (a), pos))
            {
                // TRIG plays the selected pad at 0.94 and holds it until the button is released.
                processor.triggerPad (p, 0.94f);
                holdPad (p, 0.94f);
                actionDone();
                return;
            }
            const Rect w = chopWaveArea (a);
            if (containsPoint (w, pos))
            {
                if (right)
                {
                    // The right button always drags the end edge.
                    dragMode = 2;
                }
                else
                {
                    const float u = std::clamp ((pos.x - w.getX()) / std::max (w.getWidth(), 1.0f), 0.0f, 1.0f);
                    const float s = deck.padChopStart[(size_t) p].load (relaxed);
                    const float en = deck.padChopEnd[(size_t) p].load (relaxed);
                    // The left button takes the nearer edge, and a tie goes to the start. With
                    // start 0.2, end 0.8 and a press at 0.5, both distances are 0.3, so the start
                    // edge moves.
                    dragMode = std::abs (u - en) >= std::abs (u - s) ? 1 : 2;
                }
                // The press itself moves the chosen edge to the pointer before any drag.
                dragChopEdge (pos, w, p);
            }
            return;
        }

        default:
            return;
    }
}

void Tz48MainCrtDisplay::dragChopEdge (juce::Point<float> position, Rect w, int pad)
{
    auto& deck = processor.padDeck;
    const bool valid = pad >= 0 && pad < 8;
    const float u = std::clamp ((position.x - w.getX()) / std::max (w.getWidth(), 1.0f), 0.0f, 1.0f);
    float s = valid ? deck.padChopStart[(size_t) pad].load (relaxed) : 0.0f;
    float e = valid ? deck.padChopEnd[(size_t) pad].load (relaxed) : 1.0f;

    // The window stays at least 0.03 wide. With end 0.5, dragging the start to 0.6 gives start
    // 0.47.
    if (dragMode == 1)
        s = std::min (e - 0.03f, u);
    else if (dragMode == 2)
        e = std::max (s + 0.03f, u);

    deck.setPadChop (pad, s, e);
    processor.markStateChanged(); // throttled: a drag sends one notice now and its last one later
    // The status reads the edges back from the deck after setPadChop, so it shows what the deck
    // stored.
    if (valid)
        status ("Pad P" + juce::String (pad + 1) + " Chop: " + juce::String (roundEven (100.0 * deck.padChopStart[(size_t) pad].load (relaxed)))
                + "% .. " + juce::String (roundEven (100.0 * deck.padChopEnd[(size_t) pad].load (relaxed))) + "%");
    actionDone();
}

void Tz48MainCrtDisplay::mouseDrag (const juce::MouseEvent& e)
{
    // Drags continue only an edge picked by a press in the wave area, and arming ABX mid-drag
    // stops them.
    if (*crtView != crtViewChop || dragMode == 0 || processor.abxArmed.load (relaxed))
        return;
    dragChopEdge (e.position, chopWaveArea (viewArea (getLocalBounds().toFloat())), clampedSelectedPad());
}

void Tz48MainCrtDisplay::mouseUp (const juce::MouseEvent&)
{
    // Any release, in any view, ends a chop drag and releases a held pad.
    dragMode = 0;
    releaseHeldPad();
}

void Tz48MainCrtDisplay::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (*crtView != crtViewChop || processor.abxArmed.load (relaxed))
        return;
    // A double click inside the wave resets the selected pad's window to the whole sample.
    if (! containsPoint (chopWaveArea (viewArea (getLocalBounds().toFloat())), e.position))
        return;
    const int p = clampedSelectedPad();
    processor.padDeck.setPadChop (p, 0.0f, 1.0f);
    processor.markStateChanged();
    status ("Reset Pad P" + juce::String (p + 1) + " Chop Start/End -> 0%..100%");
    actionDone();
}

void Tz48MainCrtDisplay::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Deltas below 0.0001 are ignored, as are non-finite ones.
    if (processor.abxArmed.load (relaxed) || ! std::isfinite (wheel.deltaY) || std::abs (wheel.deltaY) < 0.0001f)
        return;

    // In PADS the wheel acts on the pad under the pointer, in CHOP on the selected pad, and in any
    // other view on nothing.
    int pad = -1;
    if (*crtView == crtViewPads)
        pad = padIndexAt (getLocalBounds().toFloat(), e.position);
    else if (*crtView == crtViewChop)
        pad = clampedSelectedPad();
    if (pad < 0)
        return;

    const bool gain = *crtView == crtViewChop && gainModifier (e.mods);
    const bool fine = e.mods.isShiftDown();
    // The target packs the pad and both flags, so pad 3 with gain and fine is 15. Pressing or
    // releasing Shift starts a fresh count.
    const int steps = wheelSteps.add (wheel.deltaY, pad * 4 + (gain ? 2 : 0) + (fine ? 1 : 0));
    if (steps == 0)
        return;

    auto& deck = processor.padDeck;
    const auto pp = (size_t) pad;
    if (gain)
    {
        // Drive moves 0.5 dB per step, or 0.2 dB with Shift, within -24..6 dB. From -3.0 dB, two
        // fine steps give -2.6 dB.
        const float value = std::clamp (deck.padGainDb[pp].load (relaxed) + (float) steps * (fine ? 0.2f : 0.5f), -24.0f, 6.0f);
        deck.setPadGain (pad, value);
        // With plusAbove 0.04, 0.5 reads "+0.5" and 0.0 reads "0.0".
        status ("Pad P" + juce::String (pad + 1) + " DAC Drive Level: " + signedFixed (value, 1, 0.04) + " dB");
    }
    else
    {
        // Tune moves 0.5 semitone per step, or 0.1 with Shift, within -24..12 semitones.
        const float value = std::clamp (deck.padTuneSemitones[pp].load (relaxed) + (float) steps * (fine ? 0.1f : 0.5f), -24.0f, 12.0f);
        deck.setPadTune (pad, value);
        status ("Pad P" + juce::String (pad + 1) + " Tune: " + signedFixed (value, 1, 0.04) + " st  (Right-Click = 0.0 st)");
    }
    // Both the gain branch and the tune branch reach this single state notice.
    processor.markStateChanged();
    actionDone();
}
