// Files dropped onto the panel: audio onto the pad under the pointer, as the audition loop or as a
// kit over consecutive pads, and presets; drop points are mapped through the panel's own scale.

#include "EditorActionsTestSupport.h"

#include "editor/Tz48MainCrtDisplay.h"

#include <sys/stat.h>

using namespace tz48test;
using Editor = Tz48AudioProcessorEditor;

namespace
{
/** A point in the editor's own pixels over pad cell `pad` of the PADS view, or over the display but
    outside every cell when `pad` is -1. */
juce::Point<int> dropPointOverPad (Editor& e, int pad)
{
    // The middle of the cell (a cell is a rectangle), so rounding to whole pixels stays inside it;
    // for no pad, the display's top-left corner, above the cells.
    auto& crt = *Tz48EditorTestAccess::mainCrt (e);
    const auto area = crt.getLocalBounds().toFloat();
    juce::Point<float> sum;
    int count = 0;
    for (float y = 1.0f; y < area.getHeight(); y += 2.0f)
        for (float x = 1.0f; x < area.getWidth(); x += 2.0f)
            if (Tz48MainCrtDisplay::padIndexAt (area, { x, y }) == pad)
            {
                if (pad < 0)
                    return (crt.getPosition().toFloat() + juce::Point<float> (x, y) + juce::Point<float> (2.0f, 2.0f))
                        .transformedBy (Tz48EditorTestAccess::content (e)->getTransform())
                        .roundToInt();
                sum += { x, y };
                ++count;
            }
    if (count == 0)
    {
        ADD_FAILURE() << "no point found for pad " << pad;
        return {};
    }
    const auto design = crt.getPosition().toFloat() + sum / (float) count;
    EXPECT_EQ (Tz48MainCrtDisplay::padIndexAt (area, design - crt.getPosition().toFloat()), pad);
    return design.transformedBy (Tz48EditorTestAccess::content (e)->getTransform()).roundToInt();
}
} // namespace

TEST_F (EditorActionTest, InterestDependsOnTheFileNotOnTheText)
{
    ScratchFolder files;
    const auto folderNamedLikeAudio = files.folder.getChildFile ("pack.wav");
    folderNamedLikeAudio.createDirectory();
    const auto dottedFolder = files.folder.getChildFile ("v1.2");
    dottedFolder.createDirectory();

    struct Case { juce::String path; bool interested; };
    const Case cases[] = {
        { files.folder.getChildFile ("KICK.WAV").getFullPathName(), true },
        { files.folder.getChildFile ("loop.aiff").getFullPathName(), true },
        { files.folder.getChildFile ("take.ogg").getFullPathName(), true },
        { files.folder.getChildFile ("patch.tz48preset").getFullPathName(), true },
        { files.folder.getChildFile ("patch.XML").getFullPathName(), true },
        { files.folder.getChildFile ("notes.txt").getFullPathName(), false },
        { dottedFolder.getChildFile ("kick").getFullPathName(), false }, // the only dot is in a folder name
        { folderNamedLikeAudio.getFullPathName(), false },               // a folder is not a file
        { "relative/kick.wav", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (editor->isInterestedInFileDrag ({ c.path }), c.interested) << c.path;

    EXPECT_FALSE (editor->isInterestedInFileDrag ({}));
    EXPECT_TRUE (editor->isInterestedInFileDrag ({ folderNamedLikeAudio.getFullPathName(), cases[0].path }));
}

TEST_F (EditorActionTest, AudioDroppedOnAPadAtSeveralWindowSizes)
{
    ScratchFolder files;
    auto& e = *editor;
    e.selectCrtView (3);

    struct Size { int w, h; };
    const Size sizes[] = { { 1161, 774 }, { 660, 440 }, { 2640, 1760 }, { 2400, 700 }, { 900, 1400 } };
    int pad = 0;
    for (const auto s : sizes)
    {
        SCOPED_TRACE (juce::String (s.w) + "x" + juce::String (s.h));
        e.setSize (s.w, s.h);
        const auto name = "Hit" + juce::String (pad);
        const auto file = files.wav (name + ".wav");
        const auto at = dropPointOverPad (e, pad);
        host->clear();
        e.filesDropped ({ file.getFullPathName() }, at.x, at.y);
        EXPECT_EQ (processor->getPadName (pad), name.toUpperCase());
        EXPECT_EQ (status(), "Pad P" + juce::String (pad + 1) + " <- " + file.getFileName());
        EXPECT_EQ (host->stateNotices, 1);
        waitForStateNoticesToSettle();
        pad = (pad + 3) % 8;
    }
}

TEST_F (EditorActionTest, OneFileOutsideThePadsBecomesTheLoop)
{
    ScratchFolder files;
    auto& e = *editor;
    e.selectCrtView (3);
    const auto loop = files.wav ("Break.wav", 48000);
    const auto before = processor->getPadName (0);

    const auto at = dropPointOverPad (e, -1);
    e.filesDropped ({ loop.getFullPathName() }, at.x, at.y);
    EXPECT_EQ (status(), "Loaded & Auto-Chopped (8 Pads): Break.wav");
    EXPECT_EQ (processor->auditionSource.load(), 5);
    EXPECT_EQ (A::sourceCombo (e).getSelectedItemIndex(), 5);
    EXPECT_EQ (processor->getPadName (0), "SLICE 1");
    EXPECT_NE (before, "SLICE 1");

    // Outside the PADS view the pointer is not looked at.
    e.selectCrtView (0);
    const auto second = files.wav ("Second.wav", 48000);
    const auto overPad = dropPointOverPad (e, 2);
    e.filesDropped ({ second.getFullPathName() }, overPad.x, overPad.y);
    EXPECT_EQ (status(), "Loaded & Auto-Chopped (8 Pads): Second.wav");

    // A file that cannot be read leaves the processor's message.
    e.filesDropped ({ files.folder.getChildFile ("missing.wav").getFullPathName() }, 0, 0);
    EXPECT_EQ (status(), "File not found.");

    // A named pipe is refused at once, not opened (which waits for a writer for ever).
    const auto pipe = files.folder.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    e.filesDropped ({ pipe.getFullPathName() }, 0, 0);
    EXPECT_EQ (status(), "Not a regular file (pipe, device or socket).");
    EXPECT_EQ (processor->getPadName (0), "SLICE 1");
}

TEST_F (EditorActionTest, KitDropsFillConsecutivePads)
{
    ScratchFolder files;
    auto& e = *editor;
    juce::StringArray three;
    for (auto n : { "Aa", "Bb", "Cc" })
        three.add (files.wav (juce::String (n) + ".wav").getFullPathName());

    // On pad 7 only pads 7 and 8 remain.
    e.selectCrtView (3);
    const auto at = dropPointOverPad (e, 6);
    e.filesDropped (three, at.x, at.y);
    EXPECT_EQ (processor->getPadName (6), "AA");
    EXPECT_EQ (processor->getPadName (7), "BB");
    EXPECT_EQ (status(), "Kit Drop: Loaded 2 Samples onto TDM Pads");

    // Outside the PADS view the kit starts at pad 1 and the view switches to PADS; a file that fails
    // does not use up a pad.
    e.selectCrtView (1);
    juce::StringArray mixed { three[0], files.text ("broken.wav", "not audio").getFullPathName(), three[2] };
    e.filesDropped (mixed, 10, 10);
    EXPECT_EQ (processor->getPadName (0), "AA");
    EXPECT_EQ (processor->getPadName (1), "CC");
    EXPECT_EQ (status(), "Kit Drop: Loaded 2 Samples onto TDM Pads");
    EXPECT_EQ (view(), 3);
}

TEST_F (EditorActionTest, PresetDropLoadsOnlyThePreset)
{
    ScratchFolder files;
    auto& e = *editor;
    hostSets ("tz48_engine", 8.0f);
    juce::String text;
    const auto preset = files.folder.getChildFile ("Eight.tz48preset");
    ASSERT_TRUE (processor->savePresetFile (preset, text)) << text;
    hostSets ("tz48_engine", 1.0f);
    const auto padName = processor->getPadName (0);

    e.selectCrtView (3);
    const auto at = dropPointOverPad (e, 0);
    e.filesDropped ({ preset.getFullPathName(), files.wav ("Extra.wav").getFullPathName() }, at.x, at.y);
    EXPECT_EQ (param ("tz48_engine"), 8.0f);
    EXPECT_EQ (status(), "Loaded Preset: Eight.tz48preset");
    EXPECT_EQ (processor->getPadName (0), padName);

    e.filesDropped ({ files.text ("bad.tz48preset", "<broken").getFullPathName() }, 0, 0);
    EXPECT_EQ (status(), "Invalid .tz48preset XML file.");

    A::statusText (e) = "unchanged";
    e.filesDropped ({}, 0, 0);
    EXPECT_EQ (status(), "unchanged");
}
