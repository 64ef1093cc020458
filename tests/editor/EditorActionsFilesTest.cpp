// The file dialogs and what their answers do: presets, loops, the bounce, the groove MIDI file and the
// stem pack, with the processor's writers reporting success or failure, extensions added, and
// nothing replaced without the user's yes.

#include "EditorActionsTestSupport.h"

#include "editor/Tz48FileChoosers.h"
#include "processor/Tz48Exports.h"

#include <cstdlib>
#include <optional>

#include <sys/stat.h>

using namespace tz48test;
using Editor = Tz48AudioProcessorEditor;

namespace
{
/** The file browser inside the open dialog of the framework's own file chooser, or null. */
juce::FileBrowserComponent* openFileBrowser (juce::Component** dialog = nullptr)
{
    auto* manager = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < manager->getNumModalComponents(); ++i)
    {
        auto* modal = manager->getModalComponent (i);
        std::function<juce::FileBrowserComponent*(juce::Component&)> find = [&find] (juce::Component& c) -> juce::FileBrowserComponent* {
            if (auto* browser = dynamic_cast<juce::FileBrowserComponent*> (&c))
                return browser;
            for (auto* child : c.getChildren())
                if (auto* browser = find (*child))
                    return browser;
            return nullptr;
        };
        if (auto* browser = find (*modal))
        {
            if (dialog != nullptr)
                *dialog = modal;
            return browser;
        }
    }
    return nullptr;
}

struct LauncherCase
{
    const char* name;
    std::function<juce::Button& (Editor&)> button;
    const char* title;
    juce::File::SpecialLocationType folder;
    const char* fileName; // empty: the folder itself
    bool saveMode;
};

/** The five launch buttons; the .MID button of the main CRT is reached through the editor. */
const std::vector<LauncherCase>& launcherCases()
{
    using E = Editor&;
    using Access = Tz48EditorTestAccess;
    static const std::vector<LauncherCase> cases {
        { "SAVE", [] (E e) -> juce::Button& { return Access::savePresetButton (e); }, "Save TZ-48 Quad-Slot Preset (.tz48preset)",
          juce::File::userDocumentsDirectory, "MyPatch.tz48preset", true },
        { "OPEN", [] (E e) -> juce::Button& { return Access::openPresetButton (e); }, "Open TZ-48 Quad-Slot Preset (.tz48preset)",
          juce::File::userDocumentsDirectory, "", false },
        { "BOUNCE", [] (E e) -> juce::Button& { return Access::bounceButton (e); }, "Bounce 24-Bit Processed TZ-48 Loop WAV",
          juce::File::userDesktopDirectory, "Quillmarsh_TZ48_Bounce.wav", true },
        { "STEMS", [] (E e) -> juce::Button& { return Access::stemsButton (e); },
          "Select Folder to Export 9-File 24-Bit DUR-8 Stem Pack (Main Mix + Ch 1..8)", juce::File::userDesktopDirectory,
          "TZ48_TDM8_Stems", false },
        { "LOAD WAV", [] (E e) -> juce::Button& { return Access::loadWavButton (e); },
          "Load Loop WAV / AIFF / FLAC into TZ-48 Audition Deck", juce::File::userMusicDirectory, "", false },
    };
    return cases;
}

/** HOME pointed at a new empty folder while the object lives, so that the user's documents,
    desktop and music folders can be made and taken away. */
struct TemporaryHome
{
    TemporaryHome()
    {
        if (const char* home = std::getenv ("HOME"))
            previous = home;
        setenv ("HOME", folder.folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        if (previous.has_value())
            setenv ("HOME", previous->c_str(), 1);
        else
            unsetenv ("HOME");
    }

    juce::File home() const { return folder.folder; }

    ScratchFolder folder;
    std::optional<std::string> previous;
};
} // namespace

TEST_F (EditorActionTest, EachDialogOpensWhereItShouldAndTheEditorKeepsIt)
{
    const auto& cases = launcherCases();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        click (c.button (*editor));
        ASSERT_NE (A::fileChooser (*editor), nullptr);

        // Inside a host the framework's own dialog opens, not an external program.
        juce::Component* dialog = nullptr;
        auto* browser = openFileBrowser (&dialog);
        ASSERT_NE (browser, nullptr);
        EXPECT_EQ (dialog->getName(), c.title);
        EXPECT_EQ (browser->isSaveMode(), c.saveMode);
        const auto folder = juce::File::getSpecialLocation (c.folder);
        if (folder.isDirectory() && juce::String (c.fileName).isEmpty())
        {
            EXPECT_EQ (browser->getRoot(), folder);
        }

        A::fileChooser (*editor).reset(); // closes the dialog
        EXPECT_TRUE (runMessagesUntil ([] { return openFileBrowser() == nullptr; }, "the dialog to close"));
    }

    // The .MID button of the main CRT uses the same path.
    editor->crtExportMidi();
    juce::Component* dialog = nullptr;
    ASSERT_NE (openFileBrowser (&dialog), nullptr);
    EXPECT_EQ (dialog->getName(), "Export 960-PPQN Swung TZ-48 DUR-8 Groove (.mid)");

    // Closing the editor with a dialog open takes the dialog with it.
    editor.reset();
    EXPECT_TRUE (runMessagesUntil ([] { return openFileBrowser() == nullptr; }, "the dialog to close with the editor"));
}

TEST (FileChooserStartFolder, TheUserFolderWhereItExistsElseTheHomeFolder)
{
    TemporaryHome user;

    const std::pair<juce::File::SpecialLocationType, const char*> kinds[] = {
        { juce::File::userDocumentsDirectory, "Documents" },
        { juce::File::userDesktopDirectory, "Desktop" },
        { juce::File::userMusicDirectory, "Music" },
    };
    for (const auto& [kind, name] : kinds)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (tz48choosers::startFolder (kind), user.home());

        const auto folder = user.home().getChildFile (name);
        ASSERT_TRUE (folder.createDirectory());
        EXPECT_EQ (tz48choosers::startFolder (kind), folder);

        // A file of that name is no folder to start in.
        ASSERT_TRUE (folder.deleteRecursively());
        ASSERT_TRUE (folder.replaceWithText ("not a folder"));
        EXPECT_EQ (tz48choosers::startFolder (kind), user.home());
        folder.deleteFile();
    }
}

TEST_F (EditorActionTest, DialogsStartInTheHomeFolderWhereTheUserFolderIsMissing)
{
    TemporaryHome user;

    auto rootOfDialog = [this] (const std::function<void()>& open) {
        open();
        auto* browser = openFileBrowser();
        const auto root = browser != nullptr ? browser->getRoot() : juce::File();
        A::fileChooser (*editor).reset();
        EXPECT_TRUE (runMessagesUntil ([] { return openFileBrowser() == nullptr; }, "the dialog to close"));
        return root;
    };
    const auto midiDialog = [this] { editor->crtExportMidi(); };

    for (const bool foldersPresent : { false, true })
    {
        if (foldersPresent)
        {
            for (const char* name : { "Documents", "Desktop", "Music" })
                ASSERT_TRUE (user.home().getChildFile (name).createDirectory());
        }

        for (const auto& c : launcherCases())
        {
            SCOPED_TRACE (juce::String (c.name) + (foldersPresent ? " with" : " without") + " the user folders");
            const auto expected = foldersPresent ? juce::File::getSpecialLocation (c.folder) : user.home();
            EXPECT_EQ (rootOfDialog ([&] { click (c.button (*editor)); }), expected);
        }
        EXPECT_EQ (rootOfDialog (midiDialog), foldersPresent ? user.home().getChildFile ("Desktop") : user.home());
    }
}

TEST_F (EditorActionTest, SavePresetAddsTheExtensionAndAsksBeforeReplacing)
{
    ScratchFolder files;
    auto& e = *editor;

    e.savePresetChosen (files.folder.getChildFile ("MyPatch"));
    const auto preset = files.folder.getChildFile ("MyPatch.tz48preset");
    ASSERT_TRUE (preset.existsAsFile());
    EXPECT_EQ (status(), "Saved Preset: MyPatch.tz48preset");

    // The same typed name now means a file that exists: asked about, kept on cancel.
    preset.replaceWithText ("keep me");
    e.savePresetChosen (files.folder.getChildFile ("MyPatch"));
    ASSERT_NE (openConfirmation(), nullptr);
    ASSERT_TRUE (answerConfirmation (false));
    EXPECT_EQ (preset.loadFileAsString(), "keep me");

    e.savePresetChosen (files.folder.getChildFile ("MyPatch"));
    ASSERT_TRUE (answerConfirmation (true));
    EXPECT_TRUE (preset.loadFileAsString().contains ("QUILLMARSH_TZ48"));

    // A name with an accepted extension is used as it is (the dialog has asked already).
    e.savePresetChosen (files.folder.getChildFile ("Other.xml"));
    EXPECT_TRUE (files.folder.getChildFile ("Other.xml").existsAsFile());
    EXPECT_EQ (openConfirmation(), nullptr);

    // A folder is not a file: the writer's failure text, never a success text.
    e.savePresetChosen (files.folder);
    EXPECT_TRUE (status().startsWith ("Could not write preset file. ")) << status();

    // Cancelling the dialog changes nothing.
    A::statusText (e) = "unchanged";
    e.savePresetChosen (juce::File());
    EXPECT_EQ (status(), "unchanged");
}

TEST_F (EditorActionTest, OpenPresetTakesOnlyExistingFiles)
{
    ScratchFolder files;
    auto& e = *editor;
    hostSets ("tz48_engine", 7.0f);
    const auto preset = files.folder.getChildFile ("Seven.tz48preset");
    e.savePresetChosen (preset);
    hostSets ("tz48_engine", 2.0f);

    A::statusText (e) = "unchanged";
    e.openPresetChosen (files.folder); // a folder
    e.openPresetChosen (files.folder.getChildFile ("missing.tz48preset"));
    e.openPresetChosen (juce::File());
    EXPECT_EQ (status(), "unchanged");
    EXPECT_EQ (param ("tz48_engine"), 2.0f);

    e.openPresetChosen (preset);
    EXPECT_EQ (param ("tz48_engine"), 7.0f);
    EXPECT_NE (status(), "unchanged");

    const auto broken = files.text ("Broken.tz48preset", "<not xml");
    e.openPresetChosen (broken);
    EXPECT_EQ (status(), "Invalid .tz48preset XML file.");
}

TEST_F (EditorActionTest, BounceAndMidiGetTheirExtensionAndReportFailure)
{
    ScratchFolder files;
    auto& e = *editor;

    e.bounceFileChosen (files.folder.getChildFile ("Take"));
    EXPECT_TRUE (files.folder.getChildFile ("Take.wav").existsAsFile());
    EXPECT_EQ (status(), "Bounced 24-bit WAV: Take.wav");

    e.midiFileChosen (files.folder.getChildFile ("Groove"));
    EXPECT_TRUE (files.folder.getChildFile ("Groove.mid").existsAsFile());
    EXPECT_TRUE (status().startsWith ("Exported 960-PPQN Swung MIDI")) << status();
    e.midiFileChosen (files.folder.getChildFile ("Groove2.midi"));
    EXPECT_TRUE (files.folder.getChildFile ("Groove2.midi").existsAsFile());

    // A bounce named like an existing file once its extension is added is asked about first.
    const auto take = files.folder.getChildFile ("Take.wav");
    take.replaceWithText ("older take");
    e.bounceFileChosen (files.folder.getChildFile ("Take"));
    ASSERT_TRUE (answerConfirmation (false));
    EXPECT_EQ (take.loadFileAsString(), "older take");

    // Paths that cannot be written report the writer's failure.
    const auto blocker = files.text ("blocker", "a file where a folder should be");
    e.bounceFileChosen (blocker.getChildFile ("x.wav"));
    EXPECT_FALSE (status().startsWith ("Bounced")) << status();
    e.midiFileChosen (blocker.getChildFile ("x.mid"));
    EXPECT_EQ (status(), "Could not write MIDI file. blocker is not a folder.");
}

TEST_F (EditorActionTest, StemsAskBeforeOverwritingAPack)
{
    ScratchFolder files;
    auto& e = *editor;
    const auto folder = files.folder.getChildFile ("Stems");

    e.stemsFolderChosen (folder);
    EXPECT_EQ (openConfirmation(), nullptr);
    for (const char* name : tz48exports::stemFileNames)
        EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name;
    EXPECT_EQ (status(), "Bounced 9-File 24b Stem Pack -> Stems");

    const auto mainMix = folder.getChildFile (tz48exports::stemFileNames[0]);
    mainMix.replaceWithText ("older mix");
    e.stemsFolderChosen (folder);
    ASSERT_NE (openConfirmation(), nullptr);
    ASSERT_TRUE (answerConfirmation (false));
    EXPECT_EQ (mainMix.loadFileAsString(), "older mix");

    e.stemsFolderChosen (folder);
    ASSERT_TRUE (answerConfirmation (true));
    EXPECT_GT (mainMix.getSize(), 1000);

    A::statusText (e) = "unchanged";
    e.stemsFolderChosen (juce::File());
    EXPECT_EQ (status(), "unchanged");
}

TEST_F (EditorActionTest, LoadedLoopShowsItsSourceWithoutRunningTheComboAction)
{
    ScratchFolder files;
    auto& e = *editor;
    int changes = 0;
    A::sourceCombo (e).onChange = [&changes] { ++changes; };

    A::statusText (e) = "unchanged";
    e.loadLoopChosen (files.folder);
    EXPECT_EQ (status(), "unchanged");

    // A named pipe passes the chooser's test for a file; the import refuses it without opening it.
    const auto pipe = files.folder.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    e.loadLoopChosen (pipe);
    EXPECT_EQ (status(), "Not a regular file (pipe, device or socket).");
    EXPECT_EQ (processor->auditionSource.load(), 0);

    e.loadLoopChosen (files.wav ("Loop.wav", 48000));
    EXPECT_EQ (status(), "Loaded & Auto-Chopped (8 Pads): Loop.wav");
    EXPECT_EQ (processor->auditionSource.load(), 5);
    EXPECT_EQ (A::sourceCombo (e).getSelectedItemIndex(), 5);
    EXPECT_EQ (changes, 0);
}

TEST_F (EditorActionTest, SaveDialogAsksBeforeReplacingAndAddsTheExtension)
{
    ScratchFolder files;
    const auto existing = files.text ("Existing.tz48preset", "keep me");

    click (A::savePresetButton (*editor));
    juce::Component* dialog = nullptr;
    auto* browser = openFileBrowser (&dialog);
    ASSERT_NE (browser, nullptr);
    juce::TextButton* save = nullptr;
    for (auto* child : dialog->getChildren())
        for (auto* inner : child->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (inner); b != nullptr && b->getButtonText() == "Save")
                save = b;
    ASSERT_NE (save, nullptr);

    // The dialog's own question about an existing file; no answer yet means nothing written.
    browser->setRoot (files.folder);
    browser->setFileName (existing.getFileName());
    ASSERT_TRUE (runMessagesUntil ([save] { return save->isEnabled(); }, "the dialog to take the name"));
    click (*save);
    ASSERT_NE (openConfirmation(), nullptr);
    ASSERT_TRUE (answerConfirmation (false));
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    ASSERT_NE (openFileBrowser(), nullptr);

    // A new name without its extension is saved with it.
    browser->setFileName ("Fresh");
    ASSERT_TRUE (deliverPostedMessages()); // the dialog takes the new name
    click (*save);
    EXPECT_EQ (openFileBrowser(), nullptr);
    EXPECT_TRUE (files.folder.getChildFile ("Fresh.tz48preset").existsAsFile());
    EXPECT_EQ (status(), "Saved Preset: Fresh.tz48preset");
}
