#pragma once

// Shared by the editor tests: a prepared processor with its editor, and access to the editor's
// private members. Every test runs on JUCE's message thread (the test program's main thread).

#include "editor/Tz48AudioProcessorEditor.h"
#include "processor/Tz48AudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

/** The editor's members, for tests only. */
struct Tz48EditorTestAccess
{
#define TZ48_EDITOR_MEMBER(name) \
    static auto& name (Tz48AudioProcessorEditor& e) { return e.name; }

    TZ48_EDITOR_MEMBER (panelLookAndFeel)
    TZ48_EDITOR_MEMBER (paletteFrom)
    TZ48_EDITOR_MEMBER (paletteTo)
    TZ48_EDITOR_MEMBER (currentPalette)
    TZ48_EDITOR_MEMBER (hardwareIndex)
    TZ48_EDITOR_MEMBER (paletteMorph)
    TZ48_EDITOR_MEMBER (crtView)
    TZ48_EDITOR_MEMBER (selectedPad)
    TZ48_EDITOR_MEMBER (statusText)
    TZ48_EDITOR_MEMBER (content)
    TZ48_EDITOR_MEMBER (chassis)
    TZ48_EDITOR_MEMBER (mainCrt)
    TZ48_EDITOR_MEMBER (telemetryCrt)
    TZ48_EDITOR_MEMBER (fileChooser)
    TZ48_EDITOR_MEMBER (slotButtons)
    TZ48_EDITOR_MEMBER (refSlotButtons)
    TZ48_EDITOR_MEMBER (copyToRefButton)
    TZ48_EDITOR_MEMBER (swapButton)
    TZ48_EDITOR_MEMBER (abxButton)
    TZ48_EDITOR_MEMBER (listenButtons)
    TZ48_EDITOR_MEMBER (autoGainButton)
    TZ48_EDITOR_MEMBER (morphSlider)
    TZ48_EDITOR_MEMBER (morphAttachment)
    TZ48_EDITOR_MEMBER (prevPresetButton)
    TZ48_EDITOR_MEMBER (nextPresetButton)
    TZ48_EDITOR_MEMBER (savePresetButton)
    TZ48_EDITOR_MEMBER (openPresetButton)
    TZ48_EDITOR_MEMBER (presetCombo)
    TZ48_EDITOR_MEMBER (sourceCombo)
    TZ48_EDITOR_MEMBER (playButton)
    TZ48_EDITOR_MEMBER (loadWavButton)
    TZ48_EDITOR_MEMBER (bounceButton)
    TZ48_EDITOR_MEMBER (stemsButton)
    TZ48_EDITOR_MEMBER (hardwareButtons)
    TZ48_EDITOR_MEMBER (hot45Button)
    TZ48_EDITOR_MEMBER (chanZoneButtons)
    TZ48_EDITOR_MEMBER (altSiliconButton)
    TZ48_EDITOR_MEMBER (driveCompButton)
    TZ48_EDITOR_MEMBER (quickEngineButtons)
    TZ48_EDITOR_MEMBER (engineCombo)
    TZ48_EDITOR_MEMBER (recButton)
    TZ48_EDITOR_MEMBER (factoryButton)
    TZ48_EDITOR_MEMBER (viewButtons)
    TZ48_EDITOR_MEMBER (unityResetButton)
    TZ48_EDITOR_MEMBER (noteRepeatButton)
    TZ48_EDITOR_MEMBER (modWaveButton)
    TZ48_EDITOR_MEMBER (newDieButton)
    TZ48_EDITOR_MEMBER (aafBypassButton)
    TZ48_EDITOR_MEMBER (detLockButton)
    TZ48_EDITOR_MEMBER (mainSliders)
    TZ48_EDITOR_MEMBER (subspaceSliders)
    TZ48_EDITOR_MEMBER (knobs)

#undef TZ48_EDITOR_MEMBER

    static void forEachPlacedChild (Tz48AudioProcessorEditor& e,
                                    const std::function<void (juce::Component&, juce::Rectangle<int>)>& visit)
    {
        e.forEachPlacedChild (visit);
    }
};

/** The processor's members, for tests only. */
struct Tz48ProcessorTestAccess
{
    /** Whether a notice of changed state may still follow the last one the host got. */
    static bool stateChangeNoticeRunning (const Tz48AudioProcessor& p) { return p.stateChangeNotice.isTimerRunning(); }
};

namespace tz48test
{
/** A processor prepared as a host would, with blocks run through it, and the editor it makes. */
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<Tz48AudioProcessor>();
        processor->prepareToPlay (48000.0, 512);
        runBlocks (4);
    }

    void TearDown() override
    {
        editor.reset();
        if (processor != nullptr)
            processor->releaseResources();
        processor.reset();
    }

    /** The editor as the host gets it, through createEditor. */
    Tz48AudioProcessorEditor& openEditor()
    {
        editor.reset (dynamic_cast<Tz48AudioProcessorEditor*> (processor->createEditor()));
        if (editor == nullptr)
            throw std::runtime_error ("createEditor did not make the panel editor");
        return *editor;
    }

    /** Runs stereo blocks of a quiet sine through the processor. */
    void runBlocks (int count)
    {
        juce::AudioBuffer<float> buffer (juce::jmax (2, processor->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < count; ++b)
        {
            buffer.clear();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) (b * 512 + i) + (float) ch));
            processor->processBlock (buffer, midi);
        }
    }

    /** A parameter write as a host's automation makes it. */
    void hostSets (const char* id, float plain)
    {
        auto* param = processor->parameters.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    void tick (int count = 1)
    {
        for (int i = 0; i < count; ++i)
            editor->timerCallback();
    }

    using A = Tz48EditorTestAccess;

    std::unique_ptr<Tz48AudioProcessor> processor;
    std::unique_ptr<Tz48AudioProcessorEditor> editor;
};
} // namespace tz48test
