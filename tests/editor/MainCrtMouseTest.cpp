// Every mouse action of the main CRT against a prepared processor, with its status text.

#include "MainCrtTestSupport.h"

#include <gtest/gtest.h>

using namespace tz48crt;
using tz48test::MainCrtRig;
using tz48test::designBounds;

namespace
{
const Rect area = viewArea (designBounds);
const juce::ModifierKeys rightButton (juce::ModifierKeys::rightButtonModifier);

// Reads the pad's pending trigger velocity; a press that triggers sets it, and zero after a press
// means nothing was triggered.
float pending (MainCrtRig& rig, int pad) { return rig.processor.padDeck.pendingVelocity[(size_t) pad].load(); }
// Reads the pad's UI hold level, which a press sets and a release returns to zero.
float held (MainCrtRig& rig, int pad) { return rig.processor.padDeck.uiHeld[(size_t) pad].load(); }
} // namespace

TEST (MainCrtMouse, PadsPressTriggersAndHoldsWithVelocityFromHeight)
{
    MainCrtRig rig (crtViewPads);
    // Pad 2's cell at the design size is 100.75 by 106 units, so the two presses below sample the
    // top and the bottom of the velocity range.
    const Rect c = padCellArea (area, 2);

    rig.press (c.getTopLeft());
    EXPECT_EQ (rig.selectedPad, 2);
    EXPECT_FLOAT_EQ (pending (rig, 2), 1.0f);
    EXPECT_FLOAT_EQ (held (rig, 2), 1.0f);
    EXPECT_EQ (rig.display->getHeldPad(), 2);
    EXPECT_EQ (rig.lastStatus, "Triggered P3 SUB808 [CH3 DRK]  [Vel 100%]");

    rig.release();
    EXPECT_FLOAT_EQ (held (rig, 2), 0.0f);
    EXPECT_EQ (rig.display->getHeldPad(), -1);

    // With y half a unit above the bottom, the height fraction is 105.5 / 106, about 0.995; a
    // linear fall from 1.0 at the top to 0.35 at the bottom gives 1 - 0.65 * 0.995, about 0.353,
    // shown rounded as 35%.
    rig.press ({ c.getX() + 4.0f, c.getBottom() - 0.5f });
    EXPECT_NEAR (pending (rig, 2), 0.353f, 0.002f);
    EXPECT_EQ (rig.lastStatus, "Triggered P3 SUB808 [CH3 DRK]  [Vel 35%]");
    rig.release();
}

TEST (MainCrtMouse, ANewHoldReleasesTheOldOne)
{
    MainCrtRig rig (crtViewPads);
    rig.press (padCellArea (area, 0).getCentre());
    EXPECT_GT (held (rig, 0), 0.0f);

    // A second press without a release in between (a lost mouse-up) must not leave pad 1 held.
    rig.press (padCellArea (area, 6).getCentre());
    EXPECT_FLOAT_EQ (held (rig, 0), 0.0f);
    EXPECT_GT (held (rig, 6), 0.0f);

    // TRIG in the CHOP view replaces it as well.
    rig.show (crtViewChop);
    // TRIG acts on the selected pad, so setting it here picks pad 4; its fixed velocity of 0.94 is
    // stored both as the hold level and as the pending trigger.
    rig.selectedPad = 4;
    rig.press (chopTrigButtonArea (area).getCentre());
    EXPECT_FLOAT_EQ (held (rig, 6), 0.0f);
    EXPECT_FLOAT_EQ (held (rig, 4), 0.94f);
    EXPECT_FLOAT_EQ (pending (rig, 4), 0.94f);
    rig.release();
    EXPECT_FLOAT_EQ (held (rig, 4), 0.0f);
}

TEST (MainCrtMouse, DestroyingTheDisplayMidPressReleasesThePad)
{
    MainCrtRig rig (crtViewPads);
    rig.press (padCellArea (area, 5).getCentre());
    ASSERT_GT (held (rig, 5), 0.0f);
    // Resetting the pointer destroys the display while the mouse is still down, so its teardown
    // alone must clear the hold.
    rig.display.reset();
    EXPECT_FLOAT_EQ (held (rig, 5), 0.0f);
}

TEST (MainCrtMouse, PadsRightClickResetsTheTuneAndGapsDoNothing)
{
    MainCrtRig rig (crtViewPads);
    rig.processor.padDeck.setPadTune (7, 5.5f);
    // A right click only resets the tune: no trigger, no hold, and the status line reports the new
    // pitch.
    rig.press (padCellArea (area, 7).getCentre(), rightButton);
    EXPECT_FLOAT_EQ (rig.processor.padDeck.padTuneSemitones[7].load(), 0.0f);
    EXPECT_FLOAT_EQ (pending (rig, 7), 0.0f);
    EXPECT_EQ (rig.display->getHeldPad(), -1);
    EXPECT_EQ (rig.lastStatus, "Reset Pad P8 Pitch -> 0.0 st");

    // statusCount counts every status message, so an unchanged count proves a press did nothing at
    // all.
    const int before = rig.statusCount;
    const Rect c0 = padCellArea (area, 0);
    rig.press ({ c0.getRight(), c0.getCentreY() }); // the right edge belongs to the gap
    rig.press ({ c0.getCentreX(), c0.getBottom() + 2.0f });
    EXPECT_EQ (rig.statusCount, before);
    EXPECT_EQ (rig.display->getHeldPad(), -1);
}

TEST (MainCrtMouse, SeqCellsCycleAndLabelsTrigger)
{
    MainCrtRig rig (crtViewSeq);
    // Row 3 and step 9 are zero-based; the status text numbers them from one, as P4 and Step 10.
    auto& cell = rig.processor.padDeck.stepGrid[3][9];
    cell.store (0);
    const auto at = seqStepCellArea (area, 3, 9).getCentre();

    const struct { int value; const char* status; } cycle[] = {
        { 98, "Seq P4 Step 10 -> NORM" }, { 125, "Seq P4 Step 10 -> ACCENT" },
        { 60, "Seq P4 Step 10 -> GHOST" }, { 0, "Seq P4 Step 10 -> OFF" },
    };
    // Starting from 0, each left click follows nextStepValue's cycle 98, 125, 60, 0, and stepName
    // turns each value into its label.
    for (const auto& c : cycle)
    {
        rig.press (at);
        EXPECT_EQ (cell.load(), c.value);
        EXPECT_EQ (rig.lastStatus, c.status);
    }

    cell.store (112);
    // A right click clears any value straight to 0, here from the accent value 112.
    rig.press (at, rightButton);
    EXPECT_EQ (cell.load(), 0);
    EXPECT_EQ (rig.lastStatus, "Seq P4 Step 10 -> OFF");

    // A row label selects its pad and triggers it at a fixed velocity of 0.92.
    rig.press (seqRowLabelArea (area, 6).getCentre());
    EXPECT_EQ (rig.selectedPad, 6);
    EXPECT_FLOAT_EQ (pending (rig, 6), 0.92f);

    // The gap after step 4 reacts to nothing.
    const int before = rig.statusCount;
    const Rect s3 = seqStepCellArea (area, 0, 3);
    // Cells are sw - 2 wide and step sw + 3.5 apart after the fourth step, leaving 5.5 units
    // between steps 4 and 5; 2.5 units past step 4 lands inside that gap.
    rig.press ({ s3.getRight() + 2.5f, s3.getCentreY() });
    EXPECT_EQ (rig.statusCount, before);

    // The MIDI button's area takes no view area, so it is fixed in display coordinates.
    rig.press (seqMidiButtonArea().getCentre());
    EXPECT_EQ (rig.midiExports, 1);
}

TEST (MainCrtMouse, ChopTabsReverseAndTrig)
{
    MainCrtRig rig (crtViewChop);
    // A tab selects its pad and triggers it at 0.92, like a sequencer row label.
    rig.press (chopPadTabArea (area, 3).getCentre());
    EXPECT_EQ (rig.selectedPad, 3);
    EXPECT_FLOAT_EQ (pending (rig, 3), 0.92f);
    EXPECT_EQ (rig.lastStatus, "Chopper Inspecting P4 TOM/GK [CH4 DRK]");

    // REV toggles the selected pad's reverse flag, so two presses return it to off.
    rig.press (chopRevButtonArea (area).getCentre());
    EXPECT_TRUE (rig.processor.padDeck.padReverse[3].load());
    EXPECT_EQ (rig.lastStatus, "Pad P4 12-Bit Hardware Reverse: ON");
    rig.press (chopRevButtonArea (area).getCentre());
    EXPECT_FALSE (rig.processor.padDeck.padReverse[3].load());
    EXPECT_EQ (rig.lastStatus, "Pad P4 12-Bit Hardware Reverse: OFF");

    // An out-of-range selected pad acts on pad 8.
    rig.selectedPad = 12;
    // Pad 12 is out of range and is clamped to the last pad, index 7 (P8).
    rig.press (chopRevButtonArea (area).getCentre());
    EXPECT_TRUE (rig.processor.padDeck.padReverse[7].load());
}

TEST (MainCrtMouse, ChopDragMovesTheNearerEdgeAndKeepsTheGap)
{
    MainCrtRig rig (crtViewChop);
    auto& deck = rig.processor.padDeck;
    rig.selectedPad = 1;
    // The window 0.25 to 0.75 puts u = 0.5 exactly as far from each edge; on a tie the start is
    // taken, drag mode 1.
    deck.setPadChop (1, 0.25f, 0.75f);
    const Rect w = chopWaveArea (area);
    const auto xAt = [&] (float u) { return w.getX() + u * w.getWidth(); };

    // Exactly half way between start and end moves the start.
    rig.press ({ xAt (0.5f), w.getCentreY() });
    EXPECT_EQ (rig.display->getDragMode(), 1);
    EXPECT_FLOAT_EQ (deck.padChopStart[1].load(), 0.5f);
    EXPECT_EQ (rig.lastStatus, "Pad P2 Chop: 50% .. 75%");

    // Dragging the start past the end stops it 0.03 before the end.
    rig.display->mouseDrag (rig.event ({ xAt (0.9f), w.getCentreY() }));
    // The start stops at the end minus 0.03: 0.75 - 0.03 = 0.72.
    EXPECT_NEAR (deck.padChopStart[1].load(), 0.72f, 1.0e-4f);
    EXPECT_EQ (rig.lastStatus, "Pad P2 Chop: 72% .. 75%");
    rig.release();
    EXPECT_EQ (rig.display->getDragMode(), 0);

    // The right button always takes the end; dragging it below the start stops 0.03 after it; the
    // pointer may leave the box.
    deck.setPadChop (1, 0.2f, 0.6f);
    // With the right button the end is taken (drag mode 2) even though the click is nearer the
    // start at 0.2.
    rig.press ({ xAt (0.25f), w.getCentreY() }, rightButton);
    EXPECT_EQ (rig.display->getDragMode(), 2);
    EXPECT_NEAR (deck.padChopEnd[1].load(), 0.25f, 1.0e-4f);
    rig.display->mouseDrag (rig.event ({ w.getX() - 50.0f, w.getCentreY() }));
    // The pointer left the box on the left, and the end stops at the start plus 0.03: 0.2 + 0.03 =
    // 0.23.
    EXPECT_NEAR (deck.padChopEnd[1].load(), 0.23f, 1.0e-4f);
    rig.release();

    // A drag after the release does nothing.
    rig.display->mouseDrag (rig.event ({ xAt (0.9f), w.getCentreY() }));
    // The release cleared the drag mode, so this drag changes nothing.
    EXPECT_NEAR (deck.padChopEnd[1].load(), 0.23f, 1.0e-4f);

    // A double click resets the window.
    rig.display->mouseDoubleClick (rig.event ({ xAt (0.5f), w.getCentreY() }, {}, 2));
    EXPECT_FLOAT_EQ (deck.padChopStart[1].load(), 0.0f);
    EXPECT_FLOAT_EQ (deck.padChopEnd[1].load(), 1.0f);
    EXPECT_EQ (rig.lastStatus, "Reset Pad P2 Chop Start/End -> 0%..100%");
}

TEST (MainCrtMouse, WheelTunesAndCtrlOrAltSetsTheGainInChop)
{
    MainCrtRig rig (crtViewPads);
    auto& deck = rig.processor.padDeck;
    const auto notch = WheelAccumulator::notch;
    const auto cell4 = padCellArea (area, 4).getCentre();

    // One notch tunes by 0.5 semitones; with Shift a notch moves 0.1, so 0.5 - 0.1 = 0.4, and Alt
    // here keeps the 0.5 step: 0.4 - 0.5 = -0.1.
    rig.wheel (cell4, notch);
    EXPECT_FLOAT_EQ (deck.padTuneSemitones[4].load(), 0.5f);
    EXPECT_EQ (rig.lastStatus, "Pad P5 Tune: +0.5 st  (Right-Click = 0.0 st)");

    rig.wheel (cell4, -notch, juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR (deck.padTuneSemitones[4].load(), 0.4f, 1.0e-5f);

    // Alt in the PADS view still tunes.
    rig.wheel (cell4, -notch, juce::ModifierKeys::altModifier);
    EXPECT_NEAR (deck.padTuneSemitones[4].load(), -0.1f, 1.0e-5f);
    EXPECT_EQ (rig.lastStatus, "Pad P5 Tune: -0.1 st  (Right-Click = 0.0 st)");

    // A touchpad's small deltas add up to one step per notch.
    deck.setPadTune (4, 0.0f);
    // The final argument marks touchpad input: twenty tenths of a notch add up to two notches, two
    // steps of 0.5, giving 1.0.
    for (int i = 0; i < 20; ++i)
        rig.wheel (cell4, notch / 10.0f, {}, true);
    EXPECT_FLOAT_EQ (deck.padTuneSemitones[4].load(), 1.0f);

    // Nothing outside a cell.
    const int before = rig.statusCount;
    // The point (5, 5) lies on the tube's rim, outside every cell.
    rig.wheel ({ 5.0f, 5.0f }, notch);
    EXPECT_EQ (rig.statusCount, before);

    // CHOP: Ctrl (as Alt) sets the converter gain, clamped to +6 dB.
    rig.show (crtViewChop);
    rig.selectedPad = 2;
    // Ctrl and Alt both select the gain, each notch adding 0.5 dB to the selected pad wherever the
    // pointer is.
    for (const auto mods : { juce::ModifierKeys (juce::ModifierKeys::ctrlModifier), juce::ModifierKeys (juce::ModifierKeys::altModifier) })
    {
        deck.setPadGain (2, 0.0f);
        rig.wheel ({ 100.0f, 100.0f }, notch, mods);
        EXPECT_FLOAT_EQ (deck.padGainDb[2].load(), 0.5f);
        EXPECT_EQ (rig.lastStatus, "Pad P3 DAC Drive Level: +0.5 dB");
    }
    deck.setPadGain (2, 5.9f);
    rig.wheel ({ 100.0f, 100.0f }, notch, juce::ModifierKeys::ctrlModifier);
    // 5.9 + 0.5 is clamped to 6.0; Ctrl with Shift then takes a fine step of 0.2 dB down, giving
    // 5.8.
    EXPECT_FLOAT_EQ (deck.padGainDb[2].load(), 6.0f);
    rig.wheel ({ 100.0f, 100.0f }, -notch, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier));
    EXPECT_NEAR (deck.padGainDb[2].load(), 5.8f, 1.0e-5f);
    EXPECT_EQ (rig.lastStatus, "Pad P3 DAC Drive Level: +5.8 dB");

    // Signal views ignore the wheel.
    rig.show (crtViewScope);
    const int count = rig.statusCount;
    // In the SCOPE view a wheel event changes nothing and posts no status.
    rig.wheel (cell4, notch);
    EXPECT_EQ (rig.statusCount, count);
}

TEST (MainCrtMouse, AbxTrialBlocksEverythingButTheRelease)
{
    MainCrtRig rig (crtViewPads);
    rig.press (padCellArea (area, 1).getCentre());
    ASSERT_GT (held (rig, 1), 0.0f);
    // Clearing pad 0's pending velocity first makes any later trigger of it visible.
    rig.processor.padDeck.pendingVelocity[0].store (0.0f);

    // While the ABX trial is armed, presses and wheel events are ignored, but the release still
    // clears the hold of pad 1 taken before arming.
    rig.processor.abxArmed.store (true);
    const int before = rig.statusCount;
    rig.press (padCellArea (area, 0).getCentre());
    rig.wheel (padCellArea (area, 0).getCentre(), WheelAccumulator::notch);
    EXPECT_EQ (rig.statusCount, before);
    EXPECT_FLOAT_EQ (pending (rig, 0), 0.0f);
    EXPECT_FLOAT_EQ (rig.processor.padDeck.padTuneSemitones[0].load(), 0.0f);

    rig.release();
    EXPECT_FLOAT_EQ (held (rig, 1), 0.0f);
}
