/*
 * Tests loading pad samples and loops from files into a fresh processor. They cover the statuses
 * and pad names each load produces, and the rejection of missing, malformed and too-short files
 * with the deck, loop and audition left as they were. They also cover non-finite samples, the loop
 * length cap and how a new loop reaches the audio side. Each test writes its WAV files into its
 * own temp folder through WavFixture, and expectUntouched compares the processor with the built-in
 * kit.
 */
#include "processor/Tz48AudioProcessor.h"
#include "files/Tz48SampleImport.h"

#include "SampleImportTestHelpers.h"
#include "UniqueTempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace tz48test;

namespace
{
// The pad names of the built-in kit, in pad order, as a fresh processor shows them.
const char* const builtInNames[] = { "KICK", "MIN9 EP", "808 SUB", "LO TOM", "SNARE", "RIMSHOT", "CL-HAT", "OP-HAT*" };

class SampleImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = makeUniqueTempFolder ("tz48-import");
        ASSERT_TRUE (dir.isDirectory());
    }

    void TearDown() override
    {
        // A folder never made leaves dir as an empty File, and then nothing is deleted.
        if (dir != juce::File())
            dir.deleteRecursively();
    }

    // Frames are interleaved by the spec's channel count; the default spec, as the loop test
    // shows, writes 48000 Hz. A failed write is recorded but does not stop the test.
    juce::File wav (const juce::String& name, const std::vector<float>& frames, WavFixture spec = {})
    {
        auto file = dir.getChildFile (name);
        EXPECT_TRUE (spec.write (file, frames));
        return file;
    }

    /** Keeps the first `bytes` bytes of a file. */
    static juce::File cutTo (const juce::File& file, size_t bytes)
    {
        juce::MemoryBlock data;
        EXPECT_TRUE (file.loadFileAsData (data));
        // The min lets a cut longer than the file keep the whole file.
        EXPECT_TRUE (file.replaceWithData (data.getData(), std::min (bytes, data.getSize())));
        return file;
    }

    /** The deck, loop and audition as a fresh processor has them. */
    void expectUntouched (const char* what)
    {
        SCOPED_TRACE (what);
        for (int pad = 0; pad < 8; ++pad)
        {
            EXPECT_EQ (p.padDeck.getPadName (pad), builtInNames[pad]);
            // A fresh pad has no pending preview; a pad file load sets 0.94 here.
            EXPECT_EQ (p.padDeck.pendingVelocity[(size_t) pad].load(), 0.0f);
        }
        EXPECT_FALSE (p.padDeck.userBankEngaged.load());
        EXPECT_EQ (p.getLoadedLoop(), nullptr);
        EXPECT_EQ (p.auditionSource.load(), 0);
        EXPECT_FALSE (p.auditionEnabled.load());
    }

    juce::File dir;
    Tz48AudioProcessor p;
};
} // namespace

TEST_F (SampleImport, PadFileNamesThePadAndPreviewsIt)
{
    juce::String status;
    ASSERT_TRUE (p.loadPadSampleFile (2, wav ("kick drum.wav", sineFrames (4800)), status));
    // Pads are numbered from 1 in the status, so pad index 2 shows as P3.
    EXPECT_EQ (status, "Pad P3 <- kick drum.wav");
    EXPECT_EQ (p.padDeck.getPadName (2), "KICK DRUM");
    EXPECT_EQ (p.padDeck.pendingVelocity[2].load(), 0.94f);
    EXPECT_TRUE (p.padDeck.userBankEngaged.load());
    // The other pads keep the kit's names.
    EXPECT_EQ (p.padDeck.getPadName (0), "KICK");
    EXPECT_EQ (p.padDeck.getPadName (7), "OP-HAT*");

    // Long names keep ten characters.
    ASSERT_TRUE (p.loadPadSampleFile (0, wav ("Very Long Sample Name.aif.wav", sineFrames (100)), status));
    // The name keeps only the first ten characters of the uppercased name without its last
    // extension, trailing space included: "VERY LONG ".
    EXPECT_EQ (p.padDeck.getPadName (0), "VERY LONG ");
}

TEST_F (SampleImport, PadIndexAndMissingFileStatuses)
{
    const auto good = wav ("good.wav", sineFrames (1000));
    struct Case
    {
        int pad;
        juce::File file;
        const char* status;
    };
    // Both out-of-range indices are invalid; a folder and an empty File read as not found, like a
    // missing file.
    const Case cases[] = {
        { 8, good, "Invalid pad index." },
        { -1, good, "Invalid pad index." },
        { 0, dir.getChildFile ("missing.wav"), "File not found." },
        { 0, dir, "File not found." },
        { 0, juce::File(), "File not found." },
    };
    for (const auto& c : cases)
    {
        juce::String status;
        EXPECT_FALSE (p.loadPadSampleFile (c.pad, c.file, status));
        EXPECT_EQ (status, c.status) << c.pad << " " << c.file.getFullPathName();
    }

    juce::String status;
    EXPECT_FALSE (p.loadLoopFile (dir.getChildFile ("missing.wav"), status));
    EXPECT_EQ (status, "File not found.");
    EXPECT_FALSE (p.loadLoopFile (dir, status));
    EXPECT_EQ (status, "File not found.");
    expectUntouched ("after the failures");
}

TEST_F (SampleImport, UntrustedFilesFailCleanly)
{
    auto garbage = dir.getChildFile ("garbage.wav");
    ASSERT_TRUE (garbage.replaceWithText ("RIFF not really a wave file at all, just some text"));

    WavFixture headerOnly; // the header promises a second, the file holds no frame
    headerOnly.declaredDataBytes = 48000 * 2;
    WavFixture hugeHeader; // a data chunk of almost 4 GiB in a file of one byte of audio
    hugeHeader.declaredDataBytes = 0xFFFFFFF0;
    WavFixture zeroRate;
    zeroRate.sampleRate = 0;
    WavFixture unknownCoding;
    unknownCoding.formatCode = 0x55;

    const juce::File files[] = {
        garbage,
        wav ("header-only.wav", {}, headerOnly),
        cutTo (wav ("huge-header.wav", sineFrames (100), hugeHeader), 45),
        wav ("zero-rate.wav", sineFrames (1000), zeroRate),
        wav ("empty.wav", {}),
        wav ("unknown-coding.wav", sineFrames (1000), unknownCoding),
        wav ("not-audio.txt", sineFrames (1000)),
    };

    // The framework opens the lying headers and believes them; the import finds no whole frame.
    for (int i : { 1, 2 })
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (files[i]));
        ASSERT_NE (reader, nullptr) << files[i].getFileName();
        // The reader reports more than 1000 samples from the header alone, yet openForImport still
        // returns unsupported and leaves no reader.
        EXPECT_GT (reader->lengthInSamples, 1000) << files[i].getFileName();
        quillmarsh::tz48::files::ImportSource source;
        EXPECT_EQ (quillmarsh::tz48::files::openForImport (files[i], quillmarsh::tz48::files::loopSeconds, source), quillmarsh::tz48::files::OpenResult::unsupported);
        EXPECT_EQ (source.reader, nullptr);
    }

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        juce::String status;
        EXPECT_FALSE (p.loadPadSampleFile (1, file, status));
        EXPECT_EQ (status, "Unsupported audio format.");
        // Cleared so that the loop's status cannot pass by repeating the pad's.
        status.clear();
        EXPECT_FALSE (p.loadLoopFile (file, status));
        EXPECT_EQ (status, "Unsupported audio format.");
    }
    expectUntouched ("after the untrusted files");
}

TEST_F (SampleImport, NonFiniteSamplesImportAsSilence)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> frames (2 * 2000);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = (i % 5 == 0) ? nan : (i % 7 == 0 ? -inf : 0.25f);
    WavFixture floats;
    // Format code 3 at 32 bits is IEEE float WAV, which can carry NaN and infinities.
    floats.formatCode = 3;
    floats.bitsPerSample = 32;
    floats.channels = 2;
    const auto file = wav ("nan.wav", frames, floats);

    juce::String status;
    ASSERT_TRUE (p.loadPadSampleFile (4, file, status)) << status;
    // Bounds start at 0, so a sample of -inf or NaN surviving into the waveform would fail the
    // range checks below.
    float lo = 0.0f, hi = 0.0f;
    std::vector<float> mins (2000), maxs (2000);
    const int n = p.padDeck.getPadWaveform (4, mins.data(), maxs.data(), 2000, nullptr);
    ASSERT_EQ (n, 2000);
    for (int i = 0; i < n; ++i)
    {
        ASSERT_TRUE (std::isfinite (mins[(size_t) i]) && std::isfinite (maxs[(size_t) i])) << i;
        lo = std::min (lo, mins[(size_t) i]);
        hi = std::max (hi, maxs[(size_t) i]);
    }
    EXPECT_GE (lo, 0.0f);
    EXPECT_LE (hi, 0.25f);

    ASSERT_TRUE (p.loadLoopFile (file, status)) << status;
    const auto loop = p.getLoadedLoop();
    ASSERT_NE (loop, nullptr);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < loop->buffer.getNumSamples(); ++i)
        {
            const float x = loop->buffer.getSample (ch, i);
            const float written = frames[(size_t) (2 * i + ch)];
            // Exact equality: finite samples pass unchanged and non-finite ones become 0.0f, on
            // both channels.
            ASSERT_EQ (x, std::isfinite (written) ? written : 0.0f) << ch << " " << i;
        }
}

TEST_F (SampleImport, APadFileTooShortToPlayIsAFailure)
{
    juce::String status;
    EXPECT_FALSE (p.loadPadSampleFile (3, wav ("tiny.wav", sineFrames (15)), status));
    EXPECT_EQ (status, "Audio file too short.");
    expectUntouched ("after a 15-frame pad file");

    // 16 frames is the shortest pad file that loads.
    EXPECT_TRUE (p.loadPadSampleFile (3, wav ("sixteen.wav", sineFrames (16)), status));
    EXPECT_EQ (p.padDeck.getPadName (3), "SIXTEEN");
}

TEST_F (SampleImport, NamesAreCutAtACharacterBoundary)
{
    struct Case
    {
        const char* fileName; // UTF-8
        const char* expected; // UTF-8, or null: any ten-byte prefix of whole characters
    };
    // The cut is ten bytes: nine ASCII bytes plus a 2-byte character make 11, so it drops; five
    // 3-byte characters keep three (9 bytes); seven 2-byte ones keep five (10 bytes).
    const Case cases[] = {
        { "abcdefghi\xc3\xa9.wav", "ABCDEFGHI" },                                                   // the 10th character needs 2 bytes
        { "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x82\xb5.wav", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e" }, // 3-byte characters
        { "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.wav", nullptr },                   // 2-byte characters
    };
    for (const auto& c : cases)
    {
        const auto fileName = juce::String::fromUTF8 (c.fileName);
        SCOPED_TRACE (fileName.toStdString());
        juce::String status;
        ASSERT_TRUE (p.loadPadSampleFile (5, wav (fileName, sineFrames (100)), status)) << status;
        const std::string name = p.padDeck.getPadName (5);
        // Whatever prefix is kept must still be valid UTF-8.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (name.c_str(), (int) name.size()));
        EXPECT_LE (name.size(), 10u);
        if (c.expected != nullptr)
            EXPECT_EQ (name, c.expected);
        else
            EXPECT_EQ (name.size(), 10u); // five whole two-byte characters
    }
}

TEST_F (SampleImport, LoopFileBecomesTheAuditionLoopAndIsCutOntoThePads)
{
    std::vector<float> stereo (2 * 96000);
    // Left samples are 0.3 and right samples -0.2 times sin(0.01 × frame), so right frame 1000 is
    // -0.2·sin(10), as checked below.
    for (size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = (i % 2 == 0 ? 0.3f : -0.2f) * std::sin (0.01f * (float) (i / 2));
    WavFixture spec;
    spec.channels = 2;

    juce::String status;
    ASSERT_TRUE (p.loadLoopFile (wav ("break loop.wav", stereo, spec), status));
    EXPECT_EQ (status, "Loaded & Auto-Chopped (8 Pads): break loop.wav");
    // A loop load sets the audition source to 5 and turns audition on; a fresh processor has 0 and
    // off.
    EXPECT_EQ (p.auditionSource.load(), 5);
    EXPECT_TRUE (p.auditionEnabled.load());
    for (int pad = 0; pad < 8; ++pad)
        EXPECT_EQ (p.padDeck.getPadName (pad), "SLICE " + std::to_string (pad + 1));

    const auto loop = p.getLoadedLoop();
    ASSERT_NE (loop, nullptr);
    EXPECT_EQ (loop->name, "break loop.wav");
    EXPECT_EQ (loop->sampleRate, 48000.0);
    EXPECT_EQ (loop->buffer.getNumChannels(), 2);
    EXPECT_EQ (loop->buffer.getNumSamples(), 96000);
    EXPECT_NEAR (loop->buffer.getSample (1, 1000), -0.2f * std::sin (10.0f), 1.0e-4f);

    // A mono loop fills both channels.
    ASSERT_TRUE (p.loadLoopFile (wav ("mono.wav", sineFrames (3000)), status));
    const auto mono = p.getLoadedLoop();
    ASSERT_NE (mono, nullptr);
    for (int i = 0; i < 3000; i += 97)
        EXPECT_EQ (mono->buffer.getSample (0, i), mono->buffer.getSample (1, i));
}

TEST_F (SampleImport, ALoopTooShortToCutStillBecomesTheAuditionLoop)
{
    juce::String status;
    for (const int frames : { 40, 63 })
    {
        // 40 and 63 frames both fall below 64, the shortest loop that is cut.
        ASSERT_TRUE (p.loadLoopFile (wav ("blip.wav", sineFrames (frames)), status));
        // Loaded but not cut: the loop plays, the pads keep what they had.
        EXPECT_EQ (status, "Loaded, too short to chop (pads unchanged): blip.wav");
        ASSERT_NE (p.getLoadedLoop(), nullptr);
        EXPECT_EQ (p.getLoadedLoop()->buffer.getNumSamples(), frames);
        for (int pad = 0; pad < 8; ++pad)
            EXPECT_EQ (p.padDeck.getPadName (pad), builtInNames[pad]);
    }

    ASSERT_TRUE (p.loadLoopFile (wav ("shortest.wav", sineFrames (64)), status));
    EXPECT_EQ (status, "Loaded & Auto-Chopped (8 Pads): shortest.wav");
}

TEST_F (SampleImport, AFailedLoopLoadKeepsTheLoopAndTheAuditionSettings)
{
    juce::String status;
    ASSERT_TRUE (p.loadLoopFile (wav ("first.wav", sineFrames (20000)), status));
    const auto first = p.getLoadedLoop();
    // Set by hand so that a failed load can be seen to keep them rather than reset them.
    p.auditionSource.store (2);
    p.auditionEnabled.store (false);

    WavFixture headerOnly;
    headerOnly.declaredDataBytes = 1000000;
    // The header promises a million bytes but the file holds no frame, so the import rejects it.
    EXPECT_FALSE (p.loadLoopFile (wav ("broken.wav", {}, headerOnly), status));
    EXPECT_EQ (p.getLoadedLoop(), first);
    EXPECT_EQ (p.auditionSource.load(), 2);
    EXPECT_FALSE (p.auditionEnabled.load());
    // The pads still hold the slices cut from first.wav.
    EXPECT_EQ (p.padDeck.getPadName (0), "SLICE 1");
}

TEST_F (SampleImport, LoopsAreCappedAtSixtySecondsOfTheirRate)
{
    WavFixture slow;
    slow.sampleRate = 8000;
    juce::String status;
    ASSERT_TRUE (p.loadLoopFile (wav ("long.wav", std::vector<float> (8000 * 61, 0.1f), slow), status));
    // 61 seconds at 8000 Hz is 488000 frames; 480000 remain, sixty seconds at the file's own rate.
    EXPECT_EQ (p.getLoadedLoop()->buffer.getNumSamples(), 8000 * 60);
}

TEST_F (SampleImport, TheAudioSideTakesNewLoopsAndNeverFreesOldOnes)
{
    juce::String status;
    EXPECT_EQ (p.acquireAuditionLoop(), nullptr); // nothing loaded yet

    ASSERT_TRUE (p.loadLoopFile (wav ("a.wav", sineFrames (5000)), status));
    const auto* a = p.acquireAuditionLoop();
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (a->name, "a.wav");
    // The weak pointer watches the first loop's lifetime without keeping it alive.
    std::weak_ptr<const Tz48AudioProcessor::LoadedLoopData> firstLoop = p.getLoadedLoop();

    // The audio side moves through the loop; a new loop restarts it there, not on the message thread.
    p.audition.loopReadPos = 1234.5;
    ASSERT_TRUE (p.loadLoopFile (wav ("b.wav", sineFrames (6000)), status));
    // Loading leaves loopReadPos alone; the audio side resets it to 0 only when it first acquires
    // the new loop.
    EXPECT_EQ (p.audition.loopReadPos, 1234.5);
    EXPECT_FALSE (firstLoop.expired()); // the audio side still plays it

    const auto* b = p.acquireAuditionLoop();
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (b->name, "b.wav");
    EXPECT_EQ (p.audition.loopReadPos, 0.0);
    // The audio side parks the replaced loop instead of freeing it; the message-side visit below
    // releases it.
    EXPECT_FALSE (firstLoop.expired()); // parked, not freed by the audio side

    p.audition.loopReadPos = 10.0;
    EXPECT_EQ (p.acquireAuditionLoop(), b);
    EXPECT_EQ (p.audition.loopReadPos, 10.0); // the same loop plays on

    (void) p.getLoadedLoop(); // a message-side visit frees the parked loop
    EXPECT_TRUE (firstLoop.expired());

    // A busy flag plays the break program for that sample.
    p.loopLock.lockWaiting();
    // While the lock is busy the audio side gets null instead of waiting.
    EXPECT_EQ (p.acquireAuditionLoop(), nullptr);
    p.loopLock.unlock();
    // Once unlocked, the same loop returns and nothing is lost.
    EXPECT_EQ (p.acquireAuditionLoop(), b);
}
