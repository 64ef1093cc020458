// Replacing the user's files: links written through, permission bits kept, read-only files refused,
// temporary names short enough for any name the file system takes, reasons in the failure texts,
// several files replaced together or not at all, and new files without a name until they are in
// place (with a hidden temporary name where the system cannot do that). In a folder all users share,
// another user's file is refused as such, and a refused pack leaves nothing behind.

#include "files/Tz48CreatedFolders.h"
#include "files/Tz48ReplaceTogether.h"
#include "files/Tz48SafeFileWrite.h"

#include "FileSystemTestHelpers.h"
#include "UniqueTempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using namespace tz48test;
using quillmarsh::tz48::files::WriteProblem;

namespace
{
    struct Scratch
    {
        Scratch() : folder (makeUniqueTempFolder ("tz48_safe_write")) {}
        ~Scratch()
        {
            // The folder itself is made searchable first, then each folder below it. Tests leave a
            // folder at 0555 or 01777, and in a folder without write permission its entries cannot
            // be removed, so `deleteRecursively` could stop partway without these steps.
            chmod (folder.getFullPathName().toRawUTF8(), 0755);
            for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findDirectories))
                chmod (entry.getFile().getFullPathName().toRawUTF8(), 0755);
            folder.deleteRecursively();
        }
        juce::File operator[] (const juce::String& name) const { return folder.getChildFile (name); }
        juce::File folder;
    };

    // `stat` follows links, so for a link this gives the bits of the file at its end. The 07777
    // mask keeps the permission, setuid, setgid and sticky bits and drops the file type. Answers 0
    // when `stat` fails.
    mode_t modeOf (const juce::File& f)
    {
        struct stat st {};
        return stat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    // `lstat` looks at the entry itself, so a link counts as a link even when it dangles or is one
    // of a loop.
    bool isLink (const juce::File& f)
    {
        struct stat st {};
        return lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISLNK (st.st_mode);
    }

    // `to` is stored as given, so a relative name resolves against the link's own folder, not the
    // working folder. Being an ASSERT in a void helper, a failure ends only this helper.
    void makeLink (const char* to, const juce::File& at) { ASSERT_EQ (symlink (to, at.getFullPathName().toRawUTF8()), 0); }

    // The explicit `chmod` after writing makes the mode exactly `mode`, whatever the process umask
    // gave the new file.
    void writeWithMode (const juce::File& f, const char* text, mode_t mode)
    {
        ASSERT_TRUE (f.replaceWithText (text));
        ASSERT_EQ (chmod (f.getFullPathName().toRawUTF8(), mode), 0);
    }

    const juce::String newContent { "new content" };

    // Passes the bytes without a terminating null, so "new content" is written as 11 bytes. The
    // failure is filled in so callers can check both the problem and its reason text.
    bool write (const juce::File& target, quillmarsh::tz48::files::WriteFailure& failure)
    {
        const auto text = newContent.toStdString();
        return quillmarsh::tz48::files::replaceFileContent (target, text.data(), text.size(), &failure);
    }

    //==============================================================================
    struct TargetCase
    {
        // Also serves as the test's suffix, and a name containing "Link" makes the test check that
        // "target" is still a link afterwards.
        const char* name;
        bool needsPermissions;               // only meaningful where file permissions bind the test
        std::function<void (Scratch&)> setUp; // makes "target" (and what it points to)
        // The expected result of the write. `problem` is the expected `failure.problem`, and
        // `reason` is the expected `failure.reason()`, empty when the write succeeds.
        bool written;
        WriteProblem problem;
        const char* fileWithContent;         // the file that must hold the new content, or keep "old"
        mode_t modeAfter;                    // of that file; 0: not checked
        const char* reason;
    };

    class TargetKinds : public ::testing::TestWithParam<TargetCase> {};
}

// Each case builds its files under "target" first. The entries are then recorded, so any entry the
// write adds or leaves behind shows up in the final comparison.
TEST_P (TargetKinds, WrittenOrRefusedWithTheReasonAndNothingElseChanged)
{
    const auto& c = GetParam();
    Scratch scratch;
    c.setUp (scratch);
    const auto before = folderEntries (scratch.folder);

    const ScopedFilePermissionsEnforced permissions;
    // The skip comes only after setup, and only for cases whose refusal depends on permission bits
    // being honoured, such as a read-only file or folder.
    if (c.needsPermissions && ! permissions.active)
        GTEST_SKIP() << "file permissions cannot be enforced here";

    quillmarsh::tz48::files::WriteFailure failure;
    const bool written = write (scratch["target"], failure);
    EXPECT_EQ (written, c.written);
    EXPECT_EQ (failure.problem, c.problem);
    EXPECT_EQ (failure.reason(), juce::String (c.reason));

    // `c.fileWithContent` may name a path in a subfolder, such as "real/file", and is resolved
    // below the scratch folder like any name.
    const auto file = scratch[c.fileWithContent];
    // A refused write must leave the file still reading "old". A written one must read exactly
    // `newContent`, even where it was reached through one or more links.
    EXPECT_EQ (file.loadFileAsString(), c.written ? newContent : juce::String ("old"));
    if (c.modeAfter != 0)
    {
        EXPECT_EQ (modeOf (file), c.modeAfter) << std::oct << modeOf (file);
    }
    if (juce::String (c.name).contains ("Link"))
    {
        EXPECT_TRUE (isLink (scratch["target"])) << "the link stays a link";
    }

    // No temporary file stays; a new file is the only new entry.
    auto after = folderEntries (scratch.folder);
    // The file that holds the content is taken out of both lists. A newly created file is thus not
    // counted as extra, while a leftover temporary or any other new entry still makes the lists
    // differ.
    after.removeString (c.fileWithContent);
    auto expected = before;
    expected.removeString (c.fileWithContent);
    EXPECT_EQ (after.joinIntoString (" "), expected.joinIntoString (" "));
}

INSTANTIATE_TEST_SUITE_P (
    SafeFileWrite, TargetKinds,
    ::testing::Values (
        TargetCase { "NewFile", false, [] (Scratch&) {}, true, WriteProblem::none, "target", 0, "" },
        TargetCase { "Private0600KeepsItsBits", false, [] (Scratch& s) { writeWithMode (s["target"], "old", 0600); },
                     true, WriteProblem::none, "target", 0600, "" },
        TargetCase { "GroupReadable0640KeepsItsBits", false, [] (Scratch& s) { writeWithMode (s["target"], "old", 0640); },
                     true, WriteProblem::none, "target", 0640, "" },
        TargetCase { "RelativeLinkUpdatesTheFileItPointsTo", false,
                     [] (Scratch& s)
                     {
                         // The link's target is relative ("real/file"), so the write must resolve
                         // it from the link's folder. The mode 0600 must survive the replacement.
                         s["real"].createDirectory();
                         writeWithMode (s["real"].getChildFile ("file"), "old", 0600);
                         makeLink ("real/file", s["target"]);
                     },
                     true, WriteProblem::none, "real/file", 0600, "" },
        TargetCase { "LinkToALinkIsFollowedToTheEnd", false,
                     [] (Scratch& s)
                     {
                         writeWithMode (s["file"], "old", 0644);
                         // The middle link holds an absolute path and the outer one a relative
                         // name, so the chain mixes both kinds. The content must end in "file"
                         // with its 0644 kept.
                         makeLink (s["file"].getFullPathName().toRawUTF8(), s["middle"]);
                         makeLink ("middle", s["target"]);
                     },
                     true, WriteProblem::none, "file", 0644, "" },
        TargetCase { "DanglingLinkCreatesTheFileItNames", false, [] (Scratch& s) { makeLink ("made", s["target"]); },
                     true, WriteProblem::none, "made", 0, "" },
        TargetCase { "ReadOnlyFileIsRefused", true, [] (Scratch& s) { writeWithMode (s["target"], "old", 0444); },
                     false, WriteProblem::readOnlyFile, "target", 0444, "target is read-only" },
        TargetCase { "LinkToAReadOnlyFileIsRefused", true,
                     [] (Scratch& s)
                     {
                         writeWithMode (s["file"], "old", 0444);
                         makeLink ("file", s["target"]);
                     },
                     false, WriteProblem::readOnlyFile, "file", 0444, "file is read-only" },
        TargetCase { "FileInAReadOnlyFolderIsRefused", true,
                     [] (Scratch& s)
                     {
                         // The folder is made read-only only after its file and the link exist.
                         // The refusal comes from the folder, and the reason names the folder, not
                         // the file.
                         s["ro"].createDirectory();
                         writeWithMode (s["ro"].getChildFile ("file"), "old", 0644);
                         makeLink ("ro/file", s["target"]);
                         chmod (s["ro"].getFullPathName().toRawUTF8(), 0555);
                     },
                     false, WriteProblem::readOnlyFolder, "ro/file", 0644, "the folder ro is read-only" },
        TargetCase { "FolderIsRefused", false,
                     [] (Scratch& s)
                     {
                         // The link resolves to a folder. The file inside it is checked to still
                         // read "old", showing the folder was not touched.
                         s["real"].createDirectory();
                         writeWithMode (s["real"].getChildFile ("old"), "old", 0644);
                         makeLink ("real", s["target"]);
                     },
                     false, WriteProblem::isFolder, "real/old", 0, "real is a folder" },
        TargetCase { "LoopOfLinksIsRefusedAndNamed", false,
                     [] (Scratch& s)
                     {
                         // "target" and "loop" point at each other. "old" is a bystander file
                         // whose unchanged content shows nothing else was written.
                         writeWithMode (s["old"], "old", 0644);
                         makeLink ("loop", s["target"]);
                         makeLink ("target", s["loop"]);
                     },
                     false, WriteProblem::linkLoop, "old", 0, "target is a loop of links" }),
    [] (const ::testing::TestParamInfo<TargetCase>& info) { return std::string (info.param.name); });

//==============================================================================
TEST (SafeFileWrite, EveryNameTheFileSystemTakesWorksAndLongerOnesSayWhy)
{
    Scratch scratch;
    for (const int length : { 200, 243, 244, 250, 254, 255 })
    {
        // ".tz48preset" is 11 bytes, so the name is exactly `length` bytes. For example, 255 gives
        // 244 n's plus 11, the longest name many Linux file systems accept.
        const auto target = scratch[juce::String::repeatedString ("n", length - 11) + ".tz48preset"];
        ASSERT_EQ (target.getFileName().getNumBytesAsUTF8(), (size_t) length);
        ASSERT_TRUE (target.appendText ("old")); // written in place: the framework's replacement would need a longer name

        // Written twice, so that a replacement of an existing file of that name is tried as well.
        for (int round = 0; round < 2; ++round)
        {
            quillmarsh::tz48::files::WriteFailure failure;
            EXPECT_TRUE (write (target, failure)) << length << " bytes: " << failure.reason();
            EXPECT_EQ (target.loadFileAsString(), newContent);
        }
    }

    quillmarsh::tz48::files::WriteFailure failure;
    // 256 bytes is one past that limit, so the write must fail with `nameTooLong` rather than with
    // a generic problem.
    EXPECT_FALSE (write (scratch[juce::String::repeatedString ("n", 256)], failure));
    EXPECT_EQ (failure.problem, WriteProblem::nameTooLong);
    // A text that ends with a full stop gets the reason as a new sentence, capitalised and closed
    // with its own full stop.
    EXPECT_EQ (quillmarsh::tz48::files::withReason ("Could not write preset file.", failure.reason()),
               "Could not write preset file. The file name is too long.");
}

TEST (SafeFileWrite, ReasonsJoinTheTextsAsSentencesOrAfterAColon)
{
    struct Case
    {
        const char* text;
        const char* reason;
        const char* expected;
    };
    // Traced cases: "Could not write MIDI file." plus "g.mid is read-only" gives a second
    // sentence. A text without a final full stop gets ": reason." instead. An empty reason leaves
    // the text unchanged.
    for (const auto& c : { Case { "Could not write preset file.", "the disk is full", "Could not write preset file. The disk is full." },
                           Case { "Could not write MIDI file.", "g.mid is read-only", "Could not write MIDI file. g.mid is read-only." },
                           Case { "Failed writing stem 02_Pad2_Ch2_SSM2044.wav", "the disk is full",
                                  "Failed writing stem 02_Pad2_Ch2_SSM2044.wav: the disk is full." },
                           Case { "Could not write preset file.", "", "Could not write preset file." } })
        EXPECT_EQ (quillmarsh::tz48::files::withReason (c.text, c.reason), juce::String (c.expected));
}

TEST (SafeFileWrite, MissingFoldersAreMadeAndRemovedAgainUnlessKept)
{
    Scratch scratch;
    {
        // None of a, b or c exists beforehand, so all three are created. Leaving the scope without
        // `keep()` removes every one, a included.
        const quillmarsh::tz48::files::CreatedFolders folders (scratch["a"].getChildFile ("b").getChildFile ("c"));
        EXPECT_TRUE (folders.ok());
        EXPECT_TRUE (scratch["a"].getChildFile ("b").getChildFile ("c").isDirectory());
    }
    EXPECT_FALSE (scratch["a"].exists()) << "every folder it made goes again";

    {
        // `keep()` makes the folders outlive the object. Here only b is new, since a survived
        // nowhere and is made again with it.
        quillmarsh::tz48::files::CreatedFolders folders (scratch["a"].getChildFile ("b"));
        folders.keep();
    }
    EXPECT_TRUE (scratch["a"].getChildFile ("b").isDirectory());

    ASSERT_TRUE (scratch["file"].replaceWithText ("x"));
    // A regular file in the path cannot hold a subfolder, so construction fails. The reason names
    // that file.
    const quillmarsh::tz48::files::CreatedFolders blocked (scratch["file"].getChildFile ("sub"));
    EXPECT_FALSE (blocked.ok());
    EXPECT_EQ (blocked.getFailure().reason(), "file is not a folder");
}

TEST (SafeFileWrite, FilesReplacedTogetherAreRestoredWhenOneMoveFails)
{
    Scratch scratch;
    for (const char* name : { "a", "b" })
        ASSERT_TRUE (scratch[name].replaceWithText (juce::String ("old ") + name));

    std::vector<std::unique_ptr<quillmarsh::tz48::files::FileReplacement>> files;
    std::vector<quillmarsh::tz48::files::FileReplacement*> pack;
    for (const char* name : { "a", "b", "c" })
    {
        files.push_back (std::make_unique<quillmarsh::tz48::files::FileReplacement> (scratch[name]));
        {
            // The stream is closed at the end of this block, before `finish` is called. 5 is the
            // byte length of "new a", as `writeFinished` computes with `strlen (name) + 4`.
            const auto out = files.back()->createStream();
            ASSERT_TRUE (out->writeText (juce::String ("new ") + name, false, false, nullptr));
        }
        ASSERT_TRUE (files.back()->finish (5));
        pack.push_back (files.back().get());
    }

    // A folder (with content) takes the third name after its file was written: its move fails
    // when the first two have already moved.
    ASSERT_TRUE (scratch["c"].createDirectory());
    ASSERT_TRUE (scratch["c"].getChildFile ("inside").replaceWithText ("x"));

    int failedIndex = -1;
    EXPECT_FALSE (quillmarsh::tz48::files::replaceTogether (pack, failedIndex));
    // The index names the replacement whose move failed, here the third, c.
    EXPECT_EQ (failedIndex, 2);
    EXPECT_EQ (scratch["a"].loadFileAsString(), "old a");
    EXPECT_EQ (scratch["b"].loadFileAsString(), "old b");
    // Destroying the replacements removes whatever temporary or kept copy each still holds, so
    // only a, b and the obstacle folder c remain.
    files.clear();
    EXPECT_EQ (folderEntries (scratch.folder).joinIntoString (" "), "a b c") << "no temporary or kept file stays";

    // Without the obstacle the three replace their targets together.
    scratch["c"].deleteRecursively();
    for (const char* name : { "a", "b", "c" })
    {
        files.push_back (std::make_unique<quillmarsh::tz48::files::FileReplacement> (scratch[name]));
        {
            const auto out = files.back()->createStream();
            ASSERT_TRUE (out->writeText (juce::String ("new ") + name, false, false, nullptr));
        }
        ASSERT_TRUE (files.back()->finish (5));
    }
    pack.clear();
    for (auto& f : files)
        pack.push_back (f.get());
    EXPECT_TRUE (quillmarsh::tz48::files::replaceTogether (pack, failedIndex));
    for (const char* name : { "a", "b", "c" })
        EXPECT_EQ (scratch[name].loadFileAsString(), juce::String ("new ") + name);
    files.clear();
    EXPECT_EQ (folderEntries (scratch.folder).joinIntoString (" "), "a b c");
}

//==============================================================================
namespace
{
    /** Writes "new <name>" into a replacement of each file and finishes it; `visibleWhileWriting`
        gets the folder's entries while the files are written but not in place. */
    std::vector<std::unique_ptr<quillmarsh::tz48::files::FileReplacement>> writeFinished (const Scratch& scratch, const std::vector<const char*>& names,
                                                                            juce::StringArray& visibleWhileWriting)
    {
        std::vector<std::unique_ptr<quillmarsh::tz48::files::FileReplacement>> files;
        for (const char* name : names)
        {
            files.push_back (std::make_unique<quillmarsh::tz48::files::FileReplacement> (scratch[name]));
            {
                const auto out = files.back()->createStream();
                EXPECT_TRUE (out->writeText (juce::String ("new ") + name, false, false, nullptr));
            }
            // `finish` receives the number of bytes written, "new " (4 bytes) plus the name.
            EXPECT_TRUE (files.back()->finish ((juce::int64) std::strlen (name) + 4));
        }
        // The entries are taken after every replacement is finished but before any is moved into
        // place, so they show what a user would see during a save.
        visibleWhileWriting = folderEntries (scratch.folder);
        return files;
    }

    /** The folder's entries seen while files were written but not yet in place: the temporary
        files among them, and the rest. */
    struct Seen
    {
        int temporaries = 0;
        juce::String others;
    };

    Seen sortOut (const juce::StringArray& entries)
    {
        Seen seen;
        juce::StringArray others;
        for (const auto& name : entries)
            if (name.matchesWildcard (".tz48-????????.tmp", false))
                ++seen.temporaries;
            else
                others.add (name);
        seen.others = others.joinIntoString (" ");
        return seen;
    }

    /** Saves one new file and one over a previous file, then a pair of new files together; returns
        what the folder showed while each group was written but not yet in place. */
    std::pair<Seen, Seen> saveAndWatch (const Scratch& scratch)
    {
        EXPECT_TRUE (scratch["old"].replaceWithText ("old"));
        juce::StringArray seen, seenForPair;

        // a is new and "old" already exists, so this group covers both a created file and a
        // replaced one. While they are written only "old" should be visible besides temporaries.
        auto files = writeFinished (scratch, { "a", "old" }, seen);
        for (auto& f : files)
            EXPECT_TRUE (f->replaceTarget());
        files.clear();

        auto pair = writeFinished (scratch, { "b", "c" }, seenForPair);
        int failedIndex = -1;
        // The second pair is moved in as one unit. Its snapshot was taken with a and "old" already
        // in place, so "a old" is what the pair tests expect.
        EXPECT_TRUE (quillmarsh::tz48::files::replaceTogether ({ pair[0].get(), pair[1].get() }, failedIndex));
        pair.clear();

        for (const char* name : { "a", "old", "b", "c" })
            EXPECT_EQ (scratch[name].loadFileAsString(), juce::String ("new ") + name);
        EXPECT_EQ (folderEntries (scratch.folder).joinIntoString (" "), "a b c old") << "no temporary file stays";
        return { sortOut (seen), sortOut (seenForPair) };
    }
}

TEST (SafeFileWrite, NewFilesHaveNoNameUntilTheyAreInPlace)
{
    Scratch scratch;
    if (! makesUnnamedFiles (scratch.folder))
        GTEST_SKIP() << "the file system here keeps temporary files by name";
    // With unnamed temporaries no entry for either group shows up while writing, so the count is 0
    // for both.
    const auto [single, pair] = saveAndWatch (scratch);
    EXPECT_EQ (single.temporaries, 0);
    EXPECT_EQ (single.others, "old");
    EXPECT_EQ (pair.temporaries, 0);
    EXPECT_EQ (pair.others, "a old");
}

TEST (SafeFileWrite, WhereFilesCannotBeUnnamedAHiddenTemporaryNameIsUsedAndRemoved)
{
    Scratch scratch;
    const ScopedProcHidden hidden;
    if (! hidden.active)
        GTEST_SKIP() << "no mount namespace of our own here";

    const auto [single, pair] = saveAndWatch (scratch);
    // Two files per group each hold one hidden temporary name, so the snapshot counts 2, and all
    // of them are gone by the end.
    EXPECT_EQ (single.temporaries, 2);
    EXPECT_EQ (single.others, "old");
    EXPECT_EQ (pair.temporaries, 2);
    EXPECT_EQ (pair.others, "a old");
}

//==============================================================================
namespace
{
    /** A folder all users share, as /tmp: root's, world-writable, with the sticky bit. */
    juce::File sharedFolder (const Scratch& scratch)
    {
        // The scratch folder is made searchable for everyone so that another user can reach
        // "shared".
        EXPECT_EQ (chmod (scratch.folder.getFullPathName().toRawUTF8(), 0755), 0);
        const auto shared = scratch["shared"];
        EXPECT_TRUE (shared.createDirectory());
        // 01777 is writable by all, with the sticky bit. In such a folder only the owner of an
        // entry, the folder's owner or root may rename or remove it, so another user's file cannot
        // be replaced by a move.
        EXPECT_EQ (chmod (shared.getFullPathName().toRawUTF8(), 01777), 0);
        return shared;
    }

    const char* const rootOnly = "only root can act as another user; root itself may replace anyone's file";
}

TEST (SafeFileWrite, AnotherUsersFileInASharedFolderIsRefusedAsSuchBeforeAnythingIsWritten)
{
    Scratch scratch;
    const auto shared = sharedFolder (scratch);
    const auto theirs = shared.getChildFile ("theirs.tz48preset");
    // The file itself is writable by anyone, so the refusal must come from ownership in the sticky
    // folder, not from the file's permission bits.
    writeWithMode (theirs, "old", 0666); // root's, and anyone may write into it
    const auto before = folderEntries (shared);

    quillmarsh::tz48::files::WriteFailure failure;
    bool written = true;
    {
        const ScopedActingAsOtherUser other;
        if (! other.active)
            GTEST_SKIP() << rootOnly;
        // The write runs as the other user only within this block, and the checks after it run as
        // root again.
        written = write (theirs, failure);
    }
    EXPECT_FALSE (written);
    EXPECT_EQ (failure.problem, WriteProblem::otherUsersFile);
    EXPECT_EQ (quillmarsh::tz48::files::withReason ("Could not write preset file.", failure.reason()),
               "Could not write preset file. theirs.tz48preset belongs to another user.");
    EXPECT_EQ (theirs.loadFileAsString(), "old");
    // The refusal comes before any temporary is made, so the shared folder's entries are exactly
    // what they were.
    EXPECT_EQ (folderEntries (shared), before) << "nothing is left behind";
}

TEST (SafeFileWrite, APackWithAnotherUsersFileInASharedFolderIsRefusedAndLeavesNothingBehind)
{
    Scratch scratch;
    const auto shared = sharedFolder (scratch);
    std::vector<std::unique_ptr<quillmarsh::tz48::files::FileReplacement>> files;
    std::vector<quillmarsh::tz48::files::FileReplacement*> pack;
    {
        const ScopedActingAsOtherUser other;
        if (! other.active)
            GTEST_SKIP() << rootOnly;
        // The files and their replacements are made as the other user, who thus owns every
        // previous file and every temporary in the pack.
        for (const char* name : { "a", "b", "c" })
        {
            writeWithMode (shared.getChildFile (name), (juce::String ("old ") + name).toRawUTF8(), 0666);
            files.push_back (std::make_unique<quillmarsh::tz48::files::FileReplacement> (shared.getChildFile (name)));
            {
                const auto out = files.back()->createStream();
                ASSERT_TRUE (out->writeText (juce::String ("new ") + name, false, false, nullptr));
            }
            ASSERT_TRUE (files.back()->finish (5));
            pack.push_back (files.back().get());
        }
    }

    // While the new files wait, the last previous file passes to root: a second name of it could
    // never be removed again by the user who writes the pack.
    ASSERT_EQ (chown (shared.getChildFile ("c").getFullPathName().toRawUTF8(), 0, 0), 0);
    {
        const ScopedActingAsOtherUser other;
        int failedIndex = -1;
        // The refusal of c comes after a and b may already have moved. The old content of all
        // three is checked afterwards, so any earlier move must be undone.
        EXPECT_FALSE (quillmarsh::tz48::files::replaceTogether (pack, failedIndex));
        EXPECT_EQ (failedIndex, 2);
        EXPECT_EQ (pack[2]->getFailure().reason(), "c belongs to another user");
        // The replacements are destroyed while still acting as the user who made them, since in
        // the sticky folder only that user may remove their temporaries.
        files.clear();
    }
    for (const char* name : { "a", "b", "c" })
        EXPECT_EQ (shared.getChildFile (name).loadFileAsString(), juce::String ("old ") + name);
    EXPECT_EQ (folderEntries (shared).joinIntoString (" "), "a b c") << "no temporary file or second name stays";
}
