// What a path names before it is opened: regular files (and links to them) are opened, pipes,
// devices and sockets never are, and a folder that may not be entered is named. Then every file the
// user loads or saves through the processor, on a pipe and in such a folder: the status says which,
// quickly, the pipe is never opened and nothing changes.

#include "processor/Tz48AudioProcessor.h"
#include "processor/Tz48FileKind.h"

#include "FileSystemTestHelpers.h"
#include "UniqueTempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tz48test;
using tz48files::FileKind;

namespace
{
    // Cleans up with std::filesystem rather than the framework, and reopens "closed" first so its
    // contents can be removed.
    struct Scratch
    {
        Scratch() : folder (makeUniqueTempFolder ("tz48_file_kind")) {}
        ~Scratch()
        {
            // Restores the execute bit that makeClosedFolder took away. If there is no "closed"
            // folder, chmod simply fails and nothing happens.
            chmod (folder.getChildFile ("closed").getFullPathName().toRawUTF8(), 0755);
            std::error_code ignored; // the framework's recursive delete leaves sockets behind
            std::filesystem::remove_all (folder.getFullPathName().toStdString(), ignored);
        }
        juce::File operator[] (const juce::String& name) const { return folder.getChildFile (name); }
        juce::File folder;
    };

    // An ASSERT in a void helper only returns from the helper, so the calling test carries on
    // after a failure.
    void makeLink (const juce::String& to, const juce::File& at) { ASSERT_EQ (symlink (to.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0); }
    void makePipe (const juce::File& at) { ASSERT_EQ (mkfifo (at.getFullPathName().toRawUTF8(), 0600), 0); }

    // bind creates the socket file at the path. Closing the descriptor leaves that file behind for
    // the kind check.
    void makeSocket (const juce::File& at)
    {
        const int fd = socket (AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE (fd, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = at.getFullPathName().toStdString();
        // Strictly less than the buffer, so the zero-initialised address keeps a terminating zero
        // after the copy.
        ASSERT_LT (path.size(), sizeof (address.sun_path));
        std::copy (path.begin(), path.end(), address.sun_path);
        EXPECT_EQ (bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
        close (fd);
    }

    /** The folder "closed" may be read but not entered; it holds "file" and "sub/file". */
    void makeClosedFolder (const Scratch& s)
    {
        // createDirectory also creates the missing parent "closed".
        ASSERT_TRUE (s["closed/sub"].createDirectory());
        ASSERT_TRUE (s["closed/file"].replaceWithText ("x"));
        ASSERT_TRUE (s["closed/sub/file"].replaceWithText ("x"));
        // 0644 keeps the folder readable but removes the execute bit, so names inside it cannot be
        // looked up or opened.
        ASSERT_EQ (chmod (s["closed"].getFullPathName().toRawUTF8(), 0644), 0);
    }

    // lstat does not follow links, so only a pipe at the path itself counts, not a link to one.
    bool isPipe (const juce::File& f)
    {
        struct stat st {};
        return lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISFIFO (st.st_mode);
    }

    double secondsSince (std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    //==============================================================================
    struct KindCase
    {
        const char* name;
        // The case is skipped when permissions are not enforced, because otherwise the closed
        // folder could still be entered.
        bool needsPermissions;
        std::function<void (Scratch&)> setUp; // makes "path" (or what it names)
        const char* path;
        FileKind kind;
        // The file name expected in closedFolder, or "" when no folder is reported.
        const char* closedFolder;
    };

    class Kinds : public ::testing::TestWithParam<KindCase> {};
}

TEST_P (Kinds, AreToldWithoutOpeningAndOnlyRegularFilesOpen)
{
    const auto& c = GetParam();
    Scratch scratch;
    c.setUp (scratch);
    // An empty path becomes a default juce::File, which must be reported as missing.
    const auto file = juce::String (c.path).isEmpty() ? juce::File() : scratch[c.path];
    // The writer's opened flag is read at the end to tell whether anything opened the file named
    // "pipe".
    const PipeWriter writer (scratch["pipe"]);

    const ScopedFilePermissionsEnforced permissions;
    if (c.needsPermissions && ! permissions.active)
        GTEST_SKIP() << "file permissions cannot be enforced here";

    // Classifies the path without opening it.
    const auto check = tz48files::checkFileKind (file);
    EXPECT_EQ (check.kind, c.kind);
    EXPECT_EQ (check.closedFolder.getFileName(), juce::String (c.closedFolder));

    // Timed because opening a pipe for reading blocks until a writer appears, so a 2-second bound
    // catches an open that waits.
    const auto start = std::chrono::steady_clock::now();
    tz48files::FileKindCheck opened;
    const int fd = tz48files::openRegularFileForReading (file, opened);
    EXPECT_LT (secondsSince (start), 2.0);
    EXPECT_EQ (opened.kind, c.kind);
    // A descriptor is returned only for regular files. Every other kind must come back negative.
    EXPECT_EQ (fd >= 0, c.kind == FileKind::regular);
    if (fd >= 0)
    {
        char byte = 0;
        // Reading one byte shows that the descriptor is the file's content. Every regular file
        // here holds "x".
        EXPECT_EQ (read (fd, &byte, 1), 1);
        close (fd);
    }
    EXPECT_FALSE (writer.opened.load()) << "the pipe was opened";
}

// Fourteen cases, with the name field as the test name. A dangling link counts as missing, a link
// is judged by what it leads to (a device through /dev/null, for example), and even two levels
// down the closed folder reported is "closed" itself.
INSTANTIATE_TEST_SUITE_P (
    FileKind, Kinds,
    ::testing::Values (
        KindCase { "RegularFile", false, [] (Scratch& s) { s["path"].replaceWithText ("x"); }, "path", FileKind::regular, "" },
        KindCase { "LinkToARegularFile", false,
                   [] (Scratch& s)
                   {
                       s["file"].replaceWithText ("x");
                       // A relative link target, resolved in the link's own folder.
                       makeLink ("file", s["path"]);
                   },
                   "path", FileKind::regular, "" },
        KindCase { "EmptyPath", false, [] (Scratch&) {}, "", FileKind::missing, "" },
        KindCase { "Missing", false, [] (Scratch&) {}, "path", FileKind::missing, "" },
        KindCase { "DanglingLink", false, [] (Scratch& s) { makeLink ("nothing", s["path"]); }, "path", FileKind::missing, "" },
        KindCase { "Folder", false, [] (Scratch& s) { s["path"].createDirectory(); }, "path", FileKind::folder, "" },
        KindCase { "LinkToAFolder", false,
                   [] (Scratch& s)
                   {
                       s["folder"].createDirectory();
                       makeLink ("folder", s["path"]);
                   },
                   "path", FileKind::folder, "" },
        KindCase { "Pipe", false, [] (Scratch& s) { makePipe (s["pipe"]); }, "pipe", FileKind::notRegular, "" },
        KindCase { "LinkToAPipe", false,
                   [] (Scratch& s)
                   {
                       makePipe (s["pipe"]);
                       makeLink ("pipe", s["path"]);
                   },
                   "path", FileKind::notRegular, "" },
        KindCase { "LinkToADevice", false, [] (Scratch& s) { makeLink ("/dev/null", s["path"]); }, "path", FileKind::notRegular, "" },
        KindCase { "Socket", false, [] (Scratch& s) { makeSocket (s["path"]); }, "path", FileKind::notRegular, "" },
        KindCase { "FileInAFolderThatMayNotBeEntered", true, makeClosedFolder, "closed/file", FileKind::inClosedFolder, "closed" },
        KindCase { "FileFurtherDown", true, makeClosedFolder, "closed/sub/file", FileKind::inClosedFolder, "closed" },
        KindCase { "LinkIntoAFolderThatMayNotBeEntered", true,
                   [] (Scratch& s)
                   {
                       makeClosedFolder (s);
                       makeLink ("closed/file", s["path"]);
                   },
                   "path", FileKind::inClosedFolder, "closed" }),
    [] (const ::testing::TestParamInfo<KindCase>& info) { return std::string (info.param.name); });

// Mode 0 makes the file unreadable, but it still lstat's as regular, so the kind stays regular
// while the open fails.
TEST (FileKind, RegularFileTheUserMayNotReadIsRegularButDoesNotOpen)
{
    Scratch scratch;
    const auto file = scratch["private"];
    ASSERT_TRUE (file.replaceWithText ("x"));
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0), 0);

    const ScopedFilePermissionsEnforced permissions;
    if (! permissions.active)
        GTEST_SKIP() << "file permissions cannot be enforced here";

    tz48files::FileKindCheck check;
    EXPECT_LT (tz48files::openRegularFileForReading (file, check), 0);
    EXPECT_EQ (check.kind, FileKind::regular);
}

//==============================================================================
namespace
{
    using Operation = std::function<bool (Tz48AudioProcessor&, const juce::File&, juce::String&)>;

    struct StatusCase
    {
        const char* name;
        // A closed-folder case has no pipe, and its writer is built on an empty File.
        bool inClosedFolder; // else the target (or, for the stems, one file of the pack) is a pipe
        const char* target;
        Operation run;
        const char* status;
    };

    // Each adapter fits a processor call to one signature: file in, status out, success returned.
    const Operation loadPreset = [] (Tz48AudioProcessor& p, const juce::File& f, juce::String& s) { return p.loadPresetFile (f, s); };
    const Operation savePreset = [] (Tz48AudioProcessor& p, const juce::File& f, juce::String& s) { return p.savePresetFile (f, s); };
    const Operation bounce = [] (Tz48AudioProcessor& p, const juce::File& f, juce::String& s) { return p.bounceWav (f, s); };
    const Operation exportMidi = [] (Tz48AudioProcessor& p, const juce::File& f, juce::String& s) { return p.exportMidiGroove (f, s); };
    const Operation exportStems = [] (Tz48AudioProcessor& p, const juce::File& f, juce::String& s) { return p.exportStemPack (f, s); };
    const Operation loadLoop = [] (Tz48AudioProcessor& p, const juce::File& f, juce::String& s) { return p.loadLoopFile (f, s); };
    // Pad index 2 is the one that receives the sample.
    const Operation loadPad = [] (Tz48AudioProcessor& p, const juce::File& f, juce::String& s) { return p.loadPadSampleFile (2, f, s); };

    class UserFiles : public ::testing::TestWithParam<StatusCase> {};
}

TEST_P (UserFiles, OnAPipeOrInAFolderThatMayNotBeEnteredSayWhichAndChangeNothing)
{
    const auto& c = GetParam();
    Scratch scratch;
    Tz48AudioProcessor p;
    // Prepared so that the exports can render before they reach the file.
    p.prepareToPlay (44100.0, 512);

    // The stems' pipe is one file of the pack; every other target is the pipe itself.
    const auto target = scratch[c.target];
    // The stem export writes a pack of files into a folder, so its pipe is one named file in the
    // Stems folder, not the folder itself.
    const auto pipe = c.inClosedFolder ? juce::File() : (target.getFileName() == "Stems" ? target.getChildFile ("03_Pad3_Ch3_DarkRC.wav") : target);
    if (c.inClosedFolder)
    {
        // Content is made before the folder is closed, so the listing afterwards can show nothing
        // was added or removed.
        ASSERT_TRUE (scratch["closed/Stems"].createDirectory());
        juce::String saved;
        // The preset is saved into place so that loading has a real file to refuse.
        ASSERT_TRUE (p.savePresetFile (scratch["closed/p.tz48preset"], saved)) << saved;
        ASSERT_TRUE (scratch["closed/l.wav"].replaceWithText ("x"));
        ASSERT_EQ (chmod (scratch["closed"].getFullPathName().toRawUTF8(), 0644), 0);
    }
    else
    {
        ASSERT_TRUE (pipe.getParentDirectory().createDirectory());
        makePipe (pipe);
    }
    const PipeWriter writer (pipe);

    juce::String status, result;
    bool done = false;
    double seconds = 0.0;
    {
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
        // Reopened so that the listing can enter the folder.
        ASSERT_EQ (chmod (scratch["closed"].getFullPathName().toRawUTF8(), 0755), 0);
        // Exactly the three entries set up before: no new folder, temporary file or partial
        // export.
        EXPECT_EQ (folderEntries (scratch["closed"]).joinIntoString (" "), "Stems l.wav p.tz48preset");
        // The stem export must not have written any file into the existing Stems folder.
        EXPECT_EQ (folderEntries (scratch["closed/Stems"]).size(), 0);
    }
    else
    {
        // The target must neither be replaced by a regular file nor be removed.
        EXPECT_TRUE (isPipe (pipe)) << "the pipe stays a pipe";
        // Nothing is written beside the pipe, not even the Stems folder's other files.
        EXPECT_EQ (folderEntries (pipe.getParentDirectory()).joinIntoString (" "), pipe.getFileName()) << "nothing else is left";
    }
}

// Each status string is compared exactly. Pipe messages name the file, while closed-folder
// messages name the folder, even for a preset in a new subfolder of it, which must not be created.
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
