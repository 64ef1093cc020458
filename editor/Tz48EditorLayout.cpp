/*
 * Builds every control of the editor panel from the tz48layout tables and offers one ordered walk
 * over all placed children with their design-space rectangles. setUpControls sets each button's
 * text, tint and click action, binds sliders to the processor's parameter tree, and fills the
 * three combo boxes. forEachPlacedChild hands each control and its box to a visitor, back to
 * front. Buttons never flip their own toggle state; the editor's timer writes those states from
 * the processor on each tick.
 */
#include "editor/Tz48EditorLayout.h"

#include "editor/Tz48AudioProcessorEditor.h"
#include "editor/Tz48MainCrtDisplay.h"
#include "editor/Tz48SubspaceTelemetryCrt.h"
#include "processor/Tz48AudioProcessor.h"
#include "processor/Tz48ParameterLayout.h"

using Editor = Tz48AudioProcessorEditor;
using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

namespace
{
/** Text, tint and click action of one button. The timer owns every toggle state, so no button
    toggles itself. */
void prepareButton (juce::TextButton& button, const char* text, bool altTint, std::function<void()> action)
{
    button.setButtonText (text);
    // Without this, a click would flip the button locally, and the next timer tick would then
    // overwrite that state with the processor's.
    button.setClickingTogglesState (false);
    if (altTint)
        button.getProperties().set (tz48layout::altTintProperty, true);
    button.onClick = std::move (action);
}

/** Names, styles and attaches a slider; a parameter the tree does not hold leaves it unattached. */
void prepareSlider (juce::Slider& slider, std::unique_ptr<SliderAttachment>& attachment,
                    juce::AudioProcessorValueTreeState& tree, const tz48layout::SliderRow& row,
                    juce::Slider::SliderStyle style, juce::Slider::TextEntryBoxPosition textBox,
                    int textBoxWidth, int textBoxHeight, bool subspace)
{
    slider.setName (row.label);
    slider.setSliderStyle (style);
    slider.setTextBoxStyle (textBox, false, textBoxWidth, textBoxHeight);
    if (subspace)
        slider.getProperties().set (tz48layout::subspaceProperty, true);
    // The attachment is built only for an id that the tree resolves. Any other slider keeps its
    // own local value and stays unbound.
    if (tree.getParameter (row.parameterId) != nullptr)
        attachment = std::make_unique<SliderAttachment> (tree, row.parameterId, slider);
}
} // namespace

void Editor::setUpControls()
{
    using namespace tz48layout;

    for (int i = 0; i < 4; ++i)
    {
        // Capturing i by value gives each of the four pairs its own index. The reference buttons
        // always take the second tint.
        prepareButton (slotButtons[(size_t) i], slotTexts[(size_t) i], false, [this, i] { selectActiveSlot (i); });
        prepareButton (refSlotButtons[(size_t) i], refSlotTexts[(size_t) i], true, [this, i] { selectRefSlot (i); });
    }

    // Every single button: its row of the layout and the action its click calls.
    struct SingleButton
    {
        juce::TextButton Editor::*button;
        // The row refers to a namespace-scope constexpr object, so the reference outlives this
        // local array.
        const ButtonRow& row;
        void (Editor::*action)();
    };
    const SingleButton singleButtons[] = {
        { &Editor::copyToRefButton, copyToRef, &Editor::copyActiveToRef },
        { &Editor::swapButton, swap, &Editor::swapSlots },
        { &Editor::abxButton, abx, &Editor::toggleBlindAbx },
        { &Editor::autoGainButton, autoGain, &Editor::toggleAutoGain },
        { &Editor::prevPresetButton, prevPreset, &Editor::previousPreset },
        { &Editor::nextPresetButton, tz48layout::nextPreset, &Editor::nextPreset },
        { &Editor::savePresetButton, savePreset, &Editor::savePresetClicked },
        { &Editor::openPresetButton, openPreset, &Editor::openPresetClicked },
        { &Editor::playButton, play, &Editor::togglePlay },
        { &Editor::loadWavButton, loadWav, &Editor::loadWavClicked },
        { &Editor::bounceButton, bounce, &Editor::bounceClicked },
        { &Editor::stemsButton, stems, &Editor::stemsClicked },
        { &Editor::hot45Button, hot45, &Editor::toggleHot45 },
        { &Editor::altSiliconButton, altSilicon, &Editor::toggleAltSilicon },
        { &Editor::driveCompButton, driveComp, &Editor::toggleDriveComp },
        { &Editor::unityResetButton, unityReset, &Editor::unityResetClicked },
        { &Editor::recButton, rec, &Editor::toggleResampler },
        { &Editor::factoryButton, factory, &Editor::factoryClicked },
        { &Editor::noteRepeatButton, noteRepeat, &Editor::noteRepeatClicked },
        { &Editor::modWaveButton, modWave, &Editor::cycleModWave },
        { &Editor::newDieButton, newDie, &Editor::newDieClicked },
        { &Editor::aafBypassButton, aafBypass, &Editor::toggleAafBypass },
        { &Editor::detLockButton, detLock, &Editor::toggleDetLock },
    };
    // The lambda copies the member-function pointer rather than keeping the table entry. The table
    // dies when setUpControls returns, but the click handlers run long after that.
    for (const auto& b : singleButtons)
        prepareButton (this->*b.button, b.row.text, b.row.altTint, [this, action = b.action] { (this->*action)(); });

    // The bound comes from the editor's array, and the same k indexes the layout table. Both
    // arrays must therefore keep the same length, and k is also the listen-mode value.
    for (int k = 0; k < (int) listenButtons.size(); ++k)
        prepareButton (listenButtons[(size_t) k], tz48layout::listenButtons[(size_t) k].text,
                       tz48layout::listenButtons[(size_t) k].altTint, [this, k] { selectListenMode (k); });

    for (int i = 0; i < (int) hardwareButtons.size(); ++i)
        prepareButton (hardwareButtons[(size_t) i], hardwareEntries[(size_t) i].label, false, [this, i] { selectHardware (i); });

    for (int j = 0; j < (int) chanZoneButtons.size(); ++j)
        prepareButton (chanZoneButtons[(size_t) j], chanZoneTexts[(size_t) j], false, [this, j] { selectChanZone (j); });

    // The click passes the engine number, not q. The second button, for example, calls
    // selectQuickEngine (12).
    for (size_t q = 0; q < quickEngineButtons.size(); ++q)
        prepareButton (quickEngineButtons[q], quickEngines[q].text, false,
                       [this, engine = quickEngines[q].engine] { selectQuickEngine (engine); });

    for (int j = 0; j < (int) viewButtons.size(); ++j)
        prepareButton (viewButtons[(size_t) j], tz48layout::viewButtons[(size_t) j].text,
                       tz48layout::viewButtons[(size_t) j].altTint, [this, j] { selectCrtView (j); });

    auto& tree = audioProcessor.parameters;

    // The morph slider alone lies horizontal, with a 40 x 20 value box on its right.
    prepareSlider (morphSlider, morphAttachment, tree, morphRow, juce::Slider::LinearHorizontal,
                   juce::Slider::TextBoxRight, 40, 20, false);

    for (size_t i = 0; i < mainSliders.size(); ++i)
        prepareSlider (mainSliders[i].slider, mainSliders[i].attachment, tree, mainSliderTable[i],
                       juce::Slider::LinearVertical, juce::Slider::TextBoxBelow, 96, 20, false);

    // The subspace flag marks these seven sliders for the look-and-feel. Their value boxes are 18
    // high rather than 20.
    for (size_t i = 0; i < subspaceSliders.size(); ++i)
        prepareSlider (subspaceSliders[i].slider, subspaceSliders[i].attachment, tree, subspaceSliderTable[i],
                       juce::Slider::LinearVertical, juce::Slider::TextBoxBelow, 96, 18, true);

    for (size_t i = 0; i < knobs.size(); ++i)
        prepareSlider (knobs[i].slider, knobs[i].attachment, tree, knobTable[i],
                       juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, 96, 18, false);

    // Combo boxes: item id n + 1 stands for value n. Selections made from code never notify, so the
    // change actions run only for the user's choices.
    for (int i = 0; i < audioProcessor.getNumPrograms(); ++i)
        presetCombo.addItem (audioProcessor.getProgramName (i), i + 1);
    // Items go in before the selection, so getItemId (index) can find them. Program 3, for
    // example, selects id 4.
    selectComboIndexQuietly (presetCombo, audioProcessor.currentProgram.load (std::memory_order_relaxed));
    presetCombo.onChange = [this] { presetComboChanged(); };

    for (size_t i = 0; i < sourceItems.size(); ++i)
        sourceCombo.addItem (sourceItems[i], (int) i + 1);
    // The audition source value indexes sourceItems directly. Value 6, for example, selects "DUR-8
    // KIT" with id 7.
    selectComboIndexQuietly (sourceCombo, audioProcessor.auditionSource.load (std::memory_order_relaxed));
    sourceCombo.onChange = [this] { sourceComboChanged(); };

    // The first timer tick selects the current engine.
    for (size_t i = 0; i < tz48params::engineNames.size(); ++i)
        engineCombo.addItem (tz48params::engineNames[i], (int) i + 1);
    // mirrorSwitches later selects index e, clamped to 0..14, from the engine parameter, using the
    // same quiet path.
    engineCombo.onChange = [this] { engineComboChanged(); };
}

// The visitor gets each control together with its rectangle in the 1320 x 880 design space.
// textBoxBeingEdited uses this walk to look for an open slider text box.
void Editor::forEachPlacedChild (const std::function<void (juce::Component&, juce::Rectangle<int>)>& visit)
{
    using namespace tz48layout;

    // Back to front: the order in which the panel stacks its controls over the chassis.
    for (int i = 0; i < 4; ++i)
    {
        visit (slotButtons[(size_t) i], toRectangle (slotBox (i)));
        visit (refSlotButtons[(size_t) i], toRectangle (refSlotBox (i)));
    }
    visit (copyToRefButton, toRectangle (copyToRef.bounds));
    visit (swapButton, toRectangle (swap.bounds));
    visit (abxButton, toRectangle (abx.bounds));
    for (size_t k = 0; k < listenButtons.size(); ++k)
        visit (listenButtons[k], toRectangle (tz48layout::listenButtons[k].bounds));
    visit (autoGainButton, toRectangle (autoGain.bounds));
    visit (morphSlider, toRectangle (morphBox));
    visit (prevPresetButton, toRectangle (prevPreset.bounds));
    visit (presetCombo, toRectangle (presetComboBox));
    visit (nextPresetButton, toRectangle (tz48layout::nextPreset.bounds));
    visit (savePresetButton, toRectangle (savePreset.bounds));
    visit (openPresetButton, toRectangle (openPreset.bounds));
    visit (sourceCombo, toRectangle (sourceComboBox));
    visit (playButton, toRectangle (play.bounds));
    visit (loadWavButton, toRectangle (loadWav.bounds));
    visit (bounceButton, toRectangle (bounce.bounds));
    visit (stemsButton, toRectangle (stems.bounds));
    for (int i = 0; i < (int) hardwareButtons.size(); ++i)
        visit (hardwareButtons[(size_t) i], toRectangle (hardwareBox (i)));
    for (int i = 0; i < (int) mainSliders.size(); ++i)
        visit (mainSliders[(size_t) i].slider, toRectangle (mainSliderBox (i)));
    visit (hot45Button, toRectangle (hot45.bounds));
    for (int j = 0; j < (int) chanZoneButtons.size(); ++j)
        visit (chanZoneButtons[(size_t) j], toRectangle (chanZoneBox (j)));
    visit (altSiliconButton, toRectangle (altSilicon.bounds));
    visit (driveCompButton, toRectangle (driveComp.bounds));
    for (int i = 0; i < (int) subspaceSliders.size(); ++i)
        visit (subspaceSliders[(size_t) i].slider, toRectangle (subspaceSliderBox (i)));
    visit (unityResetButton, toRectangle (unityReset.bounds));
    for (int q = 0; q < (int) quickEngineButtons.size(); ++q)
        visit (quickEngineButtons[(size_t) q], toRectangle (quickEngineBox (q)));
    visit (engineCombo, toRectangle (engineComboBox));
    visit (recButton, toRectangle (rec.bounds));
    visit (factoryButton, toRectangle (factory.bounds));
    for (size_t j = 0; j < viewButtons.size(); ++j)
        visit (viewButtons[j], toRectangle (tz48layout::viewButtons[j].bounds));
    // Both displays are reached through pointers, so they must exist before this walk runs.
    visit (*mainCrt, toRectangle (mainCrtBox));
    visit (*telemetryCrt, toRectangle (telemetryCrtBox));
    for (int i = 0; i < (int) knobs.size(); ++i)
        visit (knobs[(size_t) i].slider, toRectangle (knobBox (i)));
    visit (noteRepeatButton, toRectangle (noteRepeat.bounds));
    visit (modWaveButton, toRectangle (modWave.bounds));
    visit (newDieButton, toRectangle (newDie.bounds));
    visit (aafBypassButton, toRectangle (aafBypass.bounds));
    // The last entries are visited last and so sit frontmost, below the telemetry display's row.
    visit (detLockButton, toRectangle (detLock.bounds));
}
