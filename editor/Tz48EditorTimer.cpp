// The editor's refresh: every 33 ms, and directly after every action, the panel pulls the processor's
// state. It is the only code of the editor that reads the processor for the displays; the displays
// copy what they show in their refresh calls here and paint from those copies.

#include "editor/Tz48AudioProcessorEditor.h"

#include "editor/Tz48ChassisBackground.h"
#include "editor/Tz48EditorLayout.h"
#include "editor/Tz48MainCrtDisplay.h"
#include "editor/Tz48PanelVisibility.h"
#include "editor/Tz48SubspaceTelemetryCrt.h"
#include "processor/Tz48AudioProcessor.h"
#include "processor/Tz48ParameterLayout.h"

#include <algorithm>
#include <cmath>
#include <utility>

using Editor = Tz48AudioProcessorEditor;

namespace
{
/** A palette morph moves this far per tick: eight ticks, about a quarter of a second. */
constexpr float morphStep = 0.14f;

constexpr int lastHardware = 10;

/** "REC 37%" while recording: the share done in whole percent, halves to even. */
juce::String recordingText (float progress)
{
    const float share = std::isfinite (progress) ? std::clamp (progress, 0.0f, 1.0f) : 0.0f;
    return "REC " + juce::String (static_cast<int> (std::nearbyint (share * 100.0f))) + "%";
}
} // namespace

void Editor::setToggleQuietly (juce::Button& button, bool on)
{
    button.setToggleState (on, juce::dontSendNotification);
}

void Editor::setTextIfChanged (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
        button.setButtonText (text);
}

void Editor::selectComboIndexQuietly (juce::ComboBox& combo, int index)
{
    if (combo.getSelectedItemIndex() != index)
        combo.setSelectedId (combo.getItemId (index), juce::dontSendNotification);
}

int Editor::parameterIndex (int parameter, int hi) const noexcept
{
    return tz48params::indexFrom (audioProcessor.plain (static_cast<tz48params::Index> (parameter)), hi);
}

bool Editor::parameterOn (int parameter) const noexcept
{
    return audioProcessor.plain (static_cast<tz48params::Index> (parameter)) > 0.5f;
}

void Editor::timerCallback()
{
    // While nothing of the panel can be seen, a tick only watches for it to come back: no control
    // or display is touched, nothing is painted, and the processor rests the reference engines
    // that run for the displays alone.
    const bool hidden = tz48PanelHidden (*this);
    audioProcessor.editorWatch.setShown (*this, ! hidden);
    if (hidden)
    {
        hiddenSinceLastTick = true;
        return;
    }

    followHardwareTheme();
    advancePaletteMorph();
    mirrorArena();
    mirrorSwitches();
    mirrorDeckButtons();
    mirrorAudition();

    // Back in view: the whole panel is painted afresh from the state just read.
    if (std::exchange (hiddenSinceLastTick, false))
        repaintPanels();
    else
        feedDisplays();
}

void Editor::followHardwareTheme()
{
    // The hardware parameter may be any float a host sends: truncate, then clamp (NaN gives 0).
    const int h = parameterIndex (tz48params::hardware, lastHardware);
    if (h == hardwareIndex)
        return;

    // A change during a morph starts afresh from the colours shown at this moment.
    paletteFrom = currentPalette;
    paletteTo = paletteForHardware (h);
    hardwareIndex = h;
    paletteMorph = 0.0f;
}

void Editor::advancePaletteMorph()
{
    if (paletteMorph >= 1.0f)
    {
        handOverFinishedPalette();
        return;
    }

    const float m = std::min (paletteMorph + morphStep, 1.0f);
    paletteMorph = m;
    const float t = (3.0f - 2.0f * m) * m * m;
    currentPalette = blendPalettes (paletteFrom, paletteTo, t);
    panelLookAndFeel.palette = currentPalette;
    panelLookAndFeel.applyPalette();

    if (m >= 1.0f)
    {
        // Combo boxes and slider text boxes keep the colours they copied at the last look-and-feel
        // change: give them the finished palette once, not on every step of the morph.
        finishedPaletteOwed = true;
        handOverFinishedPalette();
    }

    content->repaint();
}

void Editor::handOverFinishedPalette()
{
    // The look-and-feel change builds every slider's text box anew, and a box open for typing would
    // go with what was typed into it: the change waits for the first tick after the box has closed.
    if (! finishedPaletteOwed || textBoxBeingEdited())
        return;

    finishedPaletteOwed = false;
    sendLookAndFeelChange();
}

bool Editor::textBoxBeingEdited()
{
    bool editing = false;
    forEachPlacedChild ([&editing] (juce::Component& child, juce::Rectangle<int>) {
        for (auto* part : child.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (part))
                editing = editing || box->isBeingEdited();
    });
    return editing;
}

void Editor::mirrorArena()
{
    const int a = parameterIndex (tz48params::activeSlot, 3);
    const int r = parameterIndex (tz48params::refSlot, 3);
    for (int i = 0; i < 4; ++i)
    {
        setToggleQuietly (slotButtons[(size_t) i], i == a);
        setToggleQuietly (refSlotButtons[(size_t) i], i == r);
    }

    const bool trial = audioProcessor.abxArmed.load (std::memory_order_relaxed);
    setToggleQuietly (abxButton, trial);
    setTextIfChanged (abxButton, trial ? "END ABX" : "ABX");
    setTextIfChanged (copyToRefButton, trial ? "X=ACT?" : "COPY->R");
    setTextIfChanged (swapButton, trial ? "X=REF?" : "SWAP");
    setToggleQuietly (copyToRefButton, trial);
    setToggleQuietly (swapButton, trial);

    const int l = parameterIndex (tz48params::listenMode, 6);
    for (int k = 0; k < (int) listenButtons.size(); ++k)
        setToggleQuietly (listenButtons[(size_t) k], k == l);

    setToggleQuietly (autoGainButton, parameterOn (tz48params::autoGain));
}

void Editor::mirrorSwitches()
{
    for (int i = 0; i < (int) hardwareButtons.size(); ++i)
        setToggleQuietly (hardwareButtons[(size_t) i], i == hardwareIndex);

    setToggleQuietly (hot45Button, parameterOn (tz48params::hot45Fx));

    const int z = parameterIndex (tz48params::chanZone, 3);
    for (int j = 0; j < (int) chanZoneButtons.size(); ++j)
        setToggleQuietly (chanZoneButtons[(size_t) j], j == z);

    setToggleQuietly (altSiliconButton, parameterOn (tz48params::variantAlt));
    setToggleQuietly (driveCompButton, parameterOn (tz48params::driveComp));

    const int e = parameterIndex (tz48params::engine, 14);
    for (size_t q = 0; q < quickEngineButtons.size(); ++q)
        setToggleQuietly (quickEngineButtons[q], e == tz48layout::quickEngines[q].engine);
    selectComboIndexQuietly (engineCombo, e);

    const int n = parameterIndex (tz48params::noteRepeat, 5);
    setTextIfChanged (noteRepeatButton, tz48layout::noteRepeatLabels[(size_t) n]);
    setToggleQuietly (noteRepeatButton, n > 0);

    const int w = parameterIndex (tz48params::modWave, 3);
    setTextIfChanged (modWaveButton, tz48layout::modWaveLabels[(size_t) w]);
    setToggleQuietly (modWaveButton, std::abs (audioProcessor.plain (tz48params::modDepth)) > 0.01f);

    setToggleQuietly (aafBypassButton, parameterOn (tz48params::bypassAaf));
    setToggleQuietly (detLockButton, parameterOn (tz48params::detLock));
}

void Editor::mirrorDeckButtons()
{
    auto& deck = audioProcessor.padDeck;

    const int s = deck.resamplerState.load (std::memory_order_relaxed);
    setToggleQuietly (recButton, s != 0);
    setTextIfChanged (recButton, s == 1 ? juce::String ("WAIT -42dB")
                               : s == 2 ? recordingText (deck.resamplerProgress.load (std::memory_order_relaxed))
                                        : juce::String ("REC 2.5S"));

    // FACTORY is three buttons in one: pattern step in SEQ, pad reverse in CHOP, kit elsewhere.
    if (crtView == crtViewSeq)
    {
        const int pattern = std::clamp (deck.patternIndex.load (std::memory_order_relaxed), 0, 4);
        setToggleQuietly (factoryButton, true);
        setTextIfChanged (factoryButton, "PAT " + juce::String (pattern + 1) + "/5");
    }
    else if (crtView == crtViewChop)
    {
        const int p = std::clamp (selectedPad, 0, 7);
        const bool reversed = deck.padReverse[(size_t) p].load (std::memory_order_relaxed);
        setToggleQuietly (factoryButton, reversed);
        setTextIfChanged (factoryButton, reversed ? "REV: ON" : "REV: OFF");
    }
    else
    {
        const bool userBank = deck.userBankEngaged.load (std::memory_order_relaxed);
        const bool deckSource = audioProcessor.auditionSource.load (std::memory_order_relaxed) == 6;
        setToggleQuietly (factoryButton, userBank || deckSource);
        setTextIfChanged (factoryButton, userBank ? "RST CHOP" : "FACTORY");
    }

    for (int j = 0; j < (int) viewButtons.size(); ++j)
        setToggleQuietly (viewButtons[(size_t) j], j == crtView);
}

void Editor::mirrorAudition()
{
    const bool playing = audioProcessor.auditionEnabled.load (std::memory_order_relaxed);
    setToggleQuietly (playButton, playing);
    setTextIfChanged (playButton, playing ? "STOP" : "PLAY");

    selectComboIndexQuietly (sourceCombo, audioProcessor.auditionSource.load (std::memory_order_relaxed));
    selectComboIndexQuietly (presetCombo, audioProcessor.currentProgram.load (std::memory_order_relaxed));
}

void Editor::feedDisplays()
{
    // Each display copies what it shows and repaints only when that changed.
    chassis->refresh();
    mainCrt->refreshFromProcessor();
    telemetryCrt->refresh();
}

void Editor::repaintPanels()
{
    // Pull first, so a view switched by an action paints its own data at once.
    feedDisplays();
    chassis->repaint();
    mainCrt->repaint();
    telemetryCrt->repaint();
    content->repaint();
}
