#pragma once

#include "editor/Tz48LookAndFeel.h"
#include "editor/Tz48Palette.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class Tz48AudioProcessor;
class Tz48ChassisBackground;
class Tz48MainCrtDisplay;
class Tz48SubspaceTelemetryCrt;

/** The panel of all three deliverables: one 1320 x 880 design space holding the chassis artwork, the
    two CRT displays and every control, scaled as a whole with the window. A 33 ms timer mirrors the
    processor onto the controls and has the displays copy what they show; they paint from those
    copies. Message thread only. */
class Tz48AudioProcessorEditor : public juce::AudioProcessorEditor,
                                 public juce::FileDragAndDropTarget,
                                 public juce::Timer
{
public:
    static constexpr int designWidth = 1320;
    static constexpr int designHeight = 880;
    static constexpr int openWidth = 1161;
    static constexpr int openHeight = 774;
    static constexpr int minimumWidth = 660;
    static constexpr int minimumHeight = 440;
    static constexpr int maximumWidth = 2640;
    static constexpr int maximumHeight = 1760;
    static constexpr double aspectRatio = 1.5;
    static constexpr int timerPeriodMs = 33;

    explicit Tz48AudioProcessorEditor (Tz48AudioProcessor& p);
    ~Tz48AudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Mirrors the processor onto the controls and feeds the displays; run every 33 ms and directly
        after every action, key and drop. Does nothing while the panel is hidden in its window; the
        first tick in view again repaints the whole panel. */
    void timerCallback() override;
    /** Repaints the chassis, both displays and the controls. */
    void repaintPanels();

    /** Uniform scale from design units to the editor's pixels: the smaller of width / 1320 and
        height / 880, so the whole panel stays visible when a host ignores the aspect ratio. */
    float getContentScale() const noexcept;
    /** Maps a point in the editor's own pixels (a file drop) to design units, through the same
        transform that places the panel. */
    juce::Point<float> editorToDesign (juce::Point<float> editorPoint) const noexcept;

    /** One slider with its parameter attachment; the attachment is destroyed before the slider. */
    struct AttachedSlider
    {
        juce::Slider slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    //==============================================================================
    // ---- Actions section (kept in step with Tz48EditorActions.cpp) ----
    // What each button, combo box and main CRT callback does; a click calls exactly these.
    void selectActiveSlot (int slot);
    void selectRefSlot (int slot);
    void copyActiveToRef();
    void swapSlots();
    void toggleBlindAbx();
    void selectListenMode (int mode);
    void toggleAutoGain();
    void presetComboChanged();
    void previousPreset();
    void nextPreset();
    void savePresetClicked();
    void openPresetClicked();
    void sourceComboChanged();
    void togglePlay();
    void loadWavClicked();
    void bounceClicked();
    void stemsClicked();
    void selectHardware (int index);
    void toggleHot45();
    void selectChanZone (int zone);
    void toggleAltSilicon();
    void toggleDriveComp();
    void unityResetClicked();
    void selectQuickEngine (int engine);
    void engineComboChanged();
    void toggleResampler();
    void factoryClicked();
    void selectCrtView (int view);
    void noteRepeatClicked();
    void cycleModWave();
    void newDieClicked();
    void toggleAafBypass();
    void toggleDetLock();
    void crtStatusChanged (const juce::String& text);
    void crtExportMidi();

private:
    friend struct Tz48EditorTestAccess;

    //==============================================================================
    // Frame and layout (Tz48AudioProcessorEditor.cpp, Tz48EditorLayout.cpp)

    /** Texts, names, items, properties, styles, attachments and actions of every control. */
    void setUpControls();
    /** Calls `visit` for every child of `content` in front of the chassis (the controls and both
        displays), back to front, with its bounds in design units. */
    void forEachPlacedChild (const std::function<void (juce::Component&, juce::Rectangle<int>)>& visit);
    /** Sets every child's bounds once, in design units. */
    void layoutControls();

    //==============================================================================
    // Refresh timer helpers (Tz48EditorTimer.cpp)

    int parameterIndex (int parameter, int hi) const noexcept;
    bool parameterOn (int parameter) const noexcept;
    void followHardwareTheme();
    void advancePaletteMorph();
    /** Gives the controls the finished palette through a look-and-feel change, once no text box of
        theirs is open for typing. */
    void handOverFinishedPalette();
    bool textBoxBeingEdited();
    void mirrorArena();
    void mirrorSwitches();
    void mirrorDeckButtons();
    void mirrorAudition();
    void feedDisplays();

public:
    /** Toggle state without notification, as the timer sets it. */
    static void setToggleQuietly (juce::Button& button, bool on);
    /** Replaces a button's text only when it differs. */
    static void setTextIfChanged (juce::Button& button, const juce::String& text);
    /** Selects the item at `index` without notification when the selection differs; an index without
        an item selects nothing. */
    static void selectComboIndexQuietly (juce::ComboBox& combo, int index);

private:
    //==============================================================================
    // ---- Parameter helpers and file choosers section (kept in step with Tz48EditorActions.cpp
    // and Tz48FileChoosers.cpp; keys and drops are the overrides above, in Tz48EditorKeys.cpp) ----

    void setParameterValue (const juce::String& id, float plainValue);
    void toggleParameter (const juce::String& id);
    void setParameterIndex (const juce::String& id, int index);
    /** Runs `write` on the parameter inside a host gesture; nothing at all when the tree has no such id. */
    void writeInGesture (const juce::String& id, const std::function<void (juce::RangedAudioParameter&)>& write);
    void stepPreset (int delta);
    /** Starts a blind trial, and scores a guess, with the monitor write inside a host gesture. */
    void startAbx();
    void guessAbx (bool xIsRef);
    void resetSubspacesToUnity();
    void rollNewDie();
    void cycleNoteRepeat();

    void launchOpenPresetChooser();
    void launchSavePresetChooser();
    void launchExportMidiChooser();
    void launchExportStemsChooser();
    void launchBounceChooser();
    void launchLoadLoopChooser();
    /** Keeps the chooser in `fileChooser` and opens it; its answer reaches `onResult` only while the
        editor lives. */
    void launchChooser (std::unique_ptr<juce::FileChooser> chooser, int flags,
                        void (Tz48AudioProcessorEditor::*onResult) (const juce::File&));

    /** Asks before a step that replaces or drops the user's data; `confirmed` runs only for the
        OK button and only while the editor lives. */
    void askBeforeReplacing (const juce::String& title, const juce::String& message, const juce::String& okText,
                             std::function<void()> confirmed);

public:
    // Answers of the file choosers (the chosen file, or the empty file when cancelled) and the steps
    // that a confirmation guards: what the dialogs call, callable the same way from a test.
    void openPresetChosen (const juce::File& result);
    void savePresetChosen (const juce::File& result);
    void midiFileChosen (const juce::File& result);
    void stemsFolderChosen (const juce::File& result);
    void bounceFileChosen (const juce::File& result);
    void loadLoopChosen (const juce::File& result);
    void savePresetConfirmed (const juce::File& file);
    void exportMidiConfirmed (const juce::File& file);
    void exportStemsConfirmed (const juce::File& folder);
    void bounceConfirmed (const juce::File& file);
    void revertToBuiltInKitConfirmed();

private:
    /** The confirmation window now open, closed (answer: cancel) when the editor goes. */
    struct ConfirmationHolder
    {
        ~ConfirmationHolder();
        juce::Component::SafePointer<juce::Component> window;
    };
    ConfirmationHolder confirmation;

    //==============================================================================
    // Members, in this order: the displays and the chassis hold pointers into the members before
    // them, and destruction runs backwards.

    Tz48AudioProcessor& audioProcessor;
    Tz48LookAndFeel panelLookAndFeel;
    Tz48Palette paletteFrom;
    Tz48Palette paletteTo;
    Tz48Palette currentPalette;
    int32_t hardwareIndex = -1;
    float paletteMorph = 1.0f;
    bool finishedPaletteOwed = false; // a morph ended and the controls still hold the colours from before it
    int32_t crtView = 0;
    int32_t selectedPad = 0;
    juce::String statusText;
    bool hiddenSinceLastTick = false; // a tick found nothing of the panel in view since the last full one

    std::unique_ptr<juce::Component> content;
    std::unique_ptr<Tz48ChassisBackground> chassis;
    std::unique_ptr<Tz48MainCrtDisplay> mainCrt;
    std::unique_ptr<Tz48SubspaceTelemetryCrt> telemetryCrt;
    std::unique_ptr<juce::FileChooser> fileChooser;

    std::array<juce::TextButton, 4> slotButtons;
    std::array<juce::TextButton, 4> refSlotButtons;
    juce::TextButton copyToRefButton;
    juce::TextButton swapButton;
    juce::TextButton abxButton;
    std::array<juce::TextButton, 7> listenButtons;
    juce::TextButton autoGainButton;
    juce::Slider morphSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> morphAttachment;
    juce::TextButton prevPresetButton;
    juce::TextButton nextPresetButton;
    juce::TextButton savePresetButton;
    juce::TextButton openPresetButton;
    juce::ComboBox presetCombo;
    juce::ComboBox sourceCombo;
    juce::TextButton playButton;
    juce::TextButton loadWavButton;
    juce::TextButton bounceButton;
    juce::TextButton stemsButton;
    std::array<juce::TextButton, 11> hardwareButtons;
    juce::TextButton hot45Button;
    std::array<juce::TextButton, 4> chanZoneButtons;
    juce::TextButton altSiliconButton;
    juce::TextButton driveCompButton;
    std::array<juce::TextButton, 3> quickEngineButtons;
    juce::ComboBox engineCombo;
    juce::TextButton recButton;
    juce::TextButton factoryButton;
    std::array<juce::TextButton, 6> viewButtons;
    juce::TextButton unityResetButton;
    juce::TextButton noteRepeatButton;
    juce::TextButton modWaveButton;
    juce::TextButton newDieButton;
    juce::TextButton aafBypassButton;
    juce::TextButton detLockButton;
    std::array<AttachedSlider, 7> mainSliders;
    std::array<AttachedSlider, 7> subspaceSliders;
    std::array<AttachedSlider, 12> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tz48AudioProcessorEditor)
};
