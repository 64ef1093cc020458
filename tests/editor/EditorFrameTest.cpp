// The editor's frame: construction on a prepared processor, member and child order, the palette
// morph and its look-and-feel change, scaling to any window size, and screenshots.

#include "EditorTestSupport.h"

#include "editor/Tz48ChassisBackground.h"
#include "editor/Tz48EditorLayout.h"
#include "editor/Tz48MainCrtDisplay.h"
#include "editor/Tz48SubspaceTelemetryCrt.h"

#include <cmath>
#include <vector>

using namespace tz48test;

namespace
{
/** The text colour a combo box's inner label was given at the last look-and-feel change. */
juce::Colour comboLabelTextColour (juce::ComboBox& combo)
{
    // Returns the colour of the first child Label found; a combo box with no Label child yields a
    // default-constructed colour, which then fails the equality checks against palette entries
    // instead of passing them.
    for (auto* child : combo.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label->findColour (juce::Label::textColourId);
    return {};
}

// Child bounds are relative to the content component, so they stay in design units whatever
// transform the window size puts on the content; the size test compares a list taken before
// resizing with one taken after, child by child in order.
std::vector<juce::Rectangle<int>> childBounds (Tz48AudioProcessorEditor& e)
{
    std::vector<juce::Rectangle<int>> bounds;
    for (auto* child : Tz48EditorTestAccess::content (e)->getChildren())
        bounds.push_back (child->getBounds());
    return bounds;
}

juce::File screenshotFile (const juce::String& name)
{
    // The folder named by TZ48_EDITOR_SCREENSHOT_DIR is created if it does not exist yet, so
    // opening the child file for writing does not fail on a fresh build folder.
    auto dir = juce::File (TZ48_EDITOR_SCREENSHOT_DIR);
    dir.createDirectory();
    return dir.getChildFile (name);
}

/** Draws the editor into an image and writes it as a PNG into the build folder. */
juce::Image snapshot (Tz48AudioProcessorEditor& e, const juce::String& name)
{
    // Scale 1.0 makes the image exactly the editor's pixel size, which the screenshot test checks
    // against the requested window size.
    auto image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    auto file = screenshotFile (name);
    // A juce::FileOutputStream writes after the existing contents of a file, so the old PNG is
    // removed first; without this a second run would append a new image to the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // If the file cannot be opened no PNG is written, but the image is still returned so the pixel
    // checks run anyway.
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}
} // namespace

TEST_F (EditorTest, CreateEditorMakesThePanelAtItsOpeningSize)
{
    auto& e = openEditor();
    EXPECT_EQ (e.getWidth(), 1161);
    EXPECT_EQ (e.getHeight(), 774);
    EXPECT_TRUE (e.isTimerRunning());
    // 33 ms gives about 30 timer ticks per second.
    EXPECT_EQ (e.getTimerInterval(), 33);
    EXPECT_TRUE (e.getWantsKeyboardFocus());
    EXPECT_EQ (&e.getLookAndFeel(), &A::panelLookAndFeel (e));

    auto* constrainer = e.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The opening size 1161x774, the limits 660x440 and 2640x1760, and the 1320x880 design size
    // all have the ratio 1.5.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1.5);
    EXPECT_EQ (constrainer->getMinimumWidth(), 660);
    EXPECT_EQ (constrainer->getMinimumHeight(), 440);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2640);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1760);
}

TEST_F (EditorTest, FirstFrameAlreadyShowsTheMirroredState)
{
    // State the processor holds before the editor opens.
    processor->setCurrentProgram (7);
    processor->setAuditionSource (3);
    hostSets ("tz48_engine", 9.0f);

    auto& e = openEditor();

    EXPECT_EQ (A::copyToRefButton (e).getButtonText(), "COPY->R");
    EXPECT_EQ (A::abxButton (e).getButtonText(), "ABX");
    EXPECT_EQ (A::swapButton (e).getButtonText(), "SWAP");
    EXPECT_EQ (A::presetCombo (e).getSelectedItemIndex(), 7);
    EXPECT_EQ (A::sourceCombo (e).getSelectedItemIndex(), 3);
    EXPECT_EQ (A::engineCombo (e).getSelectedItemIndex(), 9);
    EXPECT_EQ (A::playButton (e).getButtonText(), "STOP"); // a non-host source switches audition on
    EXPECT_TRUE (A::playButton (e).getToggleState());
}

TEST_F (EditorTest, ChildrenStackOnTheChassisInTableOrder)
{
    auto& e = openEditor();
    auto& content = *A::content (e);

    // The content component is the editor's only child apart from the corner resizer.
    int others = 0;
    for (auto* child : e.getChildren())
        if (child != &content && dynamic_cast<juce::ResizableCornerComponent*> (child) == nullptr)
            ++others;
    EXPECT_EQ (others, 0);

    // Asserted first so that getChildComponent (0) below never reads from an empty child list.
    ASSERT_GT (content.getNumChildComponents(), 0);
    EXPECT_EQ (content.getChildComponent (0), A::chassis (e).get());
    bool clicks = true, childClicks = true;
    A::chassis (e)->getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_FALSE (childClicks);

    std::vector<juce::Component*> expected;
    A::forEachPlacedChild (e, [&] (juce::Component& c, juce::Rectangle<int>) { expected.push_back (&c); });
    // One more child than placed components: index 0 holds the chassis, which is not in the
    // placement table.
    ASSERT_EQ ((size_t) content.getNumChildComponents(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (content.getChildComponent ((int) i + 1), expected[i]) << "child " << i + 1;

    // Interleaved slot pairs first; the displays just before the knobs.
    EXPECT_EQ (content.getChildComponent (1), &A::slotButtons (e)[0]);
    EXPECT_EQ (content.getChildComponent (2), &A::refSlotButtons (e)[0]);
    // Positions are checked relative to the main display's index, so adding components before it
    // does not break these checks.
    const int crt = content.getIndexOfChildComponent (A::mainCrt (e).get());
    EXPECT_EQ (content.getIndexOfChildComponent (A::telemetryCrt (e).get()), crt + 1);
    EXPECT_EQ (content.getIndexOfChildComponent (&A::knobs (e)[0].slider), crt + 2);
    EXPECT_EQ (content.getIndexOfChildComponent (&A::viewButtons (e)[5]), crt - 1);

    for (auto* child : content.getChildren())
        EXPECT_TRUE (child->isVisible());
}

TEST_F (EditorTest, FirstTickStartsAMorphThatEndsAfterEightTicks)
{
    // The morph checks below assume the fixture's hardware parameter starts at theme 1.
    ASSERT_FLOAT_EQ (processor->plain (tz48params::hardware), 1.0f);
    auto& e = openEditor();

    // The constructor's own tick started the morph from theme 1 to theme 1.
    EXPECT_EQ (A::hardwareIndex (e), 1);
    // Each tick seems to add 0.14: the constructor's tick gives 0.14, six more give 0.98, still
    // below 1, and the eighth would give 1.12, which is held at 1.0.
    EXPECT_NEAR (A::paletteMorph (e), 0.14f, 1e-6f);
    EXPECT_TRUE (A::currentPalette (e) == paletteForHardware (1));

    tick (6);
    EXPECT_LT (A::paletteMorph (e), 1.0f);
    tick();
    EXPECT_FLOAT_EQ (A::paletteMorph (e), 1.0f);
    EXPECT_TRUE (A::currentPalette (e) == paletteForHardware (1));
}

TEST_F (EditorTest, HardwareChangeMorphsThePaletteAndTheLookAndFeelFollows)
{
    auto& e = openEditor();
    // Eight ticks finish the opening morph, so the hardware change below starts from a settled
    // palette.
    tick (8);

    hostSets ("tz48_hardware", 4.0f);
    tick();
    EXPECT_EQ (A::hardwareIndex (e), 4);
    EXPECT_FALSE (A::currentPalette (e) == paletteForHardware (1));
    EXPECT_FALSE (A::currentPalette (e) == paletteForHardware (4));
    // Mid-morph the look-and-feel already carries the blended palette on every tick, unlike combo
    // boxes and slider text boxes, which the next test shows are only refreshed when a morph ends.
    EXPECT_TRUE (A::panelLookAndFeel (e).palette == A::currentPalette (e));

    // One tick after the change plus seven more makes eight, the same count that ends a morph.
    tick (7);
    EXPECT_TRUE (A::currentPalette (e) == paletteForHardware (4));
    EXPECT_TRUE (A::panelLookAndFeel (e).palette == paletteForHardware (4));
    EXPECT_TRUE (A::hardwareButtons (e)[4].getToggleState());
}

TEST_F (EditorTest, ComboBoxesTakeThePaletteWhenAddedAndWhenAMorphEnds)
{
    auto& e = openEditor();
    tick (8);

    // Right after construction the combo boxes already carry the panel's colours, not the
    // framework's defaults.
    EXPECT_EQ (comboLabelTextColour (A::presetCombo (e)), paletteForHardware (1)[5]);
    EXPECT_EQ (comboLabelTextColour (A::engineCombo (e)), paletteForHardware (1)[5]);

    // Slider text boxes copy whatever the look-and-feel gives them at the same moments.
    auto& cutoff = A::mainSliders (e)[2].slider;
    // Reads a slider's text box colour the same way comboLabelTextColour reads a combo box label.
    const auto textBoxColour = [&cutoff] {
        for (auto* child : cutoff.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->findColour (juce::Label::textColourId);
        return juce::Colour();
    };
    const auto textBoxBefore = textBoxColour();
    // An arbitrary colour set on the look-and-feel only after seven ticks; it can reach the text
    // box only if the box is refreshed later, which shows when refreshes happen.
    const auto marker = juce::Colour (0xFF12AB34);
    // If the text box already had this colour, the final check could not tell a refresh from no
    // refresh.
    ASSERT_NE (textBoxBefore, marker);

    hostSets ("tz48_hardware", 8.0f);
    // Seven ticks leave the morph at about 0.98, one tick short of its end.
    tick (7);
    A::panelLookAndFeel (e).setColour (juce::Slider::textBoxTextColourId, marker);
    // Mid-morph the boxes are not rebuilt on every tick.
    EXPECT_EQ (comboLabelTextColour (A::sourceCombo (e)), paletteForHardware (1)[5]);
    EXPECT_EQ (textBoxColour(), textBoxBefore);

    // The eighth tick ends the morph, and only then do the combo boxes and the text box take the
    // new colours.
    tick();
    EXPECT_FLOAT_EQ (A::paletteMorph (e), 1.0f);
    EXPECT_EQ (comboLabelTextColour (A::sourceCombo (e)), paletteForHardware (8)[5]);
    EXPECT_EQ (comboLabelTextColour (A::presetCombo (e)), paletteForHardware (8)[5]);
    EXPECT_EQ (textBoxColour(), marker);
}

//==============================================================================
// Scaling

struct SizeCase
{
    int width, height;
};

class EditorSizeTest : public EditorTest, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P (EditorSizeTest, ScalesUniformlyWithoutASingularTransformAndKeepsDesignBounds)
{
    auto& e = openEditor();
    auto& content = *A::content (e);
    const auto before = childBounds (e);
    const auto opened = content.getTransform();

    const auto [w, h] = GetParam();
    // setSize bypasses the constrainer, so sizes below the minimum, zero or far from 3:2 reach the
    // scaling code.
    e.setSize (w, h); // as a host that ignores the constrainer does
    ASSERT_EQ (e.getWidth(), w);
    ASSERT_EQ (e.getHeight(), h);

    const auto t = content.getTransform();
    // For the zero-size cases this holds because the transform from opening is kept, not because a
    // new one is computed.
    EXPECT_NE (t.getDeterminant(), 0.0f);
    EXPECT_TRUE (std::isfinite (t.mat00) && std::isfinite (t.mat11) && std::isfinite (t.mat02) && std::isfinite (t.mat12));
    EXPECT_EQ (t.mat01, 0.0f);
    EXPECT_EQ (t.mat10, 0.0f);
    EXPECT_EQ (t.mat00, t.mat11) << "uniform scale";

    // Any zero dimension counts as nothing to show, even if the other one is large, as in 800x0.
    if (w < 1 || h < 1)
    {
        // Nothing to show: the last transform stays.
        EXPECT_TRUE (t == opened);
    }
    else
    {
        // For 4000x300, s = min (3.03, 0.341) = 0.341, so the panel is 450x300 and sits centred
        // with 1775 px of margin on each side; for 6000x880, s = 1.0.
        const float s = std::min (w / 1320.0f, h / 880.0f);
        EXPECT_FLOAT_EQ (t.mat00, s);
        EXPECT_FLOAT_EQ (e.getContentScale(), s);

        // The panel fills the window along one axis, is centred along the other and never spills.
        const auto shown = content.getBounds().toFloat().transformedBy (t);
        // Half a pixel of slack allows for floating-point error at the panel's edges.
        EXPECT_GE (shown.getX(), -0.5f);
        EXPECT_GE (shown.getY(), -0.5f);
        EXPECT_LE (shown.getRight(), (float) w + 0.5f);
        EXPECT_LE (shown.getBottom(), (float) h + 0.5f);
        EXPECT_TRUE (std::abs (shown.getWidth() - (float) w) < 1.0f || std::abs (shown.getHeight() - (float) h) < 1.0f);
        // Centring means the margins on the two sides are equal, within a pixel.
        EXPECT_NEAR (shown.getX(), (float) w - shown.getRight(), 1.0f);
        EXPECT_NEAR (shown.getY(), (float) h - shown.getBottom(), 1.0f);

        // A drop point maps back into design units through the same transform.
        const auto topLeft = e.editorToDesign (shown.getTopLeft());
        const auto bottomRight = e.editorToDesign (shown.getBottomRight());
        EXPECT_NEAR (topLeft.x, 0.0f, 1e-3f);
        EXPECT_NEAR (topLeft.y, 0.0f, 1e-3f);
        // The far corner gets a larger tolerance than the origin, since scaling error grows with
        // distance from it.
        EXPECT_NEAR (bottomRight.x, 1320.0f, 0.05f);
        EXPECT_NEAR (bottomRight.y, 880.0f, 0.05f);
    }

    // Only the transform changes with the window; the content stays at the 1320x880 design size.
    EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 1320, 880));
    EXPECT_EQ (childBounds (e), before) << "children keep their bounds in design units";

    // The timer keeps running at any size.
    tick (2);
    // A snapshot is only taken for a non-empty editor; for a zero size an invalid image stands in,
    // and the next check expects exactly that.
    const auto image = e.getWidth() > 0 && e.getHeight() > 0
                           ? e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f)
                           : juce::Image();
    EXPECT_EQ (image.isValid(), w > 0 && h > 0);
}

INSTANTIATE_TEST_SUITE_P (Sizes, EditorSizeTest,
                          ::testing::Values (SizeCase { 1161, 774 }, SizeCase { 1320, 880 }, SizeCase { 660, 440 },
                                             SizeCase { 2640, 1760 }, SizeCase { 0, 0 }, SizeCase { 0, 500 },
                                             SizeCase { 800, 0 }, SizeCase { 1, 1 }, SizeCase { 6000, 880 },
                                             SizeCase { 4000, 300 }, SizeCase { 700, 2000 }, SizeCase { 333, 999 }));

TEST_F (EditorTest, ConstrainerHoldsLimitsAndAspectRatio)
{
    auto& e = openEditor();
    struct Case { int w, h, expectW, expectH; };
    // 300x200 is raised to the 660x440 minimum and 4000x3000 is lowered to 2640x1760, both at the
    // 1.5 ratio.
    for (const auto& c : { Case { 660, 440, 660, 440 }, Case { 2640, 1760, 2640, 1760 }, Case { 300, 200, 660, 440 },
                           Case { 4000, 3000, 2640, 1760 } })
    {
        e.setBoundsConstrained ({ 0, 0, c.w, c.h });
        EXPECT_EQ (e.getWidth(), c.expectW) << c.w << "x" << c.h;
        EXPECT_EQ (e.getHeight(), c.expectH) << c.w << "x" << c.h;
        // With a fixed aspect the width alone gives the scale, for example 2640 / 1320 = 2.
        EXPECT_NEAR (e.getContentScale(), c.expectW / 1320.0f, 1e-6f);
    }
}

TEST_F (EditorTest, ScreenshotsAtDesignSizeAndHalfSize)
{
    auto& e = openEditor();
    runBlocks (8);
    // Eight ticks finish the morph started at construction, so the screenshots show the settled
    // palette.
    tick (8);

    for (const auto& [w, h, name] : { std::tuple { 1320, 880, "editor-1320x880.png" },
                                      std::tuple { 660, 440, "editor-660x440.png" },
                                      std::tuple { 2000, 880, "editor-2000x880-wide.png" } })
    {
        e.setSize (w, h);
        // A tick after resizing lets the timer update the displays at the new size before the
        // snapshot.
        tick();
        const auto image = snapshot (e, name);
        ASSERT_EQ (image.getWidth(), w);
        ASSERT_EQ (image.getHeight(), h);

        // Something was drawn: the panel is not one flat colour.
        const auto corner = image.getPixelAt (w / 2, h / 2);
        int differing = 0;
        // Samples every 17th pixel in each direction, about 1000 points at 660x440, against the
        // centre pixel; more than 100 that differ means more than a flat fill was drawn.
        for (int y = 0; y < h; y += 17)
            for (int x = 0; x < w; x += 17)
                differing += image.getPixelAt (x, y) != corner ? 1 : 0;
        EXPECT_GT (differing, 100) << name;
    }
}

TEST_F (EditorTest, DestroyingTheEditorLeavesTheProcessorRunning)
{
    openEditor();
    tick (3);
    editor.reset();
    // The processor keeps processing blocks after its editor is gone.
    runBlocks (2);

    // A second editor on the same processor.
    auto& e = openEditor();
    tick (2);
    EXPECT_EQ (A::abxButton (e).getButtonText(), "ABX");
}
