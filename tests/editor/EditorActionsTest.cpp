// The panel's buttons and combo boxes, clicked as the user clicks them: what each changes in the
// processor and the deck, the status line it leaves, the gestures the host sees and the notices that
// mark the host's project as changed.

#include "EditorActionsTestSupport.h"

#include "editor/Tz48ChassisBackground.h"

#include <algorithm>

using namespace tz48test;
using Editor = Tz48AudioProcessorEditor;

namespace
{
/** Counts change notifications of a combo box. */
struct ComboChanges : juce::ComboBox::Listener
{
    // The listener is added here and removed in the destructor, so the combo never calls back into
    // a counter that has gone out of scope.
    explicit ComboChanges (juce::ComboBox& c) : combo (c) { combo.addListener (this); }
    ~ComboChanges() override { combo.removeListener (this); }
    // Any change notification counts, whatever its cause; the program-step test expects none.
    void comboBoxChanged (juce::ComboBox*) override { ++count; }
    juce::ComboBox& combo;
    int count = 0;
};

// One button case: a trace name, how to reach the button, the parameter id, the value the host
// sets before the click and the value expected after it.
struct ParameterButtonCase
{
    const char* name;
    std::function<juce::Button& (Editor&)> button;
    const char* id;
    float before;
    float after;
};
} // namespace

TEST_F (EditorActionTest, ParameterButtonsWriteTheirParameterInsideAGesture)
{
    using E = Editor&;
    // Buttons map to values that differ from their position. The listen button at index 3 writes
    // 3, hardware index 4 writes 4, and the quick engine at index 0 writes 14. MOD steps from 3 to
    // 0 and RPT from 1 to 2. AUTO-GAIN appears twice so both directions of the toggle are checked.
    const ParameterButtonCase cases[] = {
        { "AUTO-GAIN", [] (E e) -> juce::Button& { return A::autoGainButton (e); }, "tz48_auto_gain", 0.0f, 1.0f },
        { "AUTO-GAIN off", [] (E e) -> juce::Button& { return A::autoGainButton (e); }, "tz48_auto_gain", 1.0f, 0.0f },
        { "+45", [] (E e) -> juce::Button& { return A::hot45Button (e); }, "tz48_hot45_fx", 0.0f, 1.0f },
        { "ALT SILICON", [] (E e) -> juce::Button& { return A::altSiliconButton (e); }, "tz48_variant_alt", 0.0f, 1.0f },
        { "DRIVE COMP", [] (E e) -> juce::Button& { return A::driveCompButton (e); }, "tz48_drive_comp", 1.0f, 0.0f },
        { "AAF BYPASS", [] (E e) -> juce::Button& { return A::aafBypassButton (e); }, "tz48_bypass_aaf", 0.0f, 1.0f },
        { "DET LOCK", [] (E e) -> juce::Button& { return A::detLockButton (e); }, "tz48_det_lock", 0.0f, 1.0f },
        { "d0", [] (E e) -> juce::Button& { return A::listenButtons (e)[3]; }, "tz48_listen_mode", 0.0f, 3.0f },
        { "SPLIT", [] (E e) -> juce::Button& { return A::listenButtons (e)[2]; }, "tz48_listen_mode", 5.0f, 2.0f },
        { "H05", [] (E e) -> juce::Button& { return A::hardwareButtons (e)[4]; }, "tz48_hardware", 1.0f, 4.0f },
        { "H11", [] (E e) -> juce::Button& { return A::hardwareButtons (e)[10]; }, "tz48_hardware", 1.0f, 10.0f },
        { "CH 5-6", [] (E e) -> juce::Button& { return A::chanZoneButtons (e)[2]; }, "tz48_chan_zone", 0.0f, 2.0f },
        { "QM03", [] (E e) -> juce::Button& { return A::quickEngineButtons (e)[0]; }, "tz48_engine", 0.0f, 14.0f },
        { "QM01", [] (E e) -> juce::Button& { return A::quickEngineButtons (e)[1]; }, "tz48_engine", 0.0f, 12.0f },
        { "QM02", [] (E e) -> juce::Button& { return A::quickEngineButtons (e)[2]; }, "tz48_engine", 0.0f, 13.0f },
        { "rD", [] (E e) -> juce::Button& { return A::refSlotButtons (e)[3]; }, "tz48_ref_slot", 0.0f, 3.0f },
        { "MOD", [] (E e) -> juce::Button& { return A::modWaveButton (e); }, "tz48_mod_wave", 3.0f, 0.0f },
        { "RPT", [] (E e) -> juce::Button& { return A::noteRepeatButton (e); }, "tz48_note_repeat", 1.0f, 2.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The host writes the start value first, so the click always starts from a known state.
        hostSets (c.id, c.before);
        // Clearing the host's record leaves only what the click itself did.
        host->clear();
        click (c.button (*editor));
        EXPECT_EQ (param (c.id), c.after);
        EXPECT_TRUE (host->changedParameter (c.id));
        // gtest builds the streamed message only when the check fails, so front() is read only
        // when the list is non-empty.
        EXPECT_TRUE (host->withoutGesture.empty()) << host->withoutGesture.front();
        // Every gesture the click opened must also be closed, or the host would be left mid-edit.
        EXPECT_TRUE (host->allGesturesClosed());
    }
}

TEST_F (EditorActionTest, UnityResetAndAltCutoffAreGesturesToo)
{
    // Paired by index with unity: clock morph and decay grit reset to 0, bit depth to 12, the four
    // mixes to 1.
    const char* ids[] = { "tz48_fold_mix", "tz48_quant_mix", "tz48_glitch_mix", "tz48_sinc_mix", "tz48_clock_morph", "tz48_bit_depth", "tz48_decay_grit" };
    const float unity[] = { 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 12.0f, 0.0f };
    // Four values are moved away from unity so the reset has something to write.
    hostSets ("tz48_fold_mix", 0.3f);
    hostSets ("tz48_clock_morph", 0.7f);
    hostSets ("tz48_bit_depth", 6.0f);
    hostSets ("tz48_decay_grit", 0.5f);
    host->clear();

    click (A::unityResetButton (*editor));
    for (size_t i = 0; i < std::size (ids); ++i)
        EXPECT_FLOAT_EQ (param (ids[i]), unity[i]) << ids[i];
    EXPECT_EQ (status(), "Reset Subspaces & Dynamic Grit to 100% Silicon Unity");
    // The reset writes seven parameters, each inside a gesture.
    EXPECT_TRUE (host->withoutGesture.empty());

    // Alt held while clicking a hardware button also sets the cutoff to that profile's output corner.
    hostSets ("tz48_cutoff_hz", 5000.0f);
    // Without Alt held, picking a hardware profile leaves the cutoff alone.
    editor->selectHardware (4);
    EXPECT_EQ (param ("tz48_cutoff_hz"), 5000.0f);

    // currentModifiers is global; it is saved and put back straight after the call so Alt is not
    // left held for later checks or tests.
    const auto savedModifiers = juce::ModifierKeys::currentModifiers;
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::altModifier);
    host->clear();
    editor->selectHardware (4);
    juce::ModifierKeys::currentModifiers = savedModifiers;
    EXPECT_EQ (param ("tz48_hardware"), 4.0f);
    // With Alt, hardware 4 moves the cutoff to about 18 kHz, within 1 Hz.
    EXPECT_NEAR (param ("tz48_cutoff_hz"), 18000.0f, 1.0f);
    EXPECT_TRUE (host->changedParameter ("tz48_cutoff_hz"));
    EXPECT_TRUE (host->withoutGesture.empty());
}

TEST_F (EditorActionTest, SlotsCopyAndSwapMarkTheProjectChanged)
{
    // Slot button 1 makes slot B (index 1) active.
    click (A::slotButtons (*editor)[1]);
    EXPECT_EQ (processor->getActiveSlot(), 1);
    EXPECT_TRUE (host->changedParameter ("tz48_active_slot"));
    // The slot change must reach the host only inside a gesture, so no entry for it may appear
    // outside one.
    EXPECT_EQ (std::count (host->withoutGesture.begin(), host->withoutGesture.end(), "tz48_active_slot"), 0);
    EXPECT_TRUE (A::slotButtons (*editor)[1].getToggleState());

    // Reference slot C, index 2, becomes the copy target. The engine the host sets is run through
    // two blocks before the copy, and slot C then holds engine 5.
    click (A::refSlotButtons (*editor)[2]);
    hostSets ("tz48_engine", 5.0f);
    runBlocks (2);
    host->clear();
    click (A::copyToRefButton (*editor));
    EXPECT_EQ (status(), "Copied Slot B -> Ref C");
    EXPECT_EQ (processor->getSlotSettings (2).engine, 5);
    // A copy sends exactly one state notice.
    EXPECT_EQ (host->stateNotices, 1);

    // Notices are throttled, so the copy's pending notice must pass before the swap's count is
    // checked.
    waitForStateNoticesToSettle();
    host->clear();
    hostSets ("tz48_engine", 9.0f);
    runBlocks (2);
    click (A::swapButton (*editor));
    EXPECT_EQ (status(), "Swapped Active <-> Reference Slots");
    EXPECT_EQ (processor->getSlotSettings (1).engine, 5); // B now holds what C held
    EXPECT_EQ (processor->getSlotSettings (2).engine, 9);
    EXPECT_EQ (host->stateNotices, 1);

    // Copying a slot onto itself names it twice.
    click (A::slotButtons (*editor)[0]);
    // With active and reference both A, the status names slot A on both sides.
    click (A::refSlotButtons (*editor)[0]);
    click (A::copyToRefButton (*editor));
    EXPECT_EQ (status(), "Copied Slot A -> Ref A");
}

TEST_F (EditorActionTest, BlindAbxStartGuessAndCancel)
{
    // Listen mode 4 beforehand shows that arming the trial switches to X (6) whatever was
    // selected.
    hostSets ("tz48_listen_mode", 4.0f);
    host->clear();
    click (A::abxButton (*editor));
    EXPECT_TRUE (processor->abxArmed.load());
    EXPECT_EQ (param ("tz48_listen_mode"), 6.0f);
    EXPECT_EQ (status(), "Blind ABX Active: Audition ACT / REF / X, then guess!");
    EXPECT_EQ (A::abxButton (*editor).getButtonText(), "END ABX");
    EXPECT_EQ (A::copyToRefButton (*editor).getButtonText(), "X=ACT?");

    // COPY is the guess "X is the active slot" and copies nothing.
    const auto refBefore = processor->getSlotSettings (processor->getRefSlot());
    // X is forced to be the active slot, so COPY (guessing active) is a hit and SWAP (guessing
    // reference) is a miss.
    processor->abxXIsRef.store (false);
    click (A::copyToRefButton (*editor));
    EXPECT_FALSE (processor->abxArmed.load());
    EXPECT_TRUE (status().startsWith ("ABX HIT! X was ACTIVE [A]")) << status();
    EXPECT_EQ (param ("tz48_listen_mode"), 0.0f);
    // A guess copies nothing: the reference slot keeps its engine.
    EXPECT_EQ (processor->getSlotSettings (processor->getRefSlot()).engine, refBefore.engine);

    // SWAP is the guess "X is the reference slot" and swaps nothing.
    click (A::abxButton (*editor));
    processor->abxXIsRef.store (false);
    // The active slot is remembered to show that SWAP, used as a guess, swapped nothing.
    const int active = processor->getActiveSlot();
    click (A::swapButton (*editor));
    EXPECT_TRUE (status().startsWith ("ABX MISS: X was ACTIVE")) << status();
    EXPECT_EQ (processor->getActiveSlot(), active);
    // Two guesses were scored, one per trial.
    EXPECT_EQ (processor->abxTrials.load(), 2);

    // END ABX cancels without scoring and goes back to the active slot, whatever was heard before.
    hostSets ("tz48_listen_mode", 5.0f);
    // Arming and then ending a trial scores nothing: the count stays at 2 and listening goes back
    // to 0.
    host->clear();
    click (A::abxButton (*editor));
    click (A::abxButton (*editor));
    EXPECT_FALSE (processor->abxArmed.load());
    EXPECT_EQ (param ("tz48_listen_mode"), 0.0f);
    EXPECT_EQ (status(), "Cancelled Blind ABX Trial");
    EXPECT_EQ (processor->abxTrials.load(), 2);
    EXPECT_EQ (A::abxButton (*editor).getButtonText(), "ABX");
    // front() is built only if the check fails, that is when the list has an entry.
    EXPECT_TRUE (host->withoutGesture.empty()) << host->withoutGesture.front();
}

TEST_F (EditorActionTest, ListenButtonsDuringATrial)
{
    click (A::listenButtons (*editor)[6]); // X without a trial starts one
    ASSERT_TRUE (processor->abxArmed.load());
    EXPECT_EQ (param ("tz48_listen_mode"), 6.0f);

    // ACT, REF and X audition the trial and keep it running.
    for (int k : { 0, 1, 6 })
    {
        // Listen indices 0, 1 and 6 each write their own index as the mode while the trial stays
        // armed.
        click (A::listenButtons (*editor)[(size_t) k]);
        EXPECT_TRUE (processor->abxArmed.load()) << k;
        EXPECT_EQ (param ("tz48_listen_mode"), (float) k);
    }

    // A monitor that is not blind ends the trial in the same step.
    click (A::listenButtons (*editor)[4]);
    // Monitor 4 is not one of the blind choices, so the trial ends and mode 4 still takes effect
    // in the same click.
    EXPECT_FALSE (processor->abxArmed.load());
    EXPECT_EQ (param ("tz48_listen_mode"), 4.0f);
    EXPECT_EQ (status(), "Cancelled Blind ABX Trial");
}

TEST_F (EditorActionTest, MorphSliderWritesItsParameter)
{
    // A synchronous notification lets the slider's callback write the parameter before the check;
    // 1e-3 allows for parameter rounding.
    auto& slider = A::morphSlider (*editor);
    slider.setValue (0.5, juce::sendNotificationSync);
    EXPECT_NEAR (param ("tz48_slot_morph"), 0.5f, 1.0e-3f);
    EXPECT_TRUE (host->changedParameter ("tz48_slot_morph"));
}

TEST_F (EditorActionTest, ProgramStepsWrapAndTheComboFollowsQuietly)
{
    // Attached before the steps so any notification they cause would be counted.
    ComboChanges changes (A::presetCombo (*editor));
    // Programs run 0 to 39: PREV from 0 wraps to 39 and NEXT from 39 wraps to 0.
    processor->setCurrentProgram (0);
    click (A::prevPresetButton (*editor));
    EXPECT_EQ (processor->currentProgram.load(), 39);
    EXPECT_EQ (A::presetCombo (*editor).getSelectedItemIndex(), 39);
    click (A::nextPresetButton (*editor));
    EXPECT_EQ (processor->currentProgram.load(), 0);
    EXPECT_EQ (A::presetCombo (*editor).getSelectedItemIndex(), 0);
    // The steps move the combo without notifying, so the combo's own action never runs again.
    EXPECT_EQ (changes.count, 0);

    // Picking from the combo directly does act and sets program 7.
    A::presetCombo (*editor).setSelectedItemIndex (7, juce::sendNotificationSync);
    EXPECT_EQ (processor->currentProgram.load(), 7);
}

TEST_F (EditorActionTest, ComboIndexWithoutAnItemIsIgnored)
{
    auto& e = *editor;
    processor->setCurrentProgram (3);
    hostSets ("tz48_engine", 2.0f);
    processor->setAuditionSource (2);
    host->clear();

    // Nothing selected (index -1).
    for (auto* combo : { &A::presetCombo (e), &A::sourceCombo (e), &A::engineCombo (e) })
        combo->setSelectedId (0, juce::dontSendNotification);
    e.presetComboChanged();
    e.sourceComboChanged();
    e.engineComboChanged();
    EXPECT_EQ (processor->currentProgram.load(), 3);
    EXPECT_EQ (param ("tz48_engine"), 2.0f);
    EXPECT_EQ (processor->auditionSource.load(), 2);

    // An item beyond the range of the value it stands for.
    A::presetCombo (e).addItem ("beyond", 41);
    A::sourceCombo (e).addItem ("beyond", 8);
    A::engineCombo (e).addItem ("beyond", 16);
    A::presetCombo (e).setSelectedItemIndex (40, juce::sendNotificationSync);
    A::sourceCombo (e).setSelectedItemIndex (7, juce::sendNotificationSync);
    A::engineCombo (e).setSelectedItemIndex (15, juce::sendNotificationSync);
    EXPECT_EQ (processor->currentProgram.load(), 3);
    EXPECT_EQ (param ("tz48_engine"), 2.0f);
    EXPECT_EQ (processor->auditionSource.load(), 2);

    // A real choice still acts.
    A::engineCombo (e).setSelectedItemIndex (6, juce::sendNotificationSync);
    // A valid index, 6, still sets engine 6 inside a gesture.
    EXPECT_EQ (param ("tz48_engine"), 6.0f);
    EXPECT_TRUE (host->withoutGesture.empty());
}

TEST_F (EditorActionTest, AuditionSourceAndPlay)
{
    auto& e = *editor;
    // Audition is turned off and the source set to the host input (0), so PLAY has to choose a
    // source.
    processor->setAuditionEnabled (false);
    processor->setAuditionSource (0);
    processor->setAuditionEnabled (false);

    A::sourceCombo (e).setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_FALSE (processor->auditionEnabled.load()); // the host input neither starts nor stops

    // PLAY from the host input switches to source 1 and the combo follows.
    click (A::playButton (e));
    EXPECT_TRUE (processor->auditionEnabled.load());
    EXPECT_EQ (processor->auditionSource.load(), 1);
    EXPECT_EQ (A::sourceCombo (e).getSelectedItemIndex(), 1);
    // The button's label is updated on a timer tick, not at the click.
    tick();
    EXPECT_EQ (A::playButton (e).getButtonText(), "STOP");
    click (A::playButton (e));
    EXPECT_FALSE (processor->auditionEnabled.load());

    // Choosing source 6 turns audition on and moves the screen to view 3.
    A::sourceCombo (e).setSelectedItemIndex (6, juce::sendNotificationSync);
    EXPECT_EQ (processor->auditionSource.load(), 6);
    EXPECT_TRUE (processor->auditionEnabled.load());
    EXPECT_EQ (view(), 3);
}

TEST_F (EditorActionTest, FactoryButtonByView)
{
    auto& e = *editor;
    auto& deck = processor->padDeck;

    // SEQ: the next pattern, and the deck plays.
    e.selectCrtView (4);
    // From pattern 4 the next is 0, shown as PAT 1.
    deck.loadPatternPreset (4);
    host->clear();
    click (A::factoryButton (e));
    EXPECT_EQ (deck.patternIndex.load(), 0);
    EXPECT_EQ (status(), "Loaded PAT 1: 93 BOOM-BAP");
    EXPECT_EQ (processor->auditionSource.load(), 6);
    EXPECT_TRUE (processor->auditionEnabled.load());
    EXPECT_EQ (host->stateNotices, 1);

    // CHOP: reverse of the selected pad (9 taken as pad 8) and a preview.
    e.selectCrtView (5);
    // Pad 9 is out of range and is taken as index 7, shown as P8.
    A::selectedPad (e) = 9;
    deck.setPadReverse (7, false);
    // The velocity is zeroed so that 0.92 can only come from the click's preview.
    deck.pendingVelocity[7].store (0.0f);
    click (A::factoryButton (e));
    EXPECT_TRUE (deck.padReverse[7].load());
    EXPECT_FLOAT_EQ (deck.pendingVelocity[7].load(), 0.92f);
    EXPECT_EQ (status(), "Pad P8 12-Bit Hardware Reverse: ON");
    // A second click turns the reverse off again.
    click (A::factoryButton (e));
    EXPECT_EQ (status(), "Pad P8 12-Bit Hardware Reverse: OFF");

    // Other views with the built-in kit: the deck's groove in the PADS view.
    e.selectCrtView (0);
    // Source 1 is the built-in kit, so the button engages the deck's groove on source 6 without
    // asking anything.
    processor->setAuditionSource (1);
    click (A::factoryButton (e));
    EXPECT_EQ (status(), "Engaged DUR-8 Coupled 8-Channel Groove (Load/REC WAV to Auto-Chop!)");
    EXPECT_EQ (processor->auditionSource.load(), 6);
    EXPECT_EQ (view(), 3);
    EXPECT_EQ (openConfirmation(), nullptr);
}

TEST_F (EditorActionTest, FactoryKitResetAsksBeforeDroppingUserSamples)
{
    auto& e = *editor;
    auto& deck = processor->padDeck;
    ScratchFolder files;
    juce::String text;
    // Loading a file onto pad 2 engages the user bank, which the reset would drop.
    ASSERT_TRUE (processor->loadPadSampleFile (2, files.wav ("Tom.wav"), text)) << text;
    ASSERT_TRUE (deck.userBankEngaged.load());

    e.selectCrtView (1);
    // The status is set beforehand to show that the first click only asks and writes nothing.
    A::statusText (e) = "before";
    click (A::factoryButton (e));
    EXPECT_TRUE (deck.userBankEngaged.load()) << "one click dropped the user's samples";
    EXPECT_EQ (status(), "before");
    ASSERT_NE (openConfirmation(), nullptr);

    ASSERT_TRUE (answerConfirmation (false));
    EXPECT_TRUE (deck.userBankEngaged.load());
    // The user's sample stays, named from its file in upper case.
    EXPECT_EQ (processor->getPadName (2), "TOM");

    host->clear();
    // Answering yes reverts to the built-in kit, pad 0 becomes KICK, and one state notice is sent.
    click (A::factoryButton (e));
    ASSERT_TRUE (answerConfirmation (true));
    EXPECT_FALSE (deck.userBankEngaged.load());
    EXPECT_EQ (processor->getPadName (0), "KICK");
    EXPECT_EQ (status(), "Reverted DUR-8 Pads to Built-In 8-Voice Studio Kit");
    EXPECT_EQ (host->stateNotices, 1);
}

TEST_F (EditorActionTest, ConfirmationAnsweredAfterTheEditorIsGoneDoesNothing)
{
    ScratchFolder files;
    juce::String text;
    ASSERT_TRUE (processor->loadPadSampleFile (0, files.wav ("Kick.wav"), text));
    editor->selectCrtView (0);
    // Called directly so the question opens without a click.
    editor->factoryClicked();
    ASSERT_NE (openConfirmation(), nullptr);

    editor.reset(); // the editor closes its question as it goes
    // Posted messages are delivered so that anything the closed question left behind runs; the
    // user's samples must still be engaged.
    ASSERT_TRUE (deliverPostedMessages());
    EXPECT_EQ (openConfirmation(), nullptr);
    EXPECT_TRUE (processor->padDeck.userBankEngaged.load());
}

TEST_F (EditorActionTest, ResamplerArmCancelAndFailure)
{
    auto& e = *editor;
    auto& deck = processor->padDeck;
    e.selectCrtView (0);

    // REC arms the resampler (state 1) and moves the screen to view 3.
    click (A::recButton (e));
    EXPECT_EQ (deck.resamplerState.load(), 1);
    EXPECT_EQ (view(), 3);
    EXPECT_EQ (status(), "Armed 2.5s Live Resampler (Triggers > -42 dBFS -> Auto-Chops 8 Pads!)");
    EXPECT_EQ (A::recButton (e).getButtonText(), "WAIT -42dB");

    // A second click while armed cancels back to state 0 and restores the label.
    click (A::recButton (e));
    EXPECT_EQ (deck.resamplerState.load(), 0);
    EXPECT_EQ (status(), "Cancelled Live 2.5s Input Resampling");
    EXPECT_EQ (A::recButton (e).getButtonText(), "REC 2.5S");

    // A recording that cannot get its memory: the panel says so and stays on its view.
    e.selectCrtView (1);
    // A huge sample rate makes the recording buffer too large to allocate; the real rate is put
    // back right after the click.
    const double rate = deck.sampleRate.load();
    deck.sampleRate.store (1.0e15);
    click (A::recButton (e));
    deck.sampleRate.store (rate);
    EXPECT_EQ (deck.resamplerState.load(), 0);
    // On failure the screen stays on view 1 instead of moving to view 3.
    EXPECT_EQ (view(), 1);
    EXPECT_EQ (status(), "Could Not Arm Live Resampler: Not Enough Memory");
}

TEST_F (EditorActionTest, NewDieReportsTheSeedAndNoticesAreThrottled)
{
    // Slot B is made active through the host so the status names it.
    hostSets ("tz48_active_slot", 1.0f);
    runBlocks (1);
    click (A::newDieButton (*editor));
    // The low sixteen bits of the seed, as four upper-case hex digits: a seed ending 0x00AF reads
    // "#00AF".
    const auto low = (int) (processor->getActiveSlotSeed() & 0xFFFFu);
    EXPECT_EQ (status(), "Rolled New Silicon Factory Die #" + juce::String::toHexString (low).paddedLeft ('0', 4).toUpperCase() + " on Slot B");
    EXPECT_EQ (host->stateNotices, 1);

    // A burst (a drag) sends one notice at once and one for the rest, not one per step.
    waitForStateNoticesToSettle();
    host->clear();
    // Twenty quick clicks send one notice at once; the rest are folded into one more sent after
    // the throttle, two in all.
    for (int i = 0; i < 20; ++i)
        editor->newDieClicked();
    EXPECT_EQ (host->stateNotices, 1);
    waitForStateNoticesToSettle();
    EXPECT_EQ (host->stateNotices, 2);
}

TEST_F (EditorActionTest, NoteRepeatAndModWaveCycle)
{
    // From 5, RPT wraps to 0 and shows OFF; from 1 it steps to 2, labelled 1/8T.
    hostSets ("tz48_note_repeat", 5.0f);
    click (A::noteRepeatButton (*editor));
    EXPECT_EQ (param ("tz48_note_repeat"), 0.0f);
    EXPECT_EQ (status(), "Hardware Swung Note-Repeat -> RPT: OFF");
    hostSets ("tz48_note_repeat", 1.0f);
    click (A::noteRepeatButton (*editor));
    EXPECT_EQ (status(), "Hardware Swung Note-Repeat -> RPT: 1/8T");
    EXPECT_EQ (A::noteRepeatButton (*editor).getButtonText(), "RPT: 1/8T");

    // MOD steps from 2 to 3, labelled BPM S&H.
    hostSets ("tz48_mod_wave", 2.0f);
    click (A::modWaveButton (*editor));
    EXPECT_EQ (param ("tz48_mod_wave"), 3.0f);
    EXPECT_EQ (A::modWaveButton (*editor).getButtonText(), "MOD: BPM S&H");
}

TEST_F (EditorActionTest, ViewTabsAndMainCrtCallbacks)
{
    // There are six view tabs; tab j shows view j.
    for (int j = 0; j < 6; ++j)
    {
        click (A::viewButtons (*editor)[(size_t) j]);
        EXPECT_EQ (view(), j);
    }
    // Out-of-range views are clamped: 9 becomes 5 and -2 becomes 0.
    editor->selectCrtView (9);
    EXPECT_EQ (view(), 5);
    editor->selectCrtView (-2);
    EXPECT_EQ (view(), 0);

    // The main CRT's status callback copies its text to the status line unchanged.
    editor->crtStatusChanged ("Seq P1 Step 3 -> ON");
    EXPECT_EQ (status(), "Seq P1 Step 3 -> ON");
}
