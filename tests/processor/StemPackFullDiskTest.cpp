// A stem pack exported over a previous pack onto a disk that fills up part-way: the nine stems
// replace the previous ones together or not at all, no temporary file stays, folders the failed
// export made are removed, and the status names the file that failed and why. The disk is a small
// tmpfs in a mount namespace of the test's own (the tests run as root in CI).

#include "ExportsTestHelpers.h"
#include "FileSystemTestHelpers.h"

#include "processor/Tz48Exports.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include <sys/stat.h>

using namespace tz48test;

namespace
{
    constexpr int64_t pageBytes = 4096;
    int64_t pagesOf (int64_t bytes) { return (bytes + pageBytes - 1) / pageBytes * pageBytes; }

    struct Pack
    {
        std::array<juce::MemoryBlock, 9> files;

        static Pack read (const juce::File& folder)
        {
            Pack pack;
            for (size_t k = 0; k < pack.files.size(); ++k)
                folder.getChildFile (tz48exports::stemFileNames[k]).loadFileAsData (pack.files[k]);
            return pack;
        }

        int64_t diskBytes() const
        {
            int64_t total = 0;
            for (const auto& f : files)
                total += pagesOf ((int64_t) f.getSize());
            return total;
        }
    };

    struct FullDiskCase
    {
        const char* name;
        size_t failingFile; // the file during whose write the disk fills up
        const char* status;
    };

    class StemPackOnAFullDisk : public ::testing::TestWithParam<FullDiskCase>
    {
    protected:
        /** The pack a 93 BPM export writes, exported where there is room, to learn its file sizes. */
        Pack packAt93()
        {
            p.hostBpm.store (93.0);
            juce::String status;
            const auto folder = scratch["sizes"];
            EXPECT_TRUE (p.exportStemPack (folder, status)) << status;
            auto pack = Pack::read (folder);
            folder.deleteRecursively();
            return pack;
        }

        Tz48AudioProcessor p;
        ScratchFolder scratch;
    };
}

TEST_P (StemPackOnAFullDisk, PreviousPackStaysWholeAndTheFailedFileIsNamed)
{
    const auto& c = GetParam();
    p.prepareToPlay (44100.0, 512);
    const auto newPack = packAt93();

    // The previous pack (186 BPM: half the length) fills the disk but for room up to the middle of
    // the failing file of the new pack.
    const auto disk = scratch["disk"];
    ASSERT_TRUE (disk.createDirectory());
    int64_t room = pagesOf ((int64_t) newPack.files[c.failingFile].getSize() / 2);
    for (size_t k = 0; k < c.failingFile; ++k)
        room += pagesOf ((int64_t) newPack.files[k].getSize());

    const auto folder = disk.getChildFile ("TZ48_TDM8_Stems");
    p.hostBpm.store (186.0);
    Pack previous;
    {
        juce::String status;
        ASSERT_TRUE (p.exportStemPack (scratch["previous"], status)) << status;
        previous = Pack::read (scratch["previous"]);
    }

    const ScopedSmallDisk small (disk, previous.diskBytes() + room);
    if (! small.mounted)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (the test needs root)";
    ASSERT_TRUE (scratch["previous"].copyDirectoryTo (folder));
    ASSERT_TRUE (Pack::read (folder).files == previous.files);

    p.hostBpm.store (93.0);
    juce::String status;
    EXPECT_FALSE (p.exportStemPack (folder, status));
    EXPECT_EQ (status, juce::String (c.status));

    EXPECT_TRUE (Pack::read (folder).files == previous.files) << "the previous pack is whole";
    EXPECT_EQ (folderEntries (folder).size(), 9) << folderEntries (folder).joinIntoString (" ");

    // A failed export into a folder it had to make leaves no folder behind.
    const auto newFolder = disk.getChildFile ("new").getChildFile ("stems");
    status = {};
    EXPECT_FALSE (p.exportStemPack (newFolder, status));
    EXPECT_TRUE (status.contains ("the disk is full") || status.contains ("The disk is full")) << status;
    EXPECT_FALSE (disk.getChildFile ("new").exists());
    EXPECT_EQ (folderEntries (disk).joinIntoString (" "), "TZ48_TDM8_Stems");

}

INSTANTIATE_TEST_SUITE_P (
    StemPack, StemPackOnAFullDisk,
    ::testing::Values (FullDiskCase { "DuringTheMainMix", 0, "Failed writing 00_TZ48_Main_Mix.wav. The disk is full." },
                       FullDiskCase { "DuringTheSecondPad", 2, "Failed writing stem 02_Pad2_Ch2_SSM2044.wav: the disk is full." },
                       FullDiskCase { "DuringTheLastPad", 8, "Failed writing stem 08_Pad8_Ch8_RawChoke.wav: the disk is full." }),
    [] (const ::testing::TestParamInfo<FullDiskCase>& info) { return std::string (info.param.name); });

//==============================================================================
TEST (StemPack, ReadOnlyStemInAPreviousPackRefusesTheWholePack)
{
    Tz48AudioProcessor p;
    ScratchFolder scratch;
    p.prepareToPlay (44100.0, 512);
    p.hostBpm.store (186.0);

    const auto folder = scratch["stems"];
    juce::String status;
    ASSERT_TRUE (p.exportStemPack (folder, status)) << status;
    const auto previous = Pack::read (folder);
    const auto fifth = folder.getChildFile (tz48exports::stemFileNames[5]);
    ASSERT_EQ (chmod (fifth.getFullPathName().toRawUTF8(), 0444), 0);

    const ScopedFilePermissionsEnforced permissions;
    if (! permissions.active)
        GTEST_SKIP() << "file permissions cannot be enforced here";

    p.hostBpm.store (93.0);
    EXPECT_FALSE (p.exportStemPack (folder, status));
    EXPECT_EQ (status, "Failed writing stem 05_Pad5_Ch5_WarmRC.wav: 05_Pad5_Ch5_WarmRC.wav is read-only.");
    EXPECT_TRUE (Pack::read (folder).files == previous.files);
    EXPECT_EQ (folderEntries (folder).size(), 9);
}
