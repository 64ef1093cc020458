// What a path names before it is opened: regular files (and links to them) are opened, pipes,
// devices and sockets never are, and a folder that may not be entered, a loop of links, a name too
// long and a disk that fails while the name is looked up are each told apart from a missing file.

#include "files/Tz48FileKind.h"

#include "FileKindScratch.h"
#include "FileSystemTestHelpers.h"
#include "ScriptedFileSystem.h"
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
using quillmarsh::tz48::files::FileKind;

namespace
{
    //==============================================================================
    struct KindCase
    {
        // Becomes the instance's test name through the generator passed to
        // INSTANTIATE_TEST_SUITE_P, so each must be unique and a valid identifier.
        const char* name;
        // Set for cases that differ from a plain file only when permissions bind; under root they
        // are skipped where ScopedFilePermissionsEnforced cannot drop the capabilities that read
        // any file.
        bool needsPermissions;
        std::function<void (Scratch&)> setUp; // makes "path" (or what it names)
        // Relative to the scratch folder; an empty path gives a default juce::File with no path at
        // all, not the scratch folder.
        const char* path;
        FileKind kind;
        // File name of the folder expected to be reported as not enterable; empty where there is
        // none, which matches getFileName of a default File.
        const char* closedFolder;
    };

    class Kinds : public ::testing::TestWithParam<KindCase> {};
}

// Each case checks both entry points on the same path: checkFileKind, which only looks, and
// openRegularFileForReading, which reports through its out parameter the kind it found; the test
// expects both to give the case's kind.
TEST_P (Kinds, AreToldWithoutOpeningAndOnlyRegularFilesOpen)
{
    const auto& c = GetParam();
    Scratch scratch;
    c.setUp (scratch);
    const auto file = juce::String (c.path).isEmpty() ? juce::File() : scratch[c.path];
    // The writer thread opens the write end of "pipe" whenever something reads it, so a read-open
    // of the pipe cannot hang the test; its `opened` flag, checked at the end, shows whether
    // anything opened it. In cases without a pipe its opens just fail.
    const PipeWriter writer (scratch["pipe"]);

    // Declared after the scratch folder so it ends first: the folder's clean-up, which restores
    // "closed" to 0755 and deletes everything, then runs with root's capabilities back. Set-up
    // also ran before it, with those capabilities intact.
    const ScopedFilePermissionsEnforced permissions;
    if (c.needsPermissions && ! permissions.active)
        GTEST_SKIP() << "file permissions cannot be enforced here";

    const auto check = quillmarsh::tz48::files::checkFileKind (file);
    EXPECT_EQ (check.kind, c.kind);
    EXPECT_EQ (check.closedFolder.getFileName(), juce::String (c.closedFolder));

    // A two-second limit catches an open that blocks, as a read-only open of a pipe waits for a
    // writer.
    const auto start = std::chrono::steady_clock::now();
    quillmarsh::tz48::files::FileKindCheck opened;
    const int fd = quillmarsh::tz48::files::openRegularFileForReading (file, opened);
    EXPECT_LT (secondsSince (start), 2.0);
    EXPECT_EQ (opened.kind, c.kind);
    // Only regular files yield a descriptor; the byte written by set-up must then be readable
    // through it.
    EXPECT_EQ (fd >= 0, c.kind == FileKind::regular);
    if (fd >= 0)
    {
        char byte = 0;
        EXPECT_EQ (read (fd, &byte, 1), 1);
        close (fd);
    }
    EXPECT_FALSE (writer.opened.load()) << "the pipe was opened";
}

INSTANTIATE_TEST_SUITE_P (
    FileKind, Kinds,
    ::testing::Values (
        KindCase { "RegularFile", false, [] (Scratch& s) { s["path"].replaceWithText ("x"); }, "path", FileKind::regular, "" },
        KindCase { "LinkToARegularFile", false,
                   [] (Scratch& s)
                   {
                       s["file"].replaceWithText ("x");
                       // A relative link target resolves against the link's own folder, so "file"
                       // names the sibling made just above.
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
                       // The pipe is made at the name the PipeWriter watches, so an open of it
                       // through the link would be noticed.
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
                       // The link sits outside the closed folder, yet the folder it leads into is
                       // the one expected to be named.
                       makeLink ("closed/file", s["path"]);
                   },
                   "path", FileKind::inClosedFolder, "closed" }),
    [] (const ::testing::TestParamInfo<KindCase>& info) { return std::string (info.param.name); });

TEST (FileKind, RegularFileTheUserMayNotReadIsRegularButDoesNotOpen)
{
    Scratch scratch;
    const auto file = scratch["private"];
    ASSERT_TRUE (file.replaceWithText ("x"));
    // Mode 0 denies every user; root would still read the file, hence the permissions scope below.
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0), 0);

    const ScopedFilePermissionsEnforced permissions;
    if (! permissions.active)
        GTEST_SKIP() << "file permissions cannot be enforced here";

    quillmarsh::tz48::files::FileKindCheck check;
    // The open fails while the kind stays regular, so a refusal by permissions is not reported as
    // a different kind of file.
    EXPECT_LT (quillmarsh::tz48::files::openRegularFileForReading (file, check), 0);
    EXPECT_EQ (check.kind, FileKind::regular);
}

//==============================================================================
namespace
{
    struct UnreachableCase
    {
        const char* name;
        std::function<void (Scratch&)> setUp;
        // A std::string so that the generated path of several thousand characters can be held.
        std::string path;
        FileKind kind;
        const char* reason;
    };

    class Unreachable : public ::testing::TestWithParam<UnreachableCase> {};
}

TEST_P (Unreachable, PathsThatCannotBeFollowedSayWhyAndAreNotTakenForMissingFiles)
{
    const auto& c = GetParam();
    Scratch scratch;
    c.setUp (scratch);
    const auto file = scratch[c.path];

    const auto check = quillmarsh::tz48::files::checkFileKind (file);
    EXPECT_EQ (check.kind, c.kind);
    // The reason names the link or folder that loops, not always the requested path, as the folder
    // case shows.
    EXPECT_EQ (quillmarsh::tz48::files::notOpenedReason (file, check), juce::String (c.reason).replace ("<300 n>", juce::String::repeatedString ("n", 300)));

    quillmarsh::tz48::files::FileKindCheck opened;
    // Even a failed open fills in the kind, which must agree with checkFileKind's.
    EXPECT_LT (quillmarsh::tz48::files::openRegularFileForReading (file, opened), 0);
    EXPECT_EQ (opened.kind, c.kind);
}

// The long-name cases need no set-up: a 300-character component exceeds the usual 255-byte name
// limit, and 2100 repeats of "n/" make a 4200-character path, past Linux's 4096-byte path limit;
// both must read as unreadable, not missing.
INSTANTIATE_TEST_SUITE_P (
    FileKind, Unreachable,
    ::testing::Values (
        UnreachableCase { "LinkToItself", [] (Scratch& s) { makeLink ("path", s["path"]); }, "path", FileKind::linkLoop, "path is a loop of links" },
        UnreachableCase { "TwoLinksToEachOther",
                          [] (Scratch& s)
                          {
                              // Each link names the other, so following a.tz48preset comes back to
                              // it after two steps.
                              makeLink ("b.tz48preset", s["a.tz48preset"]);
                              makeLink ("a.tz48preset", s["b.tz48preset"]);
                          },
                          "a.tz48preset", FileKind::linkLoop, "a.tz48preset is a loop of links" },
        UnreachableCase { "FolderOnTheWayIsALoop", [] (Scratch& s) { makeLink ("folder", s["folder"]); }, "folder/p.tz48preset",
                          FileKind::linkLoop, "folder is a loop of links" },
        UnreachableCase { "NameTooLong", [] (Scratch&) {}, std::string (300, 'n'), FileKind::unreadable, "the file name is too long" },
        UnreachableCase { "PathTooLong", [] (Scratch&) {}, juce::String::repeatedString ("n/", 2100).toStdString(), FileKind::unreadable,
                          "the file name is too long" }),
    [] (const ::testing::TestParamInfo<UnreachableCase>& info) { return std::string (info.param.name); });

TEST (FileKind, ADiskThatFailsWhileTheNameIsLookedUpIsNotAMissingFile)
{
    Scratch scratch;
    ASSERT_TRUE (scratch["disk"].createDirectory());
    // The scripted file system answers a lookup of p.tz48preset with EIO, the error a failing disk
    // gives.
    ScriptedFileSystem::Entry failing;
    failing.name = "p.tz48preset";
    failing.lookupError = EIO;
    const ScriptedFileSystem disk (scratch["disk"], { failing });
    if (! disk.mounted)
        GTEST_SKIP() << "a file system of the test's own cannot be mounted here (needs root and /dev/fuse)";

    const auto file = scratch["disk/p.tz48preset"];
    const auto check = quillmarsh::tz48::files::checkFileKind (file);
    EXPECT_EQ (check.kind, FileKind::unreadable);
    EXPECT_EQ (quillmarsh::tz48::files::notOpenedReason (file, check), "the disk could not be read");
    // A name the scripted disk does not list still reads as missing, so the unreadable verdict
    // comes from the lookup error and not from the mount itself.
    EXPECT_EQ (quillmarsh::tz48::files::checkFileKind (scratch["disk/other"]).kind, FileKind::missing);
}
