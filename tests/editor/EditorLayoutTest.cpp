// The control layout: every control where the table puts it, with its text, tint, style, items and
// parameter, and its click bound to its action.

#include "EditorTestSupport.h"

#include "editor/Tz48ChassisBackground.h"
#include "editor/Tz48EditorLayout.h"
#include "editor/Tz48MainCrtDisplay.h"
#include "editor/Tz48SubspaceTelemetryCrt.h"
#include "processor/Tz48ParameterLayout.h"

#include <set>

using namespace tz48test;
using Editor = Tz48AudioProcessorEditor;

namespace
{
// Only the presence of the property is checked, not its value.
bool hasAltTint (const juce::Component& c) { return c.getProperties().contains (tz48layout::altTintProperty); }
} // namespace

TEST (EditorLayoutTables, HardwareButtonsFormTwoRows)
{
    // hardwareBox takes one index running across both rows. Indices 0–5 sit at y 133, 126 wide, on
    // a 130 step (30, 160, …, 680). Indices 6–10 sit at y 163, 152 wide, on a 156 step.
    const int topX[] = { 30, 160, 290, 420, 550, 680 };
    for (int i = 0; i < 6; ++i)
    {
        const auto b = tz48layout::hardwareBox (i);
        EXPECT_EQ (b.x, topX[i]);
        EXPECT_EQ (b.y, 133);
        EXPECT_EQ (b.width, 126);
    }
    const int bottomX[] = { 30, 186, 342, 498, 654 };
    for (int i = 6; i < 11; ++i)
    {
        const auto b = tz48layout::hardwareBox (i);
        EXPECT_EQ (b.x, bottomX[i - 6]);
        EXPECT_EQ (b.y, 163);
        EXPECT_EQ (b.width, 152);
    }
}

TEST (EditorLayoutTables, KnobsAndSlidersEndInsideTheirSections)
{
    // The twelfth knob starts at 1185 and is 101 wide, ending at 1286. The seventh slider of both
    // the main and the subspace bank ends at 804.
    const auto lastKnob = tz48layout::knobBox (11);
    EXPECT_EQ (lastKnob.x, 1185);
    EXPECT_EQ (lastKnob.x + lastKnob.width, 1286);
    EXPECT_EQ (tz48layout::mainSliderBox (6).x + tz48layout::mainSliderBox (6).width, 804);
    EXPECT_EQ (tz48layout::subspaceSliderBox (6).x + tz48layout::subspaceSliderBox (6).width, 804);
}

TEST_F (EditorTest, EveryChildSitsInsideTheDesignSpaceWithoutOverlap)
{
    auto& e = openEditor();
    // The panel's design space is 1320 by 880; the chassis must fill it exactly.
    const juce::Rectangle<int> design (0, 0, 1320, 880);

    std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> placed;
    A::forEachPlacedChild (e, [&] (juce::Component& c, juce::Rectangle<int> r) { placed.emplace_back (&c, r); });
    EXPECT_EQ (placed.size(), 94u); // 62 buttons, 27 sliders, 3 combo boxes, 2 displays

    // Each child must have the bounds the layout gave it, lie inside the design space and not
    // intersect any later child. Comparing only j > i checks each pair once: 94 × 93 / 2 = 4371
    // checks.
    for (size_t i = 0; i < placed.size(); ++i)
    {
        const auto [c, r] = placed[i];
        EXPECT_EQ (c->getBounds(), r) << "child " << i;
        EXPECT_TRUE (design.contains (r)) << "child " << i << " " << r.toString();
        for (size_t j = i + 1; j < placed.size(); ++j)
            EXPECT_FALSE (r.intersects (placed[j].second)) << "children " << i << " and " << j << ": " << r.toString()
                                                           << " / " << placed[j].second.toString();
    }

    EXPECT_EQ (A::chassis (e)->getBounds(), design);
    // Both displays start at x 838 and are 450 wide. The main one spans y 188 to 478 and the
    // telemetry one starts at 486, leaving an 8-pixel gap.
    EXPECT_EQ (A::mainCrt (e)->getBounds(), juce::Rectangle<int> (838, 188, 450, 290));
    EXPECT_EQ (A::telemetryCrt (e)->getBounds(), juce::Rectangle<int> (838, 486, 450, 194));
    EXPECT_EQ (A::listenButtons (e)[4].getBounds(), juce::Rectangle<int> (551, 56, 44, 26));
    EXPECT_EQ (A::viewButtons (e)[5].getBounds(), juce::Rectangle<int> (1232, 162, 56, 22));
    EXPECT_EQ (A::slotButtons (e)[3].getBounds(), juce::Rectangle<int> (517, 23, 35, 26));
    EXPECT_EQ (A::refSlotButtons (e)[3].getBounds(), juce::Rectangle<int> (677, 23, 29, 26));
}

TEST_F (EditorTest, ButtonsCarryTheirTextsAndTints)
{
    auto& e = openEditor();

    // The secondary buttons, drawn in the second accent.
    std::set<const juce::Component*> alt;
    // Collects the buttons expected to carry the second tint: all reference slot buttons, listen
    // buttons 1 to 6 (listen button 0 stays plain), all view tabs, and nine single buttons.
    for (auto& b : A::refSlotButtons (e)) alt.insert (&b);
    for (int k = 1; k < 7; ++k) alt.insert (&A::listenButtons (e)[(size_t) k]);
    for (auto& b : A::viewButtons (e)) alt.insert (&b);
    for (auto* b : { &A::abxButton (e), &A::autoGainButton (e), &A::playButton (e), &A::stemsButton (e),
                     &A::unityResetButton (e), &A::recButton (e), &A::noteRepeatButton (e), &A::modWaveButton (e),
                     &A::newDieButton (e) })
        alt.insert (b);

    int buttons = 0;
    A::forEachPlacedChild (e, [&] (juce::Component& c, juce::Rectangle<int>) {
        // Every placed TextButton is checked, not just those in the set. Its tint must match set
        // membership, it must not toggle its own state on a click, and it must have a click
        // handler.
        if (auto* b = dynamic_cast<juce::TextButton*> (&c))
        {
            ++buttons;
            EXPECT_EQ (hasAltTint (*b), alt.count (b) == 1) << b->getButtonText();
            EXPECT_FALSE (b->getClickingTogglesState()) << b->getButtonText();
            EXPECT_NE (b->onClick, nullptr) << b->getButtonText();
        }
    });
    EXPECT_EQ (buttons, 62);

    const char* slotTexts[] = { "A", "B", "C", "D" };
    const char* refTexts[] = { "rA", "rB", "rC", "rD" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (A::slotButtons (e)[(size_t) i].getButtonText(), slotTexts[i]);
        EXPECT_EQ (A::refSlotButtons (e)[(size_t) i].getButtonText(), refTexts[i]);
    }
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ (A::hardwareButtons (e)[(size_t) i].getButtonText(), hardwareEntries[(size_t) i].label);
    // Pins the first entry's text, so the table and the buttons cannot drift together unnoticed.
    EXPECT_EQ (A::hardwareButtons (e)[0].getButtonText(), "H01  27.5K SAR");

    EXPECT_EQ (A::savePresetButton (e).getButtonText(), "SAVE");
    EXPECT_EQ (A::openPresetButton (e).getButtonText(), "OPEN");
    EXPECT_EQ (A::unityResetButton (e).getButtonText(), "UNITY 100% RESET");
    EXPECT_EQ (A::chanZoneButtons (e)[3].getButtonText(), "CH 7-8 RAW");
    EXPECT_EQ (A::quickEngineButtons (e)[1].getButtonText(), "QM01 TIKLOM");
    EXPECT_EQ (A::listenButtons (e)[6].getButtonText(), "X");
    EXPECT_EQ (A::loadWavButton (e).getButtonText(), "LOAD WAV");
}

TEST_F (EditorTest, SlidersAreNamedStyledAndAttached)
{
    auto& e = openEditor();

    // One slider bank. Exactly one of twelve and seven is set, and rows is the layout table in the
    // same order. The style, text box height and subspace flag are the ones every slider in the
    // bank must have.
    struct Group
    {
        std::array<Editor::AttachedSlider, 12>* twelve;
        std::array<Editor::AttachedSlider, 7>* seven;
        const tz48layout::SliderRow* rows;
        juce::Slider::SliderStyle style;
        int textBoxHeight;
        bool subspace;
    };
    const Group groups[] = {
        { nullptr, &A::mainSliders (e), tz48layout::mainSliderTable.data(), juce::Slider::LinearVertical, 20, false },
        { nullptr, &A::subspaceSliders (e), tz48layout::subspaceSliderTable.data(), juce::Slider::LinearVertical, 18, true },
        { &A::knobs (e), nullptr, tz48layout::knobTable.data(), juce::Slider::RotaryHorizontalVerticalDrag, 18, false },
    };

    for (const auto& g : groups)
    {
        // Seven sliders each for the main and subspace banks, twelve for the knobs.
        const size_t n = g.twelve != nullptr ? g.twelve->size() : g.seven->size();
        for (size_t i = 0; i < n; ++i)
        {
            auto& s = g.twelve != nullptr ? (*g.twelve)[i] : (*g.seven)[i];
            const auto& row = g.rows[i];
            SCOPED_TRACE (row.label);
            EXPECT_EQ (s.slider.getName(), row.label);
            EXPECT_EQ (s.slider.getSliderStyle(), g.style);
            EXPECT_EQ (s.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
            EXPECT_EQ (s.slider.getTextBoxWidth(), 96);
            EXPECT_EQ (s.slider.getTextBoxHeight(), g.textBoxHeight);
            EXPECT_TRUE (s.slider.isTextBoxEditable());
            EXPECT_EQ (s.slider.getProperties().contains (tz48layout::subspaceProperty), g.subspace);
            ASSERT_NE (s.attachment, nullptr);

            // The attachment moves the parameter with the slider, over the parameter's range.
            auto* param = processor->parameters.getParameter (row.parameterId);
            ASSERT_NE (param, nullptr);
            const auto range = param->getNormalisableRange();
            EXPECT_FLOAT_EQ ((float) s.slider.getMinimum(), range.start);
            EXPECT_FLOAT_EQ ((float) s.slider.getMaximum(), range.end);
            // Sets the slider 30% of the way along the parameter's normalised range. A stepped
            // parameter may snap, so the expected value is snapped the same way. The tolerance is
            // a thousandth of the span: 0.1 for a span of 100.
            const float target = range.convertFrom0to1 (0.3f);
            s.slider.setValue (target, juce::sendNotificationSync);
            EXPECT_NEAR (processor->parameters.getRawParameterValue (row.parameterId)->load(), range.snapToLegalValue (target),
                         1e-3f * (range.end - range.start));
        }
    }

    auto& morph = A::morphSlider (e);
    EXPECT_EQ (morph.getName(), "MORPH");
    EXPECT_EQ (morph.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (morph.getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_EQ (morph.getTextBoxWidth(), 40);
    EXPECT_EQ (morph.getTextBoxHeight(), 20);
    ASSERT_NE (A::morphAttachment (e), nullptr);
    // Setting the morph slider to 0.6 must land as 0.6 in tz48_slot_morph.
    morph.setValue (0.6, juce::sendNotificationSync);
    EXPECT_NEAR (processor->parameters.getRawParameterValue ("tz48_slot_morph")->load(), 0.6f, 1e-3f);
}

TEST_F (EditorTest, ComboBoxesListProgramsSourcesAndEngines)
{
    auto& e = openEditor();

    auto& presets = A::presetCombo (e);
    // One item per program. Item ids run from 1, since a JUCE ComboBox reserves id 0 for no
    // selection.
    ASSERT_EQ (presets.getNumItems(), 40);
    for (int i = 0; i < 40; ++i)
    {
        EXPECT_EQ (presets.getItemId (i), i + 1);
        EXPECT_EQ (presets.getItemText (i), processor->getProgramName (i));
    }

    auto& sources = A::sourceCombo (e);
    ASSERT_EQ (sources.getNumItems(), 7);
    EXPECT_EQ (sources.getItemText (0), "EXT DAW IN");
    EXPECT_EQ (sources.getItemText (6), "DUR-8 KIT");
    EXPECT_EQ (sources.getItemId (6), 7);

    auto& engines = A::engineCombo (e);
    auto* engineParam = dynamic_cast<juce::AudioParameterChoice*> (processor->parameters.getParameter ("tz48_engine"));
    ASSERT_NE (engineParam, nullptr);
    ASSERT_EQ (engines.getNumItems(), 15);
    // The engine list mirrors the choice parameter's choices in the same order.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ (engines.getItemText (i), engineParam->choices[i]);

    for (auto* combo : { &presets, &sources, &engines })
    {
        // All three combos are left unnamed, and each reacts to a change.
        EXPECT_TRUE (combo->getName().isEmpty());
        EXPECT_NE (combo->onChange, nullptr);
    }
}

TEST_F (EditorTest, ViewTabsSwitchTheMainDisplay)
{
    auto& e = openEditor();
    // Clicks the tabs from last to first. The main display's frame must show each new view in the
    // same call, without waiting for a timer tick.
    for (int j = 5; j >= 0; --j)
    {
        A::viewButtons (e)[(size_t) j].onClick();
        EXPECT_EQ (A::crtView (e), j);
        EXPECT_EQ (A::mainCrt (e)->getFrame().view, j) << "the display pulls the new view at once";
    }
}
