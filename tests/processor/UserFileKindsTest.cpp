// Every file the user loads or saves through the processor, on a pipe and in a folder that may not
// be entered: the status says which, quickly, the pipe is never opened and nothing changes. The same
// for paths that cannot be followed (a loop of links, a name too long, a disk that fails while the
// name is looked up), and for saves over another user's file in a folder all users share: the
// status says why, and nothing is left behind.

#include "processor/Tz48AudioProcessor.h"

#include "FileKindScratch.h"
#include "FileSystemTestHelpers.h"
#include "ScriptedFileSystem.h"
#include "UniqueTempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

using namespace tz48test;

namespace
{
    using Operation = std::function<bool (Tz48AudioProcessor&, const juce::File&, juce::String&)>;

    // One row per operation and situation, run by the UserFiles test below.
    struct StatusCase
    {
        const char* name;
        bool inClosedFolder; // else the target (or, for the stems, one file of the pack) is a pipe
        // Relative to the scratch folder; it may go through subfolders, as in
        // "closed/new/p.tz48preset".
        const char* target;
        // Returns the operation's own success flag and fills in its status text.
        Operation run;
        // The exact status expected; the comparison allows no other wording.
        const char* status;
    };

    // Each Operation wraps one processor call in a common signature, so one table can drive loads,
    // saves and exports.
    const Operation loadPreset = [] (Tz48AudioProcessor& p, const juce::File& f, juce::String& s) { return p.loadPresetFile (f, s); };
    const Operation savePreset = [] (Tz48AudioProcessor& p, const juce::File& f, juce::String& s) { return p.savePresetFile (f, s); };
    const Operation bounce = [] (Tz48AudioProcessor& p, const juce::File& f, juce::String& s) { return p.bounceWav (f, s); };
    const Operation exportMidi = [] (Tz48AudioProcessor& p, const juce::File& f, juce::String& s) { return p.exportMidiGroove (f, s); };
    const Operation exportStems = [] (Tz48AudioProcessor& p, const juce::File& f, juce::String& s) { return p.exportStemPack (f, s); };
    const Operation loadLoop = [] (Tz48AudioProcessor& p, const juce::File& f, juce::String& s) { return p.loadLoopFile (f, s); };
    // Pad samples are always loaded into pad 2.
    const Operation loadPad = [] (Tz48AudioProcessor& p, const juce::File& f, juce::String& s) { return p.loadPadSampleFile (2, f, s); };

    class UserFiles : public ::testing::TestWithParam<StatusCase> {};
}

// Each case prepares either a pipe or a closed folder, runs the operation once while timing it,
// then checks the status, the time taken, that the pipe was never opened and that the folder
// contents are unchanged.
TEST_P (UserFiles, OnAPipeOrInAFolderThatMayNotBeEnteredSayWhichAndChangeNothing)
{
    const auto& c = GetParam();
    Scratch scratch;
    Tz48AudioProcessor p;
    p.prepareToPlay (44100.0, 512);

    // The stems' pipe is one file of the pack; every other target is the pipe itself.
    const auto target = scratch[c.target];
    // For closed-folder cases there is no pipe, so this is a default File. For the stems target,
    // the pipe is the pack's third pad file inside the Stems folder, which is why that case's
    // status names that file.
    const auto pipe = c.inClosedFolder ? juce::File() : (target.getFileName() == "Stems" ? target.getChildFile ("03_Pad3_Ch3_DarkRC.wav") : target);
    if (c.inClosedFolder)
    {
        // Before the folder is closed, it gets an empty Stems folder, a preset written by the
        // processor itself (so the load cases target a valid preset) and a small l.wav.
        ASSERT_TRUE (scratch["closed/Stems"].createDirectory());
        juce::String saved;
        ASSERT_TRUE (p.savePresetFile (scratch["closed/p.tz48preset"], saved)) << saved;
        ASSERT_TRUE (scratch["closed/l.wav"].replaceWithText ("x"));
        // 0644 drops the folder's search bit, so nothing inside can be opened or created, although
        // the folder itself still exists.
        ASSERT_EQ (chmod (scratch["closed"].getFullPathName().toRawUTF8(), 0644), 0);
    }
    else
    {
        // For the stems case this creates the Stems folder, and the pack's third file is made a
        // pipe inside it.
        ASSERT_TRUE (pipe.getParentDirectory().createDirectory());
        makePipe (pipe);
    }
    // The writer's opened flag is read after the call to tell whether the operation opened the
    // pipe.
    const PipeWriter writer (pipe);

    juce::String status, result;
    bool done = false;
    double seconds = 0.0;
    {
        // Only the operation runs in this scope. Closed-folder cases skip when permissions cannot
        // be enforced; pipe cases do not depend on permissions and still run.
        const ScopedFilePermissionsEnforced permissions;
        if (c.inClosedFolder && ! permissions.active)
            GTEST_SKIP() << "file permissions cannot be enforced here";

        const auto start = std::chrono::steady_clock::now();
        done = c.run (p, target, status);
        seconds = secondsSince (start);
    }

    EXPECT_FALSE (done);
    EXPECT_EQ (status, juce::String (c.status));
    EXPECT_LT (seconds, 30.0); // the exports render first; a pipe opened for reading would wait for ever
    EXPECT_FALSE (writer.opened.load()) << "the pipe was opened";

    if (c.inClosedFolder)
    {
        // Restoring the search bit first lets the listings below see inside the folder.
        ASSERT_EQ (chmod (scratch["closed"].getFullPathName().toRawUTF8(), 0755), 0);
        // Only the three entries made before closing may be present, so a new folder or a
        // left-over temporary file fails here.
        EXPECT_EQ (folderEntries (scratch["closed"]).joinIntoString (" "), "Stems l.wav p.tz48preset");
        // The Stems folder stays empty, so the refused export wrote no stem.
        EXPECT_EQ (folderEntries (scratch["closed/Stems"]).size(), 0);
    }
    else
    {
        EXPECT_TRUE (isPipe (pipe)) << "the pipe stays a pipe";
        // The pipe must be the only entry in its folder; in the stems case, no other stem or
        // temporary file may appear beside it.
        EXPECT_EQ (folderEntries (pipe.getParentDirectory()).joinIntoString (" "), pipe.getFileName()) << "nothing else is left";
    }
}

// Each case's name becomes the test name through the lambda at the end.
INSTANTIATE_TEST_SUITE_P (
    FileKind, UserFiles,
    ::testing::Values (
        StatusCase { "LoadPresetFromAPipe", false, "p.tz48preset", loadPreset,
                     "Could not read preset file. p.tz48preset is not a regular file (pipe, device or socket)." },
        StatusCase { "SavePresetOntoAPipe", false, "p.tz48preset", savePreset,
                     "Could not write preset file. p.tz48preset is not a regular file (pipe, device or socket)." },
        StatusCase { "BounceOntoAPipe", false, "b.wav", bounce,
                     "Could not open output WAV path. b.wav is not a regular file (pipe, device or socket)." },
        StatusCase { "MidiOntoAPipe", false, "g.mid", exportMidi,
                     "Could not write MIDI file. g.mid is not a regular file (pipe, device or socket)." },
        StatusCase { "StemOntoAPipe", false, "Stems", exportStems,
                     "Failed writing stem 03_Pad3_Ch3_DarkRC.wav: 03_Pad3_Ch3_DarkRC.wav is not a regular file (pipe, device or socket)." },
        StatusCase { "LoadPreset", true, "closed/p.tz48preset", loadPreset, "Could not read preset file. The folder closed cannot be opened." },
        StatusCase { "SavePreset", true, "closed/p.tz48preset", savePreset, "Could not write preset file. The folder closed cannot be opened." },
        StatusCase { "SavePresetIntoANewFolder", true, "closed/new/p.tz48preset", savePreset,
                     "Could not write preset file. The folder closed cannot be opened." },
        StatusCase { "Bounce", true, "closed/b.wav", bounce, "Could not open output WAV path. The folder closed cannot be opened." },
        StatusCase { "Midi", true, "closed/g.mid", exportMidi, "Could not write MIDI file. The folder closed cannot be opened." },
        StatusCase { "StemsIntoAnExistingFolder", true, "closed/Stems", exportStems,
                     "Could not create stem directory. The folder closed cannot be opened." },
        StatusCase { "LoadLoop", true, "closed/l.wav", loadLoop, "The folder closed cannot be opened." },
        StatusCase { "LoadPadSample", true, "closed/l.wav", loadPad, "The folder closed cannot be opened." }),
    [] (const ::testing::TestParamInfo<StatusCase>& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
    // target is a std::string so a case can be built by concatenation, as the too-long names are.
    struct UnfollowableCase
    {
        const char* name;
        std::string target;
        Operation run;
        const char* status;
    };

    class UnfollowablePaths : public ::testing::TestWithParam<UnfollowableCase> {};

    // 300 characters plus an extension, longer than the 255-byte name limit common on Linux file
    // systems.
    const std::string tooLong (300, 'n');
}

TEST_P (UnfollowablePaths, SayWhyTheyCannotBeFollowedAndChangeNothing)
{
    const auto& c = GetParam();
    Scratch scratch;
    // The first argument is the link's text and the second is the link itself: a and b point at
    // each other, x, y and z form a three-link cycle, and loop.wav and folder each point at
    // themselves.
    makeLink ("b.tz48preset", scratch["a.tz48preset"]);
    makeLink ("a.tz48preset", scratch["b.tz48preset"]);
    makeLink ("y.tz48preset", scratch["x.tz48preset"]);
    makeLink ("z.tz48preset", scratch["y.tz48preset"]);
    makeLink ("x.tz48preset", scratch["z.tz48preset"]);
    makeLink ("loop.wav", scratch["loop.wav"]);
    makeLink ("folder", scratch["folder"]);
    // The listing is taken after the links are made, so the check afterwards shows any link
    // replaced or any file added.
    const auto before = folderEntries (scratch.folder);

    Tz48AudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    juce::String status;
    // A target such as "folder/p.tz48preset" makes the path go through the self-linking folder.
    EXPECT_FALSE (c.run (p, scratch[c.target], status));
    EXPECT_EQ (status, juce::String (c.status));
    EXPECT_EQ (folderEntries (scratch.folder), before) << "the links stay links and nothing is added";
}

INSTANTIATE_TEST_SUITE_P (
    FileKind, UnfollowablePaths,
    ::testing::Values (
        UnfollowableCase { "LoadPresetThroughALoop", "a.tz48preset", loadPreset, "Could not read preset file. a.tz48preset is a loop of links." },
        UnfollowableCase { "SavePresetThroughALoop", "a.tz48preset", savePreset, "Could not write preset file. a.tz48preset is a loop of links." },
        UnfollowableCase { "SavePresetThroughALoopOfThree", "x.tz48preset", savePreset, "Could not write preset file. x.tz48preset is a loop of links." },
        UnfollowableCase { "LoadPresetThroughALoopOfThree", "x.tz48preset", loadPreset, "Could not read preset file. x.tz48preset is a loop of links." },
        UnfollowableCase { "LoadPresetFromAFolderThatIsALoop", "folder/p.tz48preset", loadPreset,
                           "Could not read preset file. folder is a loop of links." },
        UnfollowableCase { "SavePresetIntoAFolderThatIsALoop", "folder/p.tz48preset", savePreset,
                           "Could not write preset file. folder is a loop of links." },
        UnfollowableCase { "BounceThroughALoop", "loop.wav", bounce, "Could not open output WAV path. loop.wav is a loop of links." },
        UnfollowableCase { "MidiThroughALoop", "a.tz48preset", exportMidi, "Could not write MIDI file. a.tz48preset is a loop of links." },
        UnfollowableCase { "StemsIntoAFolderThatIsALoop", "folder", exportStems, "Could not create stem directory. folder is a loop of links." },
        UnfollowableCase { "LoadLoopThroughALoop", "loop.wav", loadLoop, "loop.wav is a loop of links." },
        UnfollowableCase { "LoadPadSampleThroughALoop", "loop.wav", loadPad, "loop.wav is a loop of links." },
        UnfollowableCase { "LoadPresetWithANameTooLong", tooLong + ".tz48preset", loadPreset, "Could not read preset file. The file name is too long." },
        UnfollowableCase { "LoadLoopWithANameTooLong", tooLong + ".wav", loadLoop, "File cannot be read." }),
    [] (const ::testing::TestParamInfo<UnfollowableCase>& info) { return std::string (info.param.name); });

// Two names are scripted to fail their lookup with EIO, the POSIX input/output error. The preset
// load must report an unreadable disk, while the loop and pad loads return the generic message.
TEST (UserFiles, WhoseNamesTheDiskFailsToLookUpSaySoAndAreNotTakenForMissingFiles)
{
    Scratch scratch;
    ASSERT_TRUE (scratch["disk"].createDirectory());
    std::vector<ScriptedFileSystem::Entry> entries (2);
    entries[0].name = "p.tz48preset";
    entries[1].name = "l.wav";
    for (auto& e : entries)
        e.lookupError = EIO;
    // Mounting needs root and /dev/fuse; without them the test skips.
    const ScriptedFileSystem disk (scratch["disk"], entries);
    if (! disk.mounted)
        GTEST_SKIP() << "a file system of the test's own cannot be mounted here (needs root and /dev/fuse)";

    Tz48AudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    const struct
    {
        const char* path;
        Operation run;
        const char* status;
    } cases[] = {
        { "disk/p.tz48preset", loadPreset, "Could not read preset file. The disk could not be read." },
        { "disk/l.wav", loadLoop, "File cannot be read." },
        { "disk/l.wav", loadPad, "File cannot be read." },
    };
    // All three cases run in turn on the same processor, and each one's path is added to any
    // failure message.
    for (const auto& c : cases)
    {
        juce::String status;
        EXPECT_FALSE (c.run (p, scratch[c.path], status));
        EXPECT_EQ (status, juce::String (c.status)) << c.path;
    }
}

//==============================================================================
namespace
{
    struct SharedFolderCase
    {
        const char* name;
        const char* target;
        Operation run;
        const char* status;
    };

    class AnotherUsersFiles : public ::testing::TestWithParam<SharedFolderCase> {};

    /** Every file under a folder with its size, so a listing shows any file changed or added. */
    juce::StringArray filesWithSizes (const juce::File& folder)
    {
        juce::StringArray found;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            found.add (entry.getFile().getRelativePathFrom (folder) + " " + juce::String (entry.getFile().getSize()));
        // Sorting makes the listing independent of the order in which the directory is read.
        found.sort (false);
        return found;
    }
}

TEST_P (AnotherUsersFiles, InAFolderAllUsersShareAreRefusedAsSuchAndNothingIsLeftBehind)
{
    const auto& c = GetParam();
    Scratch scratch;
    // 0755 on the scratch folder lets the other user walk down into the shared folder.
    ASSERT_EQ (chmod (scratch.folder.getFullPathName().toRawUTF8(), 0755), 0);
    const auto shared = scratch["shared"];
    ASSERT_TRUE (shared.createDirectory());
    // 01777 is world-writable with the sticky bit: anyone may create entries, but only an entry's
    // owner, the folder's owner or root may rename or remove them.
    ASSERT_EQ (chmod (shared.getFullPathName().toRawUTF8(), 01777), 0);

    // The file (or the stem pack, in a shared folder of its own) is root's, and anyone may write
    // into it; only root may replace or remove it there.
    Tz48AudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    const auto target = shared.getChildFile (c.target);
    juce::String status;
    // The first run creates the target as the current user and must succeed.
    ASSERT_TRUE (c.run (p, target, status)) << status;
    // A stem export produces a folder, which is itself made sticky and world-writable, with each
    // stem opened to writing by anyone.
    if (target.isDirectory())
    {
        ASSERT_EQ (chmod (target.getFullPathName().toRawUTF8(), 01777), 0);
        for (const auto& entry : juce::RangedDirectoryIterator (target, false, "*"))
            ASSERT_EQ (chmod (entry.getFile().getFullPathName().toRawUTF8(), 0666), 0);
    }
    else
    {
        ASSERT_EQ (chmod (target.getFullPathName().toRawUTF8(), 0666), 0);
    }
    // Taken after the permission changes, so only the second run can make the listings differ.
    const auto before = filesWithSizes (shared);

    bool done = true;
    {
        const ScopedActingAsOtherUser other;
        if (! other.active)
            GTEST_SKIP() << "only root can act as another user; root itself may replace anyone's file";
        // Cleared so that only the second run's message is compared.
        status.clear();
        done = c.run (p, target, status);
    }
    EXPECT_FALSE (done);
    EXPECT_EQ (status, juce::String (c.status));
    // Joining with newlines makes a failure show the two listings line by line.
    EXPECT_EQ (filesWithSizes (shared).joinIntoString ("\n"), before.joinIntoString ("\n")) << "nothing is changed or left behind";
}

INSTANTIATE_TEST_SUITE_P (
    UserFiles, AnotherUsersFiles,
    ::testing::Values (
        SharedFolderCase { "SavePreset", "p.tz48preset", savePreset, "Could not write preset file. p.tz48preset belongs to another user." },
        SharedFolderCase { "Bounce", "b.wav", bounce, "Could not open output WAV path. b.wav belongs to another user." },
        SharedFolderCase { "Midi", "g.mid", exportMidi, "Could not write MIDI file. g.mid belongs to another user." },
        SharedFolderCase { "Stems", "Stems", exportStems,
                           "Failed writing 00_TZ48_Main_Mix.wav. 00_TZ48_Main_Mix.wav belongs to another user." }),
    [] (const ::testing::TestParamInfo<SharedFolderCase>& info) { return std::string (info.param.name); });
