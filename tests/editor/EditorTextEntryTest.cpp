// Typing into the text boxes of the panel's sliders: the typed text is read in the unit the box shows,
// a text without a number leaves the parameter and the box as they were, and a box keeps what is
// typed into it while the panel changes its colours.

#include "EditorActionsTestSupport.h"
#include "ImageChecks.h"
#include "tests/MessageLoopWaits.h"

using namespace tz48test;

namespace
{
/** The slider's text box. */
juce::Label* textBox (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

bool boxOpen (juce::Slider& slider)
{
    auto* box = textBox (slider);
    return box != nullptr && box->isBeingEdited();
}

/** The text the slider's box shows. */
juce::String boxText (juce::Slider& slider)
{
    auto* box = textBox (slider);
    return box != nullptr ? box->getText() : juce::String();
}

/** Opens the slider's box and types the text into it key by key over the shown text. */
void typeWithoutReturn (juce::Slider& slider, const juce::String& text)
{
    slider.showTextBox();
    auto* box = textBox (slider);
    auto* editor = box != nullptr ? box->getCurrentTextEditor() : nullptr;
    ASSERT_NE (editor, nullptr);
    editor->selectAll();
    for (auto c : text)
        editor->keyPressed (juce::KeyPress (0, {}, c));
    if (text.isEmpty())
        editor->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey));
}

/** Presses Return in the slider's open box; the box posts it, and takes the text once the message
    loop delivers it. */
void pressReturn (juce::Slider& slider)
{
    auto* box = textBox (slider);
    auto* editor = box != nullptr ? box->getCurrentTextEditor() : nullptr;
    ASSERT_NE (editor, nullptr) << "the box is not open";
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (runMessagesUntil ([&slider] { return ! boxOpen (slider); }, "the text box to take the typed text"));
}

void typeInto (juce::Slider& slider, const juce::String& text)
{
    typeWithoutReturn (slider, text);
    pressReturn (slider);
}
} // namespace

TEST_F (EditorActionTest, TypedValuesReadInTheUnitTheBoxShows)
{
    auto& sampleRate = A::mainSliders (*editor)[1].slider;
    auto& cutoff = A::mainSliders (*editor)[2].slider;
    auto& resonance = A::mainSliders (*editor)[3].slider;
    auto& decayGrit = A::subspaceSliders (*editor)[6].slider;
    auto& ratio = A::knobs (*editor)[1].slider;

    struct Case { juce::Slider* slider; const char* id; const char* typed; float plain; const char* shown; };
    const Case cases[] = {
        { &sampleRate, "tz48_sr_override", "26.04 kHz", 26040.0f, "26.04 kHz" },
        { &sampleRate, "tz48_sr_override", "0.50 kHz", 500.0f, "0.50 kHz" },
        { &sampleRate, "tz48_sr_override", "stock", 0.0f, "STOCK" },
        { &cutoff, "tz48_cutoff_hz", "2k", 2000.0f, "2.00 kHz" },
        { &cutoff, "tz48_cutoff_hz", "440", 440.0f, "440 Hz" },
        { &resonance, "tz48_resonance", "30", 0.30f, "30%" },
        { &decayGrit, "tz48_decay_grit", "-40%", -0.40f, "-40%" },
        { &ratio, "tz48_mf6_ratio", "25:1", 25.0f, "25.0:1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " \"" + c.typed + "\"");
        typeInto (*c.slider, c.typed);
        EXPECT_NEAR (param (c.id), c.plain, 1.0e-4f * std::max (1.0f, std::abs (c.plain)));
        EXPECT_EQ (boxText (*c.slider), c.shown);
        EXPECT_TRUE (host->changedParameter (c.id));
    }
    EXPECT_TRUE (host->allGesturesClosed());

    // A slip without a number: the box falls back to the value it had and the parameter stays.
    for (const char* typed : { "abc", "", "kHz", "+" })
    {
        SCOPED_TRACE (typed);
        typeInto (cutoff, "7.60 kHz");
        host->changed.clear();

        typeInto (cutoff, typed);
        EXPECT_NEAR (param ("tz48_cutoff_hz"), 7600.0f, 0.01f);
        EXPECT_EQ (boxText (cutoff), "7.60 kHz");
        EXPECT_FALSE (host->changedParameter ("tz48_cutoff_hz"));
    }
}

TEST_F (EditorActionTest, TypingOutlastsThePaletteMorphAHardwareChangeStarts)
{
    auto& resonance = A::mainSliders (*editor)[3].slider;
    editor->stopTimer(); // ticks come from the test
    tick (8);

    // A host switches the hardware while the user types; its palette morph ends with the box open.
    typeWithoutReturn (resonance, "30");
    hostSets ("tz48_hardware", 6.0f);
    tick (8);
    ASSERT_FLOAT_EQ (A::paletteMorph (*editor), 1.0f);
    EXPECT_TRUE (boxOpen (resonance)) << "the box closed and took the typing with it";
    EXPECT_TRUE (saveScreenshot (editor->createComponentSnapshot (editor->getLocalBounds()), "editor-typing-through-palette-change").existsAsFile());

    pressReturn (resonance);
    EXPECT_NEAR (param ("tz48_resonance"), 0.30f, 1.0e-4f);
    EXPECT_EQ (boxText (resonance), "30%");
    EXPECT_TRUE (host->changedParameter ("tz48_resonance"));

    // The text boxes take the finished palette at the next tick once the box has closed.
    const auto marker = juce::Colour (0xFF12AB34);
    auto& lookAndFeel = A::panelLookAndFeel (*editor);
    const auto paletteTextColour = lookAndFeel.findColour (juce::Slider::textBoxTextColourId);
    lookAndFeel.setColour (juce::Slider::textBoxTextColourId, marker);
    tick();
    ASSERT_NE (textBox (resonance), nullptr);
    EXPECT_EQ (textBox (resonance)->findColour (juce::Label::textColourId), marker);

    // The panel as the user then sees it, in the finished palette.
    lookAndFeel.setColour (juce::Slider::textBoxTextColourId, paletteTextColour);
    editor->sendLookAndFeelChange();
    EXPECT_TRUE (saveScreenshot (editor->createComponentSnapshot (editor->getLocalBounds()), "editor-typed-value-taken-after-palette-change").existsAsFile());
}
