// The six file dialogs: preset open and save, groove MIDI, stem pack, WAV bounce and loop load. Each
// starts in the user's documents, desktop or music folder, or in the home folder where that one is
// missing, and hands its answer to the processor, whose safe writers report success or failure in
// the status line. Saving never loses a file silently: the dialog asks before replacing a file, a
// name without its extension gets it (and is asked about again when that names an existing file),
// and a folder that already holds a stem pack is asked about before it is written over.

#include "editor/Tz48AudioProcessorEditor.h"

#include "editor/Tz48ChassisBackground.h"
#include "editor/Tz48FileChoosers.h"
#include "processor/Tz48AudioProcessor.h"
#include "processor/Tz48Exports.h"

using Editor = Tz48AudioProcessorEditor;
using tz48choosers::startFolder;

namespace
{
constexpr int openFile = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
constexpr int saveFile = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                         | juce::FileBrowserComponent::warnAboutOverwriting;
constexpr int openFolder = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

/** The framework's own dialog inside a host: an external dialog program would change the working
    directory of the host's process. The standalone application keeps the platform's dialog. */
bool usePlatformDialog() { return juce::JUCEApplicationBase::isStandaloneApp(); }

std::unique_ptr<juce::FileChooser> makeFileChooser (const juce::String& title, const juce::File& start, const juce::String& patterns)
{
    return std::make_unique<juce::FileChooser> (title, start, patterns.trim().isEmpty() ? juce::String ("*") : patterns,
                                                usePlatformDialog());
}

std::unique_ptr<juce::FileChooser> makeLoadLoopChooser (const juce::File& start)
{
    return makeFileChooser ("Load Loop WAV / AIFF / FLAC into TZ-48 Audition Deck", start, "*.wav;*.aif;*.aiff;*.flac");
}

std::unique_ptr<juce::FileChooser> makeBounceChooser (const juce::File& start)
{
    return makeFileChooser ("Bounce 24-Bit Processed TZ-48 Loop WAV", start, "*.wav");
}

std::unique_ptr<juce::FileChooser> makeGrooveMidiChooser (const juce::File& start)
{
    return makeFileChooser ("Export 960-PPQN Swung TZ-48 DUR-8 Groove (.mid)", start, "*.mid;*.midi");
}

/** An existing file, not a folder. */
bool isExistingFile (const juce::File& f) { return f != juce::File() && f.existsAsFile(); }

/** The chosen save target with `extension` appended when it carries none of `accepted`, so it shows
    up in the matching open dialog. A folder is passed on unchanged (the writer refuses it). */
juce::File withExtension (const juce::File& chosen, const char* accepted, const char* extension)
{
    if (chosen.isDirectory() || chosen.hasFileExtension (accepted))
        return chosen;
    return chosen.getSiblingFile (chosen.getFileName() + extension);
}
} // namespace

//==============================================================================

juce::File tz48choosers::startFolder (juce::File::SpecialLocationType kind)
{
    const auto folder = juce::File::getSpecialLocation (kind);
    return folder.isDirectory() ? folder : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void Editor::launchChooser (std::unique_ptr<juce::FileChooser> chooser, int flags, void (Editor::*onResult) (const juce::File&))
{
    fileChooser = std::move (chooser); // the chooser open before, if any, goes now
    juce::Component::SafePointer<Editor> safeThis (this);
    fileChooser->launchAsync (flags, [safeThis, onResult] (const juce::FileChooser& chooser) {
        if (auto* editor = safeThis.getComponent())
            (editor->*onResult) (chooser.getResult());
    });
}

void Editor::launchOpenPresetChooser()
{
    launchChooser (makeFileChooser ("Open TZ-48 Quad-Slot Preset (.tz48preset)", startFolder (juce::File::userDocumentsDirectory),
                                    "*.tz48preset;*.xml"),
                   openFile, &Editor::openPresetChosen);
}

void Editor::launchSavePresetChooser()
{
    launchChooser (makeFileChooser ("Save TZ-48 Quad-Slot Preset (.tz48preset)",
                                    startFolder (juce::File::userDocumentsDirectory).getChildFile ("MyPatch.tz48preset"),
                                    "*.tz48preset;*.xml"),
                   saveFile, &Editor::savePresetChosen);
}

void Editor::launchExportMidiChooser()
{
    launchChooser (makeGrooveMidiChooser (startFolder (juce::File::userDesktopDirectory).getChildFile ("Quillmarsh_TZ48_Groove.mid")),
                   saveFile, &Editor::midiFileChosen);
}

void Editor::launchExportStemsChooser()
{
    launchChooser (makeFileChooser ("Select Folder to Export 9-File 24-Bit DUR-8 Stem Pack (Main Mix + Ch 1..8)",
                                    startFolder (juce::File::userDesktopDirectory).getChildFile ("TZ48_TDM8_Stems"), {}),
                   openFolder, &Editor::stemsFolderChosen);
}

void Editor::launchBounceChooser()
{
    launchChooser (makeBounceChooser (startFolder (juce::File::userDesktopDirectory).getChildFile ("Quillmarsh_TZ48_Bounce.wav")),
                   saveFile, &Editor::bounceFileChosen);
}

void Editor::launchLoadLoopChooser()
{
    launchChooser (makeLoadLoopChooser (startFolder (juce::File::userMusicDirectory)), openFile, &Editor::loadLoopChosen);
}

//==============================================================================
// Answers

void Editor::openPresetChosen (const juce::File& result)
{
    if (! isExistingFile (result))
        return;
    audioProcessor.loadPresetFile (result, statusText);
    timerCallback();
    repaintPanels();
}

void Editor::loadLoopChosen (const juce::File& result)
{
    if (! isExistingFile (result))
        return;
    audioProcessor.loadLoopFile (result, statusText);
    selectComboIndexQuietly (sourceCombo, audioProcessor.auditionSource.load());
    chassis->repaint();
}

namespace
{
/** The question asked when the name the user typed got its extension and then names a file that
    exists: the dialog's own overwrite question was about the name without it. */
juce::String replaceQuestion (const juce::File& f) { return "\"" + f.getFileName() + "\" already exists. Replace it?"; }
} // namespace

void Editor::savePresetChosen (const juce::File& result)
{
    if (result == juce::File())
        return;
    const auto file = withExtension (result, "tz48preset;xml", ".tz48preset");
    if (file != result && file.existsAsFile())
        askBeforeReplacing ("Replace Preset?", replaceQuestion (file), "Replace", [this, file] { savePresetConfirmed (file); });
    else
        savePresetConfirmed (file);
}

void Editor::savePresetConfirmed (const juce::File& file)
{
    audioProcessor.savePresetFile (file, statusText);
    chassis->repaint();
}

void Editor::midiFileChosen (const juce::File& result)
{
    if (result == juce::File())
        return;
    const auto file = withExtension (result, "mid;midi", ".mid");
    if (file != result && file.existsAsFile())
        askBeforeReplacing ("Replace MIDI File?", replaceQuestion (file), "Replace", [this, file] { exportMidiConfirmed (file); });
    else
        exportMidiConfirmed (file);
}

void Editor::exportMidiConfirmed (const juce::File& file)
{
    audioProcessor.exportMidiGroove (file, statusText);
    chassis->repaint();
}

void Editor::bounceFileChosen (const juce::File& result)
{
    if (result == juce::File())
        return;
    const auto file = withExtension (result, "wav", ".wav");
    if (file != result && file.existsAsFile())
        askBeforeReplacing ("Replace WAV File?", replaceQuestion (file), "Replace", [this, file] { bounceConfirmed (file); });
    else
        bounceConfirmed (file);
}

void Editor::bounceConfirmed (const juce::File& file)
{
    audioProcessor.bounceWav (file, statusText);
    chassis->repaint();
}

void Editor::stemsFolderChosen (const juce::File& result)
{
    if (result == juce::File())
        return;

    // A folder dialog asks nothing about the files inside: ask here before a pack is written over.
    bool holdsStems = false;
    for (const char* name : tz48exports::stemFileNames)
        holdsStems = holdsStems || result.getChildFile (name).exists();

    if (holdsStems)
        askBeforeReplacing ("Replace Stem Pack?",
                            "\"" + result.getFileName() + "\" already holds a TZ-48 stem pack. Replace its files?", "Replace",
                            [this, result] { exportStemsConfirmed (result); });
    else
        exportStemsConfirmed (result);
}

void Editor::exportStemsConfirmed (const juce::File& folder)
{
    audioProcessor.exportStemPack (folder, statusText);
    chassis->repaint();
}
