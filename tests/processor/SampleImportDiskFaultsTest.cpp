// A sample import on a disk that fails, and on a name that another program turns into a pipe while
// the import looks at it. A read the disk refuses part-way keeps the frames read before it and says
// the file cannot be read (not that it was cut, nor that its format is unknown); one refused before
// any frame is "File cannot be read.". A file is opened once and read through that descriptor, so a
// pipe put under its name afterwards never holds the import waiting for a writer.
//
// Both come from a file system of the test's own, whose reads fail from a chosen byte on and whose
// names turn into pipes from a chosen lookup on, so each fault falls exactly where the row says.

#include "processor/Tz48AudioProcessor.h"

#include "FileSystemTestHelpers.h"
#include "SampleImportTestHelpers.h"
#include "ScriptedFileSystem.h"
#include "UniqueTempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace tz48test;

namespace
{
constexpr double rate = 44100.0;
constexpr int written = 3 * 44100;

struct Format
{
    const char* name;
    std::function<juce::MemoryBlock()> encode;
    std::function<size_t (const juce::MemoryBlock&)> audioStart;
    bool readsItsEndToOpen; // Ogg: the stream's length is read from its last page when it opens
};

/** The time a stretch of frames lasts, as the load's status tells it (m:ss.hh, hundredths cut). */
juce::String playTime (int frames)
{
    const auto hundredths = (int64_t) std::floor ((double) frames * 100.0 / rate);
    return juce::String (hundredths / 6000) + ":" + juce::String ((hundredths / 100) % 60).paddedLeft ('0', 2) + "."
           + juce::String (hundredths % 100).paddedLeft ('0', 2);
}

std::vector<char> bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const char*> (block.getData());
    return { data, data + block.getSize() };
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

class SampleImportDiskFaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = makeUniqueTempFolder ("tz48_disk_faults");
        ASSERT_TRUE (dir.getChildFile ("disk").createDirectory());
        p.prepareToPlay (rate, 512);
    }

    void TearDown() override { dir.deleteRecursively(); }

    juce::File dir;
    Tz48AudioProcessor p;
};
} // namespace

TEST_F (SampleImportDiskFaults, AReadTheDiskRefusesKeepsTheFramesBeforeItAndSaysTheFileCannotBeRead)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const auto audio = noisySineBuffer (2, written, 43);

    const auto rawStart = [] (int bits) {
        return [bits] (const juce::MemoryBlock& bytes) { return bytes.getSize() - (size_t) written * 2 * (size_t) bits / 8; };
    };
    const Format formats[] = {
        { "take16.wav", [&] { return encodeAudio (wav, audio, rate, 16); }, rawStart (16), false },
        { "take24.aif", [&] { return encodeAudio (aiff, audio, rate, 24); }, rawStart (24), false },
        { "take.flac", [&] { return encodeAudio (flac, audio, rate, 16); }, flacAudioStart, false },
        { "take.ogg", [&] { return encodeAudio (ogg, audio, rate, 16, 4); }, oggAudioStart, true },
    };
    struct Fault
    {
        const char* name;
        std::function<size_t (size_t audioStart, size_t fileBytes)> at;
    };
    // A read refused at the header's first sizes once made the framework's readers skip forward for
    // ever over reads that gave nothing.
    const Fault faults[] = {
        { "at the header's first sizes", [] (size_t, size_t) { return (size_t) 20; } },
        { "inside the header", [] (size_t start, size_t) { return start - 4; } },
        { "early in the audio", [] (size_t start, size_t size) { return start + (size - start) / 10 + 3; } },
        { "late in the audio", [] (size_t start, size_t size) { return start + (size - start) * 4 / 5 + 1; } },
    };

    // Every file on the failing disk at once, and each cut at its fault on an ordinary disk: the
    // frames a failed read keeps are the frames the file cut there imports.
    std::vector<ScriptedFileSystem::Entry> entries;
    for (const auto& format : formats)
    {
        const auto bytes = format.encode();
        ASSERT_GT (bytes.getSize(), 0u) << format.name;
        const auto start = format.audioStart (bytes);
        for (size_t f = 0; f < std::size (faults); ++f)
        {
            ScriptedFileSystem::Entry e;
            e.name = std::to_string (f) + "-" + format.name;
            e.content = bytesOf (bytes);
            e.readErrorFrom = (int64_t) faults[f].at (start, bytes.getSize());
            ASSERT_TRUE (dir.getChildFile (juce::String ("cut-") + e.name).replaceWithData (bytes.getData(), (size_t) e.readErrorFrom));
            entries.push_back (std::move (e));
        }
    }
    const ScriptedFileSystem disk (dir.getChildFile ("disk"), entries);
    if (! disk.mounted)
        GTEST_SKIP() << "a file system of the test's own cannot be mounted here (needs root and /dev/fuse)";

    const auto good = dir.getChildFile ("good.wav");
    ASSERT_TRUE (WavFixture {}.write (good, sineFrames (3000)));
    for (const auto& format : formats)
        for (size_t f = 0; f < std::size (faults); ++f)
        {
            const auto name = juce::String (std::to_string (f)) + "-" + format.name;
            SCOPED_TRACE (name + ", " + faults[f].name);
            juce::String status;
            ASSERT_TRUE (p.loadLoopFile (good, status)) << status;
            const auto goodLoop = p.getLoadedLoop();

            const bool refused = f < 2 || format.readsItsEndToOpen;
            int cutFrames = 0;
            if (! refused)
            {
                ASSERT_TRUE (p.loadLoopFile (dir.getChildFile ("cut-" + name), status)) << status;
                cutFrames = p.getLoadedLoop()->buffer.getNumSamples();
                ASSERT_TRUE (p.loadLoopFile (good, status)) << status;
            }

            const auto start = std::chrono::steady_clock::now();
            const bool loaded = p.loadLoopFile (dir.getChildFile ("disk").getChildFile (name), status);
            EXPECT_LT (secondsSince (start), 10.0);
            EXPECT_EQ (loaded, ! refused);
            if (refused)
            {
                EXPECT_EQ (status, "File cannot be read.");
                EXPECT_EQ (p.getLoadedLoop(), goodLoop) << "the loop stays as it was";
                continue;
            }
            EXPECT_EQ (status, "Loaded & Auto-Chopped (8 Pads): " + name + " (file cannot be read: imported up to " + playTime (cutFrames) + ")");
            EXPECT_EQ (p.getLoadedLoop()->buffer.getNumSamples(), cutFrames);
            EXPECT_NE (p.getLoadedLoop(), goodLoop);

            EXPECT_TRUE (p.loadPadSampleFile (2, dir.getChildFile ("disk").getChildFile (name), status));
            EXPECT_TRUE (status.startsWith ("Pad P3 <- " + name)) << status;
        }
}

TEST_F (SampleImportDiskFaults, ANameThatTurnsIntoAPipeAfterTheFirstLookNeverHoldsTheImport)
{
    juce::WavAudioFormat wav;
    const auto bytes = encodeAudio (wav, sineBuffer (2, written), rate, 16);

    // The pipe appears at the name's nth lookup: at the first look (the kind check), at the open,
    // or at any later look an import that opened the file again by name would make.
    const int fromLookup[] = { 1, 2, 3, 4, 6, 10, 14 };
    std::vector<ScriptedFileSystem::Entry> entries;
    for (const int n : fromLookup)
        for (const char* use : { "loop", "pad" })
        {
            ScriptedFileSystem::Entry e;
            e.name = std::string (use) + "-" + std::to_string (n) + ".wav";
            e.content = bytesOf (bytes);
            e.pipeFromLookup = n;
            entries.push_back (std::move (e));
        }
    const auto folder = dir.getChildFile ("disk");
    const ScriptedFileSystem disk (folder, entries);
    if (! disk.mounted)
        GTEST_SKIP() << "a file system of the test's own cannot be mounted here (needs root and /dev/fuse)";

    // Whatever opens a pipe gets its other end opened in turn, so an import that does fails instead
    // of waiting for ever.
    std::vector<std::unique_ptr<PipeWriter>> writers;
    for (const auto& e : entries)
        writers.push_back (std::make_unique<PipeWriter> (folder.getChildFile (ScriptedFileSystem::pipeNameOf (e.name))));

    for (const auto& e : entries)
    {
        SCOPED_TRACE (e.name);
        const auto file = folder.getChildFile (e.name);
        const bool loop = e.name.rfind ("loop", 0) == 0;
        juce::String status;
        const auto start = std::chrono::steady_clock::now();
        const bool loaded = loop ? p.loadLoopFile (file, status) : p.loadPadSampleFile (2, file, status);
        EXPECT_LT (secondsSince (start), 5.0);

        // A pipe there at the look or at the open is refused; one put there later is never seen.
        if (e.pipeFromLookup <= 2)
        {
            EXPECT_FALSE (loaded);
            EXPECT_EQ (status, "Not a regular file (pipe, device or socket).");
            continue;
        }
        EXPECT_TRUE (loaded);
        EXPECT_EQ (status, juce::String (loop ? "Loaded & Auto-Chopped (8 Pads): " : "Pad P3 <- ") + e.name);
        if (loop)
        {
            EXPECT_EQ (p.getLoadedLoop()->buffer.getNumSamples(), written);
        }
    }
}
