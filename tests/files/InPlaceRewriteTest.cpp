// Rewriting a file in place, for a file that cannot be replaced: the content becomes the new one
// whatever the two lengths, the file stays the same file with its mode and the links to it, nothing
// is created, anything but an existing regular file is refused at once, and a disk too full for the
// new content leaves the old content whole, also where the file system cannot reserve space.

#include "files/Tz48InPlaceRewrite.h"

#include "FileSystemTestHelpers.h"
#include "RefusedFallocate.h"
#include "UniqueTempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tz48test;
using quillmarsh::tz48::files::WriteFailure;
using quillmarsh::tz48::files::WriteProblem;

namespace
{
    struct Scratch
    {
        Scratch() : folder (makeUniqueTempFolder ("tz48_in_place")) {}
        ~Scratch() { folder.deleteRecursively(); }
        juce::File operator[] (const char* name) const { return folder.getChildFile (name); }
        juce::File folder;
    };

    std::string textOf (size_t bytes, char first)
    {
        std::string text (bytes, ' ');
        for (size_t i = 0; i < bytes; ++i)
            text[i] = (char) (first + (char) (i % 23));
        return text;
    }

    std::string contentOf (const juce::File& f)
    {
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        return block.toString().toStdString();
    }

    bool rewrite (const juce::File& f, const std::string& text, WriteFailure* failure = nullptr)
    {
        return quillmarsh::tz48::files::rewriteFileInPlace (f, text.data(), text.size(), failure);
    }

    struct stat statOf (const juce::File& f)
    {
        struct stat st {};
        EXPECT_EQ (lstat (f.getFullPathName().toRawUTF8(), &st), 0) << f.getFullPathName();
        return st;
    }

    struct LengthCase
    {
        const char* name;
        size_t oldBytes, newBytes;
    };

    class RewriteInPlace : public ::testing::TestWithParam<LengthCase> {};
}

TEST_P (RewriteInPlace, TheSameFileHoldsTheNewContent)
{
    Scratch scratch;
    const auto file = scratch["kept"];
    ASSERT_TRUE (file.replaceWithText (textOf (GetParam().oldBytes, 'a')));
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0640), 0);
    ASSERT_EQ (symlink ("kept", scratch["link"].getFullPathName().toRawUTF8()), 0);
    const auto before = statOf (file);

    const auto text = textOf (GetParam().newBytes, 'A');
    ASSERT_TRUE (rewrite (scratch["link"], text));

    EXPECT_EQ (contentOf (file), text);
    const auto after = statOf (file);
    EXPECT_EQ (after.st_ino, before.st_ino) << "the same file";
    EXPECT_EQ (after.st_mode & 07777, 0640u);
    EXPECT_TRUE (S_ISLNK (statOf (scratch["link"]).st_mode)) << "the link stays";
    EXPECT_EQ (folderEntries (scratch.folder).joinIntoString (" "), "kept link");
}

INSTANTIATE_TEST_SUITE_P (Files, RewriteInPlace,
                          ::testing::Values (LengthCase { "Shorter", 5000, 100 },
                                             LengthCase { "Longer", 100, 70000 },
                                             LengthCase { "SameLength", 4096, 4096 },
                                             LengthCase { "Empty", 100, 0 }),
                          [] (const ::testing::TestParamInfo<LengthCase>& info) { return std::string (info.param.name); });

TEST (RewriteInPlaceRefuses, WhatIsNotAnExistingRegularFile)
{
    Scratch scratch;
    ASSERT_TRUE (scratch["folder"].createDirectory());
    ASSERT_EQ (mkfifo (scratch["pipe"].getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (symlink ("nowhere", scratch["dangling"].getFullPathName().toRawUTF8()), 0);
    const auto entries = folderEntries (scratch.folder);

    // A pipe with no reader is refused at once rather than waited on.
    const std::pair<const char*, WriteProblem> cases[] = {
        { "missing", WriteProblem::unknown },
        { "folder", WriteProblem::isFolder },
        { "pipe", WriteProblem::notRegularFile },
        { "dangling", WriteProblem::unknown },
    };
    for (const auto& [name, problem] : cases)
    {
        WriteFailure failure;
        EXPECT_FALSE (rewrite (scratch[name], "text", &failure)) << name;
        EXPECT_EQ (failure.problem, problem) << name;
        EXPECT_EQ (failure.where, scratch[name]) << name;
    }

    EXPECT_EQ (folderEntries (scratch.folder), entries) << "nothing is created";
}

namespace
{
    /** A scratch folder with a small tmpfs of its own mounted on its folder "disk". */
    struct SmallDiskScratch
    {
        Scratch scratch;
        juce::File disk { scratch["disk"] };
        bool folderMade = disk.createDirectory().wasOk();
        ScopedSmallDisk small { disk, 256 * 1024 };
    };

    constexpr const char* noSmallDisk = "a small tmpfs cannot be mounted here (the test needs root)";
}

TEST (RewriteInPlaceRefuses, ContentTheDiskHasNoRoomForAndKeepsTheOldContent)
{
    const SmallDiskScratch scratch;
    if (! scratch.small.mounted)
        GTEST_SKIP() << noSmallDisk;

    const auto& disk = scratch.disk;
    const auto file = disk.getChildFile ("kept");
    const auto old = textOf (16 * 1024, 'a');
    ASSERT_TRUE (file.replaceWithText (old));
    ASSERT_TRUE (fillSmallDisk (disk, 0));

    WriteFailure failure;
    EXPECT_FALSE (rewrite (file, textOf (64 * 1024, 'A'), &failure));
    EXPECT_EQ (failure.problem, WriteProblem::diskFull);
    EXPECT_EQ (contentOf (file), old);
}

//==============================================================================
namespace
{
    constexpr off_t page = 4096;
    constexpr off_t notFilled = -1;

    struct UnreservedCase
    {
        const char* name;
        size_t oldBytes, newBytes;
        off_t freeBytes; // what the disk has left, or notFilled
        bool written;
    };

    class RewriteInPlaceWithoutReservedSpace : public ::testing::TestWithParam<UnreservedCase> {};
}

// Where the file system cannot reserve space (ext3, NFSv3), the part of the new content past the old
// length is what needs new space: a disk that has no room for it, or room for only part of it,
// refuses the rewrite before any old byte changes, and the file is cut back to its old length.
// Content no longer than the old needs no new space and is written on a full disk.
TEST_P (RewriteInPlaceWithoutReservedSpace, LeavesTheOldContentWholeOrWritesTheNew)
{
    const SmallDiskScratch scratch;
    if (! scratch.small.mounted)
        GTEST_SKIP() << noSmallDisk;

    const auto& disk = scratch.disk;
    const auto& param = GetParam();
    const auto file = disk.getChildFile ("kept");
    const auto old = textOf (param.oldBytes, 'a');
    ASSERT_TRUE (file.replaceWithText (old));
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0604), 0);
    const auto before = statOf (file);
    if (param.freeBytes != notFilled)
    {
        ASSERT_TRUE (fillSmallDisk (disk, param.freeBytes));
    }

    const auto text = textOf (param.newBytes, 'A');
    WriteFailure failure;
    bool written = false;
    int refusedCalls = 0;
    {
        const ScopedFallocateRefused refused;
        written = rewrite (file, text, &failure);
        refusedCalls = refused.refusedCalls();
    }
    EXPECT_GT (refusedCalls, 0) << "the rewrite's request for space reached the refusing fallocate";

    EXPECT_EQ (written, param.written);
    EXPECT_EQ (failure.problem, param.written ? WriteProblem::none : WriteProblem::diskFull);
    EXPECT_TRUE (contentOf (file) == (param.written ? text : old)) << (param.written ? "the new content" : "the old content, byte for byte");
    const auto after = statOf (file);
    EXPECT_EQ (after.st_size, (off_t) (param.written ? text : old).size());
    EXPECT_EQ (after.st_ino, before.st_ino) << "the same file";
    EXPECT_EQ (after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P (Files, RewriteInPlaceWithoutReservedSpace,
                          ::testing::Values (UnreservedCase { "LongerOnAFullDisk", 138, 64 * 1024, 0, false },
                                             UnreservedCase { "LongerWithRoomForPartOfIt", 138, 64 * 1024, 3 * page, false },
                                             UnreservedCase { "LongerThanAnEmptyFileOnAFullDisk", 0, 5000, 0, false },
                                             UnreservedCase { "LongerWithRoom", 138, 64 * 1024, notFilled, true },
                                             UnreservedCase { "ShorterOnAFullDisk", 16 * 1024, 5000, 0, true },
                                             UnreservedCase { "SameLengthOnAFullDisk", 12 * 1024, 12 * 1024, 0, true }),
                          [] (const ::testing::TestParamInfo<UnreservedCase>& info) { return std::string (info.param.name); });
