// Typing into the text boxes of the panel's sliders: the typed text is read in the unit the box shows,
// and a text without a number leaves the parameter and the box as they were.

#include "EditorActionsTestSupport.h"

using namespace tz48test;

namespace
{
/** The slider's text box, with its editor open. */
juce::TextEditor* openTextBox (juce::Slider& slider)
{
    slider.showTextBox();
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label->getCurrentTextEditor();
    return nullptr;
}

/** The text the slider's box shows. */
juce::String boxText (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label->getText();
    return {};
}

/** Types the text into the slider's box key by key over the shown text, and presses Return. */
void typeInto (juce::Slider& slider, const juce::String& text)
{
    auto* box = openTextBox (slider);
    ASSERT_NE (box, nullptr);
    box->selectAll();
    for (auto c : text)
        box->keyPressed (juce::KeyPress (0, {}, c));
    if (text.isEmpty())
        box->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey));
    box->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pumpMessages (30);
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
