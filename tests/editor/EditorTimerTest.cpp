// The refresh timer: the panel follows what a host, the processor and the deck change, without
// notifying the controls' actions, and it feeds the displays without waiting for the slot lock
// unless the filter response view needs the slot records.

#include "EditorTestSupport.h"
#include "tests/MessageLoopWaits.h"

#include "editor/Tz48ChassisBackground.h"
#include "editor/Tz48EditorLayout.h"
#include "editor/Tz48MainCrtDisplay.h"
#include "editor/Tz48SubspaceTelemetryCrt.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace tz48test;
using Editor = Tz48AudioProcessorEditor;

namespace
{
/** Exactly one button of a group is lit, the one at `index`. */
template <size_t N>
::testing::AssertionResult onlyLit (const std::array<juce::TextButton, N>& buttons, int index)
{
    // An index of -1, or any index outside 0..N-1, expects every button unlit. The first
    // mismatched button is reported together with its state.
    for (int i = 0; i < (int) N; ++i)
        if (buttons[(size_t) i].getToggleState() != (i == index))
            return ::testing::AssertionFailure() << "button " << i << " is " << (buttons[(size_t) i].getToggleState() ? "lit" : "unlit");
    return ::testing::AssertionSuccess();
}

/** Counts change notifications of a combo box, however they are delivered. */
struct ChangeCounter : juce::ComboBox::Listener
{
    // Counts every call, whether the box sends it at once or through a posted message. The count
    // is therefore only complete after posted messages are delivered.
    void comboBoxChanged (juce::ComboBox*) override { ++count; }
    int count = 0;
};

// Describes one host change and what the panel must show after a single tick. id is the parameter
// ID passed to hostSets, value is the value set, shows is the text for the failure message and
// check is the predicate run on the editor.
struct HostCase
{
    const char* id;
    float value;
    const char* shows;
    std::function<bool (Editor&)> check;
};
} // namespace

TEST_F (EditorTest, TimerFollowsParametersTheHostChanges)
{
    auto& e = openEditor();
    // Several ticks let the panel settle on the processor's initial state, so each case below sees
    // only the change it makes.
    tick (8);

    using A = Tz48EditorTestAccess;
    // Cases run in order against one editor, so each case starts from the state the previous one
    // left. The auto-gain and note-repeat pairs switch a control on and then off to check both
    // directions. Engine 13 lights quick button 2 while engine 3 lights none, so the combo follows
    // every engine but the quick buttons cover only some. Mod depth -0.02 lights MOD while 0.005
    // does not, so the lamp is neither a plain non-zero test nor a sign test.
    const HostCase cases[] = {
        { "tz48_active_slot", 2.0f, "slot C lit", [] (Editor& ed) { return onlyLit (A::slotButtons (ed), 2); } },
        { "tz48_ref_slot", 3.0f, "rD lit", [] (Editor& ed) { return onlyLit (A::refSlotButtons (ed), 3); } },
        { "tz48_listen_mode", 5.0f, "d+36 lit", [] (Editor& ed) { return onlyLit (A::listenButtons (ed), 5); } },
        { "tz48_auto_gain", 1.0f, "AUTO-GAIN lit", [] (Editor& ed) { return A::autoGainButton (ed).getToggleState(); } },
        { "tz48_auto_gain", 0.0f, "AUTO-GAIN unlit", [] (Editor& ed) { return ! A::autoGainButton (ed).getToggleState(); } },
        { "tz48_hardware", 7.0f, "H08 lit", [] (Editor& ed) { return onlyLit (A::hardwareButtons (ed), 7); } },
        { "tz48_hot45_fx", 0.0f, "+45 unlit", [] (Editor& ed) { return ! A::hot45Button (ed).getToggleState(); } },
        { "tz48_chan_zone", 2.0f, "CH 5-6 lit", [] (Editor& ed) { return onlyLit (A::chanZoneButtons (ed), 2); } },
        { "tz48_variant_alt", 1.0f, "ALT SILICON lit", [] (Editor& ed) { return A::altSiliconButton (ed).getToggleState(); } },
        { "tz48_drive_comp", 1.0f, "DRIVE COMP lit", [] (Editor& ed) { return A::driveCompButton (ed).getToggleState(); } },
        { "tz48_engine", 13.0f, "QM02 lit, combo on 13",
          [] (Editor& ed) { return onlyLit (A::quickEngineButtons (ed), 2) && A::engineCombo (ed).getSelectedItemIndex() == 13; } },
        { "tz48_engine", 3.0f, "no quick engine, combo on 3",
          [] (Editor& ed) { return onlyLit (A::quickEngineButtons (ed), -1) && A::engineCombo (ed).getSelectedItemIndex() == 3; } },
        { "tz48_note_repeat", 2.0f, "RPT: 1/8T lit",
          [] (Editor& ed) { return A::noteRepeatButton (ed).getButtonText() == "RPT: 1/8T" && A::noteRepeatButton (ed).getToggleState(); } },
        { "tz48_note_repeat", 0.0f, "RPT: OFF unlit",
          [] (Editor& ed) { return A::noteRepeatButton (ed).getButtonText() == "RPT: OFF" && ! A::noteRepeatButton (ed).getToggleState(); } },
        { "tz48_mod_wave", 3.0f, "MOD: BPM S&H", [] (Editor& ed) { return A::modWaveButton (ed).getButtonText() == "MOD: BPM S&H"; } },
        { "tz48_mod_depth", -0.02f, "MOD lit", [] (Editor& ed) { return A::modWaveButton (ed).getToggleState(); } },
        { "tz48_mod_depth", 0.005f, "MOD unlit", [] (Editor& ed) { return ! A::modWaveButton (ed).getToggleState(); } },
        { "tz48_bypass_aaf", 1.0f, "AAF BYPASS lit", [] (Editor& ed) { return A::aafBypassButton (ed).getToggleState(); } },
        { "tz48_det_lock", 1.0f, "DET LOCK lit", [] (Editor& ed) { return A::detLockButton (ed).getToggleState(); } },
    };

    for (const auto& c : cases)
    {
        hostSets (c.id, c.value);
        tick();
        EXPECT_TRUE (c.check (e)) << c.id << " = " << c.value << " should show " << c.shows;
    }

    // Sliders follow through their attachments at once.
    hostSets ("tz48_cutoff_hz", 3000.0f);
    // No tick comes before these checks: the slider value must already have moved when hostSets
    // returns.
    EXPECT_NEAR (A::mainSliders (e)[2].slider.getValue(), 3000.0, 1.0);
    hostSets ("tz48_slot_morph", 0.25f);
    EXPECT_NEAR (A::morphSlider (e).getValue(), 0.25, 1e-4);
    hostSets ("tz48_out_trim_db", -6.0f);
    EXPECT_NEAR (A::knobs (e)[11].slider.getValue(), -6.0, 1e-3);
}

TEST_F (EditorTest, IndexValuesOutsideTheirRangeAreClamped)
{
    auto& e = openEditor();

    // Raw values no host can send through the parameter's range, as a damaged state might leave.
    auto* hw = processor->parameters.getRawParameterValue ("tz48_hardware");
    // Storing into the raw atomic skips the parameter's range, so the timer reads 12.7 directly.
    // The test expects it clamped to the last hardware button, index 10, and expects the palette
    // to follow the clamped index.
    hw->store (12.7f);
    tick (8);
    EXPECT_TRUE (onlyLit (A::hardwareButtons (e), 10));
    EXPECT_TRUE (A::currentPalette (e) == paletteForHardware (10));

    // A negative raw value is expected to clamp to the first button and its palette.
    hw->store (-3.0f);
    tick (8);
    EXPECT_TRUE (onlyLit (A::hardwareButtons (e), 0));
    EXPECT_TRUE (A::currentPalette (e) == paletteForHardware (0));

    // NaN is expected to fall to index 0 like a value below range. Listen mode 9 lands on the top
    // listen button, 6, and mod wave 7 shows the same label that wave 3 showed in the host test.
    hw->store (std::numeric_limits<float>::quiet_NaN());
    processor->parameters.getRawParameterValue ("tz48_listen_mode")->store (9.0f);
    processor->parameters.getRawParameterValue ("tz48_mod_wave")->store (7.0f);
    tick();
    EXPECT_TRUE (onlyLit (A::hardwareButtons (e), 0));
    EXPECT_TRUE (onlyLit (A::listenButtons (e), 6));
    EXPECT_EQ (A::modWaveButton (e).getButtonText(), "MOD: BPM S&H");
}

TEST_F (EditorTest, BlindAbxTrialRelabelsTheArenaButtons)
{
    auto& e = openEditor();

    // Setting the processor's atomic flag directly, with no button click, must be enough for the
    // next tick to relabel and light all three arena buttons.
    processor->abxArmed.store (true);
    tick();
    EXPECT_EQ (A::abxButton (e).getButtonText(), "END ABX");
    EXPECT_EQ (A::copyToRefButton (e).getButtonText(), "X=ACT?");
    EXPECT_EQ (A::swapButton (e).getButtonText(), "X=REF?");
    EXPECT_TRUE (A::abxButton (e).getToggleState());
    EXPECT_TRUE (A::copyToRefButton (e).getToggleState());
    EXPECT_TRUE (A::swapButton (e).getToggleState());

    // Clearing the flag restores the normal labels and turns the three lamps off again.
    processor->abxArmed.store (false);
    tick();
    EXPECT_EQ (A::abxButton (e).getButtonText(), "ABX");
    EXPECT_EQ (A::copyToRefButton (e).getButtonText(), "COPY->R");
    EXPECT_EQ (A::swapButton (e).getButtonText(), "SWAP");
    EXPECT_FALSE (A::abxButton (e).getToggleState());
    EXPECT_FALSE (A::copyToRefButton (e).getToggleState());
    EXPECT_FALSE (A::swapButton (e).getToggleState());
}

TEST_F (EditorTest, ResamplerButtonShowsItsState)
{
    auto& e = openEditor();
    auto& deck = processor->padDeck;

    // state and progress are stored into the deck's atomics; text and lit are what the REC button
    // must show after one tick.
    struct Case { int state; float progress; const char* text; bool lit; };
    const Case cases[] = {
        { 0, 0.0f, "REC 2.5S", false },
        { 1, 0.0f, "WAIT -42dB", true },
        { 2, 0.5f, "REC 50%", true },
        { 2, 0.37f, "REC 37%", true },
        { 2, 0.125f, "REC 12%", true },   // 12.5 rounds to even
        { 2, 0.135f, "REC 14%", true },   // 13.5 rounds to even
        { 2, std::numeric_limits<float>::quiet_NaN(), "REC 0%", true },
        { 2, 4.0f, "REC 100%", true },
        { 7, 0.3f, "REC 2.5S", true },    // an unknown state is not idle
    };
    // Progress appears as a percentage only in state 2, where NaN shows 0% and 4.0 is capped at
    // 100%. States 0 and 7 show the fixed length label and state 1 shows the wait label. Only
    // state 0 leaves the button unlit.
    for (const auto& c : cases)
    {
        deck.resamplerState.store (c.state);
        deck.resamplerProgress.store (c.progress);
        tick();
        EXPECT_EQ (A::recButton (e).getButtonText(), c.text) << c.state << " " << c.progress;
        EXPECT_EQ (A::recButton (e).getToggleState(), c.lit) << c.state;
    }
    // Reset so the deck's resampler atomics do not carry a recording state past this test.
    deck.resamplerState.store (0);
    deck.resamplerProgress.store (0.0f);
}

TEST_F (EditorTest, FactoryButtonDependsOnTheView)
{
    auto& e = openEditor();
    auto& deck = processor->padDeck;

    // crtView is written directly, so the tick rather than a view-button click must light the
    // matching view button.
    A::crtView (e) = crtViewSeq;
    // Pattern preset 1 is expected to show as "PAT 2/5", so the label counts from one.
    deck.loadPatternPreset (1);
    tick();
    EXPECT_EQ (A::factoryButton (e).getButtonText(), "PAT 2/5");
    EXPECT_TRUE (A::factoryButton (e).getToggleState());
    EXPECT_TRUE (onlyLit (A::viewButtons (e), crtViewSeq));

    A::crtView (e) = crtViewChop;
    // With 9 beyond the last pad, the CHOP view is expected to report pad 7, which is why pad 7 is
    // the one reversed.
    A::selectedPad (e) = 9; // clamped to the last pad
    deck.setPadReverse (7, true);
    tick();
    EXPECT_EQ (A::factoryButton (e).getButtonText(), "REV: ON");
    EXPECT_TRUE (A::factoryButton (e).getToggleState());
    deck.setPadReverse (7, false);
    tick();
    EXPECT_EQ (A::factoryButton (e).getButtonText(), "REV: OFF");
    EXPECT_FALSE (A::factoryButton (e).getToggleState());

    // In every other view the button reads FACTORY and is lit only while the audition source is 6.
    for (int view : { crtViewScope, crtViewFft, crtViewBode, crtViewPads })
    {
        A::crtView (e) = view;
        processor->setAuditionSource (0);
        tick();
        EXPECT_EQ (A::factoryButton (e).getButtonText(), "FACTORY") << view;
        EXPECT_FALSE (A::factoryButton (e).getToggleState()) << view;

        processor->setAuditionSource (6); // the pad deck lights FACTORY even with the built-in kit
        tick();
        EXPECT_TRUE (A::factoryButton (e).getToggleState()) << view;
        EXPECT_TRUE (onlyLit (A::viewButtons (e), view));
    }

    // An engaged user bank changes the label again. The view is still crtViewPads, the last view
    // of the loop.
    deck.userBankEngaged.store (true);
    tick();
    EXPECT_EQ (A::factoryButton (e).getButtonText(), "RST CHOP");
    // Cleared so the engaged bank does not outlive the test.
    deck.userBankEngaged.store (false);
}

TEST_F (EditorTest, CombosFollowTheProcessorWithoutCallingTheirActions)
{
    auto& e = openEditor();
    // Listeners added from the test count any change notice that the timer's updates send.
    ChangeCounter presetChanges, sourceChanges, engineChanges;
    A::presetCombo (e).addListener (&presetChanges);
    A::sourceCombo (e).addListener (&sourceChanges);
    A::engineCombo (e).addListener (&engineChanges);

    processor->setCurrentProgram (22);
    processor->setAuditionSource (5);
    processor->setAuditionEnabled (false);
    hostSets ("tz48_engine", 1.0f);
    tick();
    // Delivers posted messages so that an asynchronous notice would be counted before the zero
    // checks below. The assert stops the test if delivery fails.
    ASSERT_TRUE (deliverPostedMessages()); // any change notice of a combo box

    EXPECT_EQ (A::presetCombo (e).getSelectedItemIndex(), 22);
    EXPECT_EQ (A::sourceCombo (e).getSelectedItemIndex(), 5);
    EXPECT_EQ (A::engineCombo (e).getSelectedItemIndex(), 1);
    // Turning audition off through the processor is expected to show PLAY on the play button.
    EXPECT_EQ (A::playButton (e).getButtonText(), "PLAY");
    EXPECT_EQ (presetChanges.count, 0);
    EXPECT_EQ (sourceChanges.count, 0);
    EXPECT_EQ (engineChanges.count, 0);

    // An audition source without an item selects nothing rather than a wrong item.
    processor->auditionSource.store (11);
    tick();
    EXPECT_EQ (A::sourceCombo (e).getSelectedItemIndex(), -1);
    // Put back so the out-of-range source does not remain after the test.
    processor->auditionSource.store (0);

    A::presetCombo (e).removeListener (&presetChanges);
    A::sourceCombo (e).removeListener (&sourceChanges);
    A::engineCombo (e).removeListener (&engineChanges);
}

TEST_F (EditorTest, TimerFeedsTheDisplaysFromTheProcessor)
{
    auto& e = openEditor();

    // Processing a few blocks gives the converter's telemetry a non-zero input peak to forward.
    runBlocks (6);
    tick();
    const auto& peaks = A::telemetryCrt (e)->getLevels().peaks;
    // The display's first peak must equal the converter's left input peak, so the timer copies the
    // value unchanged.
    EXPECT_NEAR (peaks[0], processor->converter.getTelemetry().inPeakL.load(), 1e-6f);
    EXPECT_GT (peaks[0], 0.0f);

    hostSets ("tz48_hardware", 9.0f);
    tick();
    // The chassis background takes its hardware row from the host parameter on the same tick.
    EXPECT_EQ (A::chassis (e)->getHardwareRow(), 9);

    A::crtView (e) = crtViewPads;
    tick();
    EXPECT_EQ (A::mainCrt (e)->getFrame().view, crtViewPads);
}

TEST_F (EditorTest, OnlyTheFilterResponseViewWaitsForTheSlotRecords)
{
    auto& e = openEditor();

    // Another thread holds the slot lock through the ticks below, as a long state save might.
    std::atomic<bool> locked { false }, ticked { false };
    // The holder takes the lock, flags it, then keeps it until the main thread sets ticked after
    // the timed loop. A tick that waited for the lock would stall until waitUntil gave up, and the
    // 200 ms bound below catches that.
    std::thread holder ([&] {
        const ScopedSpinLock lock (processor->slotLock);
        locked = true;
        EXPECT_TRUE (waitUntil ([&] { return ticked.load(); }, "the ticks outside BODE"));
    });
    // The ticks must start only after the lock is held, or they could pass without ever meeting a
    // held lock.
    ASSERT_TRUE (waitUntil ([&] { return locked.load(); }, "the slot lock to be taken"));

    // Outside BODE a tick takes no slot lock and returns at once.
    for (int view : { crtViewScope, crtViewFft, crtViewPads, crtViewSeq, crtViewChop })
    {
        A::crtView (e) = view;
        const auto start = std::chrono::steady_clock::now();
        tick();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT (took, std::chrono::milliseconds (200)) << "view " << view;
    }
    // Releases the holder. join waits until the lock is free before the BODE tick, which does take
    // it.
    ticked = true;
    holder.join();

    // BODE draws both slots' responses from records fetched for it.
    A::crtView (e) = crtViewBode;
    tick();
    const auto& frame = A::mainCrt (e)->getFrame();
    EXPECT_EQ (frame.view, crtViewBode);
    bool drawn = false;
    // Any non-zero decibel value in the active slot's curve shows that records were fetched and
    // drawn; an all-zero curve means the view got nothing.
    for (float db : frame.bodeAct)
        drawn = drawn || db != 0.0f;
    EXPECT_TRUE (drawn);
}
