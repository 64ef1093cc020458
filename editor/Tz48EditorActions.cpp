// What the panel's buttons, combo boxes and the main CRT's callbacks do. Each action is one small
// step on the processor or the deck: parameters are written inside a host gesture so touch and
// latch automation record them, audio-thread state changes only through the processor's and the
// deck's operations, and the panel follows at once through the refresh where the action asks for it.

#include "editor/Tz48AudioProcessorEditor.h"

#include "editor/Tz48ChassisBackground.h"
#include "editor/Tz48MainCrtDisplay.h"
#include "engines/EngineParams.h"
#include "processor/Tz48AudioProcessor.h"
#include "processor/Tz48FactoryPrograms.h"

#include <algorithm>
#include <cmath>

using Editor = Tz48AudioProcessorEditor;

namespace
{
// CRT view numbers that this file writes into crtView or compares with it.
constexpr int viewPads = 3;
constexpr int viewSeq = 4;
constexpr int viewChop = 5;
// Audition source index for the pad deck; choosing it also switches the CRT to the pad view.
constexpr int sourcePadDeck = 6;
constexpr int numAuditionSources = 7;
// Upper bounds for the engine and preset combo indices, which are checked before they reach a
// parameter or the processor.
constexpr int numEngines = 15;
constexpr int numPrograms = quillmarsh::tz48::numFactoryPrograms;
// Listen-mode values: ACT and REF are the monitors a blind trial may run behind, and 6 starts the
// trial itself.
constexpr int listenActive = 0;
constexpr int listenRef = 1;
constexpr int listenBlindAbx = 6;

// Indexed by the tz48_note_repeat value 0..5; cycleNoteRepeat wraps modulo 6, so the index stays
// inside these six entries.
const char* const noteRepeatTexts[] = { "RPT: OFF", "RPT: 1/8", "RPT: 1/8T", "RPT: 1/16", "RPT: 1/16T", "RPT: 1/32" };

/** Truncates a plain parameter value toward zero and clamps it; a non-finite value gives `lo`. */
int truncatedIndex (float value, int lo, int hi) noexcept
{
    // NaN or infinity gives `lo` instead of reaching the cast.
    if (! std::isfinite (value))
        return lo;
    // Clamping in double keeps a huge float away from an out-of-range int cast. For example, 2.9
    // gives 2, -0.5 gives 0, and 7.0 with hi 3 gives 3.
    return (int) std::clamp<double> (std::trunc ((double) value), (double) lo, (double) hi);
}

// The slot is clamped before the offset, so 2 gives "C" and an out-of-range 9 gives "D".
juce::String slotLetter (int slot) { return juce::String::charToString ((juce::juce_wchar) ('A' + std::clamp (slot, 0, 3))); }
} // namespace

//==============================================================================
// Parameter helpers

void Editor::writeInGesture (const juce::String& id, const std::function<void (juce::RangedAudioParameter&)>& write)
{
    // An unknown id does nothing: `write` is not called and no gesture is opened.
    auto* parameter = audioProcessor.parameters.getParameter (id);
    if (parameter == nullptr)
        return;
    // Begin and end bracket the single write, so the host sees one touch per action.
    parameter->beginChangeGesture();
    write (*parameter);
    parameter->endChangeGesture();
}

// Values the editor sets on its own behalf also go inside a gesture: a host in touch or latch mode
// would otherwise let its automation overwrite them at once.
void Editor::setParameterValue (const juce::String& id, float plainValue)
{
    // The write goes through the processor in plain units, and the parameter reference is ignored.
    // `id` is captured by reference, which holds because writeInGesture calls the lambda before
    // returning.
    writeInGesture (id, [this, &id, plainValue] (juce::RangedAudioParameter&) { audioProcessor.setParameterPlain (id, plainValue); });
}

void Editor::toggleParameter (const juce::String& id)
{
    writeInGesture (id, [] (juce::RangedAudioParameter& p) {
        // The current value is read back in plain units and compared with 0.5. The new value is
        // then written as normalized 0 or 1, the two ends of the range.
        const float plain = p.convertFrom0to1 (p.getValue());
        p.setValueNotifyingHost (plain > 0.5f ? 0.0f : 1.0f);
    });
}

void Editor::setParameterIndex (const juce::String& id, int index)
{
    writeInGesture (id, [this, &id, index] (juce::RangedAudioParameter&) { audioProcessor.setParameterPlain (id, (float) index); });
}

namespace
{
float rawValue (Tz48AudioProcessor& p, const char* id)
{
    // A missing parameter reads as 0, which truncatedIndex then treats as slot, mode or index 0.
    const auto* value = p.parameters.getRawParameterValue (id);
    return value != nullptr ? value->load() : 0.0f;
}
} // namespace

//==============================================================================
// Arena

void Editor::selectActiveSlot (int slot)
{
    writeInGesture ("tz48_active_slot", [this, slot] (juce::RangedAudioParameter&) { audioProcessor.setActiveSlot (slot); });
    // Refreshes at once so the slot buttons and chassis show the new slot without waiting for the
    // next timer tick.
    timerCallback();
}

void Editor::selectRefSlot (int slot)
{
    // Clamped here, because the processor's setter would otherwise receive an out-of-range plain
    // value.
    setParameterValue ("tz48_ref_slot", (float) std::clamp (slot, 0, 3));
    timerCallback();
}

// The trial moves the monitor itself; the host records that write as a gesture like any other.
void Editor::startAbx()
{
    writeInGesture ("tz48_listen_mode", [this] (juce::RangedAudioParameter&) { audioProcessor.startAbxTrial(); });
}

void Editor::guessAbx (bool xIsRef)
{
    // The processor's verdict on the guess becomes the status line that the chassis paints.
    writeInGesture ("tz48_listen_mode", [this, xIsRef] (juce::RangedAudioParameter&) { statusText = audioProcessor.submitAbxGuess (xIsRef); });
}

void Editor::copyActiveToRef()
{
    // While a trial is armed this button answers the trial rather than copying.
    if (audioProcessor.abxArmed.load())
    {
        guessAbx (false); // X is the active slot
    }
    else
    {
        // Copies into the slot the reference parameter names, then reads both slots again to build
        // the message.
        audioProcessor.copyActiveToSlot (truncatedIndex (rawValue (audioProcessor, "tz48_ref_slot"), 0, 3));
        const int a = truncatedIndex (rawValue (audioProcessor, "tz48_active_slot"), 0, 3);
        const int r = truncatedIndex (rawValue (audioProcessor, "tz48_ref_slot"), 0, 3);
        statusText = "Copied Slot " + slotLetter (a) + " -> Ref " + slotLetter (r);
        // Copying and swapping change the slots, which are state the host has to save.
        audioProcessor.markStateChanged();
    }
    timerCallback();
    chassis->repaint();
}

void Editor::swapSlots()
{
    // While a trial is armed the swap button is the other answer: X is the reference slot.
    if (audioProcessor.abxArmed.load())
    {
        guessAbx (true); // X is the reference slot
    }
    else
    {
        audioProcessor.swapActiveAndRefSlots();
        statusText = "Swapped Active <-> Reference Slots";
        audioProcessor.markStateChanged();
    }
    timerCallback();
    chassis->repaint();
}

void Editor::toggleBlindAbx()
{
    // A running trial is cancelled with ACT as the monitor passed along. A new trial starts only
    // when cancelAbxTrial reports that none was cancelled.
    if (audioProcessor.cancelAbxTrial (listenActive))
    {
        statusText = "Cancelled Blind ABX Trial";
    }
    else
    {
        startAbx();
        statusText = "Blind ABX Active: Audition ACT / REF / X, then guess!";
    }
    timerCallback();
    repaintPanels();
}

void Editor::selectListenMode (int mode)
{
    // Read once, so all three branches decide on the same trial state.
    const bool trialRuns = audioProcessor.abxArmed.load();
    // Picking blind ABX without a trial starts one instead of only writing the mode. Picking it
    // while a trial runs falls through to the plain write.
    if (mode == listenBlindAbx && ! trialRuns)
    {
        startAbx();
    }
    else if (trialRuns && mode != listenActive && mode != listenRef && mode != listenBlindAbx)
    {
        // A trial is heard through ACT, REF and X only; any other monitor ends it, in one step, so it
        // never keeps running behind a monitor that is not blind.
        audioProcessor.cancelAbxTrial (mode);
        statusText = "Cancelled Blind ABX Trial";
        chassis->repaint();
    }
    else
    {
        // Reached for ACT or REF during a trial, or for any mode when no trial runs.
        setParameterIndex ("tz48_listen_mode", mode);
    }
    timerCallback();
}

void Editor::toggleAutoGain() { toggleParameter ("tz48_auto_gain"); }

void Editor::rollNewDie()
{
    const auto h = audioProcessor.rollNewUnitSeed();
    // The value is cast to int and padded to at least four upper-case hex digits, so 0x1F3 shows
    // as "01F3". A value above 0xFFFF shows with more than four digits.
    statusText = "Rolled New Silicon Factory Die #" + juce::String::toHexString ((int) h).paddedLeft ('0', 4).toUpperCase()
                 + " on Slot " + slotLetter (truncatedIndex (rawValue (audioProcessor, "tz48_active_slot"), 0, 3));
    audioProcessor.markStateChanged();
    chassis->repaint();
}

void Editor::newDieClicked() { rollNewDie(); }

//==============================================================================
// Programs

void Editor::stepPreset (int delta)
{
    const int count = numPrograms;
    // The double modulo wraps in both directions. From program 0 with delta -1 and N programs, (-1
    // % N + N) % N gives N-1, and from N-1 with +1 it gives 0.
    const int p = ((audioProcessor.currentProgram.load() + delta) % count + count) % count;
    audioProcessor.setCurrentProgram (p);
    selectComboIndexQuietly (presetCombo, p);
}

void Editor::previousPreset() { stepPreset (-1); }
void Editor::nextPreset() { stepPreset (1); }

void Editor::presetComboChanged()
{
    const int index = presetCombo.getSelectedItemIndex();
    // The combo reports -1 when nothing is selected; that case and any index past the last program
    // are ignored.
    if (index < 0 || index >= numPrograms)
        return;
    audioProcessor.setCurrentProgram (index);
}

void Editor::savePresetClicked() { launchSavePresetChooser(); }
void Editor::openPresetClicked() { launchOpenPresetChooser(); }

//==============================================================================
// Audition

void Editor::sourceComboChanged()
{
    const int s = sourceCombo.getSelectedItemIndex();
    if (s < 0 || s >= numAuditionSources)
        return;
    audioProcessor.setAuditionSource (s);
    // The pad deck shows on the pad view, so choosing it as the source switches the CRT there.
    if (s == sourcePadDeck)
    {
        crtView = viewPads;
        repaintPanels();
    }
}

void Editor::togglePlay()
{
    audioProcessor.setAuditionEnabled (! audioProcessor.auditionEnabled.load());
    // The combo is then set to whatever source the processor now holds.
    selectComboIndexQuietly (sourceCombo, audioProcessor.auditionSource.load());
}

void Editor::loadWavClicked() { launchLoadLoopChooser(); }
void Editor::bounceClicked() { launchBounceChooser(); }
void Editor::stemsClicked() { launchExportStemsChooser(); }

//==============================================================================
// Hardware, engine and switches

void Editor::selectHardware (int index)
{
    setParameterIndex ("tz48_hardware", index);
    // Alt-click also moves the cutoff to the chosen converter's output corner. The index is
    // clamped into the profile table first.
    if (juce::ModifierKeys::currentModifiers.isAltDown())
    {
        const auto& profile = quillmarsh::tz48::converterProfiles[(size_t) std::clamp (index, 0, quillmarsh::tz48::numConverterProfiles - 1)];
        setParameterValue ("tz48_cutoff_hz", (float) profile.outputCornerHz);
    }
}

void Editor::toggleHot45() { toggleParameter ("tz48_hot45_fx"); }
void Editor::selectChanZone (int zone) { setParameterIndex ("tz48_chan_zone", zone); }
void Editor::toggleAltSilicon() { toggleParameter ("tz48_variant_alt"); }
void Editor::toggleDriveComp() { toggleParameter ("tz48_drive_comp"); }
void Editor::toggleAafBypass() { toggleParameter ("tz48_bypass_aaf"); }
void Editor::toggleDetLock() { toggleParameter ("tz48_det_lock"); }
void Editor::selectQuickEngine (int engine) { setParameterIndex ("tz48_engine", engine); }

void Editor::engineComboChanged()
{
    const int index = engineCombo.getSelectedItemIndex();
    if (index < 0 || index >= numEngines)
        return;
    setParameterIndex ("tz48_engine", index);
}

void Editor::resetSubspacesToUnity()
{
    // The unity settings are full mix on the four subspaces, morph and grit at 0, and 12 bits.
    // Each one is written in its own gesture.
    struct Unity { const char* id; float value; };
    static constexpr Unity unity[] = {
        { "tz48_fold_mix", 1.0f },    { "tz48_quant_mix", 1.0f }, { "tz48_glitch_mix", 1.0f }, { "tz48_sinc_mix", 1.0f },
        { "tz48_clock_morph", 0.0f }, { "tz48_bit_depth", 12.0f }, { "tz48_decay_grit", 0.0f },
    };
    for (const auto& u : unity)
        setParameterValue (u.id, u.value);
    statusText = "Reset Subspaces & Dynamic Grit to 100% Silicon Unity";
    chassis->repaint();
}

void Editor::unityResetClicked() { resetSubspacesToUnity(); }

void Editor::cycleNoteRepeat()
{
    // Steps 0..5 and wraps, so "RPT: 1/32" (5) goes back to "RPT: OFF" (0).
    const int n = (truncatedIndex (rawValue (audioProcessor, "tz48_note_repeat"), 0, 5) + 1) % 6;
    setParameterIndex ("tz48_note_repeat", n);
    statusText = juce::String ("Hardware Swung Note-Repeat -> ") + noteRepeatTexts[n];
    timerCallback();
    chassis->repaint();
}

void Editor::noteRepeatClicked() { cycleNoteRepeat(); }

void Editor::cycleModWave()
{
    const int m = truncatedIndex (rawValue (audioProcessor, "tz48_mod_wave"), 0, 3);
    // Masking with 3 wraps the four waves, so wave 3 goes back to 0.
    setParameterIndex ("tz48_mod_wave", (m + 1) & 3);
    timerCallback();
}

//==============================================================================
// Pad deck

void Editor::toggleResampler()
{
    auto& deck = audioProcessor.padDeck;
    // A non-zero state means the resampler is already armed, so the button cancels it.
    if (deck.resamplerState.load() != 0)
    {
        deck.cancelLiveResampler();
        statusText = "Cancelled Live 2.5s Input Resampling";
    }
    else if (deck.armLiveResampler (2.5, 0.008f))
    {
        crtView = viewPads;
        statusText = "Armed 2.5s Live Resampler (Triggers > -42 dBFS -> Auto-Chops 8 Pads!)";
    }
    else
    {
        statusText = "Could Not Arm Live Resampler: Not Enough Memory";
    }
    timerCallback();
    repaintPanels();
}

void Editor::factoryClicked()
{
    auto& deck = audioProcessor.padDeck;
    // The same button means something different in each view. SEQ cycles the pattern presets, CHOP
    // flips the selected pad's reverse, and the other views reset or engage the kit.
    if (crtView == viewSeq)
    {
        // Wraps through the five presets, so 4 goes back to 0.
        const int p = (std::clamp (deck.patternIndex.load(), 0, 4) + 1) % 5;
        deck.loadPatternPreset (p);
        audioProcessor.setAuditionSource (sourcePadDeck); // the deck's sequencer runs while it is the source
        audioProcessor.markStateChanged();
        statusText = juce::String ("Loaded ") + quillmarsh::tz48::Tz48Tdm8PadDeck::getPatternPresetName (p);
    }
    else if (crtView == viewChop)
    {
        // With no pad selected (negative) pad 0 is used, and the result is clamped to the eight
        // pads.
        const int pad = selectedPad < 0 ? 0 : std::min (selectedPad, 7);
        const bool wasReversed = deck.padReverse[(size_t) pad].load();
        deck.setPadReverse (pad, ! wasReversed);
        // Plays the pad at once, so the reverse change is heard.
        audioProcessor.triggerPad (pad, 0.92f);
        audioProcessor.markStateChanged();
        statusText = "Pad P" + juce::String (pad + 1) + " 12-Bit Hardware Reverse: " + (wasReversed ? "OFF" : "ON");
    }
    else if (deck.userBankEngaged.load())
    {
        // The user's samples (loaded or recorded live) exist nowhere else: ask before dropping them.
        askBeforeReplacing ("Reset To The Built-In Kit?",
                            "The pads hold loaded or live-recorded samples. Going back to the built-in kit drops them.",
                            "Reset Kit", [this] { revertToBuiltInKitConfirmed(); });
        // Returns without a refresh; revertToBuiltInKitConfirmed refreshes only if the user
        // confirms.
        return;
    }
    else
    {
        audioProcessor.setAuditionSource (sourcePadDeck);
        crtView = viewPads;
        statusText = "Engaged DUR-8 Coupled 8-Channel Groove (Load/REC WAV to Auto-Chop!)";
    }
    timerCallback();
    repaintPanels();
}

void Editor::revertToBuiltInKitConfirmed()
{
    audioProcessor.padDeck.revertToBuiltInKit();
    audioProcessor.markStateChanged();
    statusText = "Reverted DUR-8 Pads to Built-In 8-Voice Studio Kit";
    timerCallback();
    repaintPanels();
}

void Editor::selectCrtView (int view)
{
    // Any request is clamped to views 0..5.
    crtView = std::clamp (view, 0, 5);
    repaintPanels();
}

//==============================================================================
// Main CRT callbacks

void Editor::crtStatusChanged (const juce::String& text)
{
    statusText = text;
    // Only the chassis repaints, because the status text is painted there.
    chassis->repaint();
}

void Editor::crtExportMidi() { launchExportMidiChooser(); }

//==============================================================================
// Confirmations

void Editor::askBeforeReplacing (const juce::String& title, const juce::String& message, const juce::String& okText,
                                 std::function<void()> confirmed)
{
    // One question at a time: a new one replaces one still open (answered as cancel).
    if (auto* open = confirmation.window.getComponent())
        open->exitModalState (0);

    // The window is created with new. The final `true` passed to enterModalState lets the modal
    // manager delete it on dismissal, and confirmation.window keeps it only so it can be closed
    // later.
    auto* window = new juce::AlertWindow (title, message, juce::MessageBoxIconType::WarningIcon, this);
    // Return answers 1 and Escape answers 0; only 1 runs the confirmed step.
    window->addButton (okText, 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    confirmation.window = window;

    juce::Component::SafePointer<Editor> safeThis (this);
    // If the editor is destroyed before the answer, safeThis is null and the step is skipped. A
    // window closed through exitModalState (0) counts as cancel.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis, step = std::move (confirmed)] (int result) {
                                 if (result == 1 && safeThis != nullptr && step)
                                     step();
                             }),
                             true);
}

Editor::ConfirmationHolder::~ConfirmationHolder()
{
    // An editor going away closes an open question as cancel, so its confirmed step never runs.
    if (auto* open = window.getComponent())
        open->exitModalState (0);
}
