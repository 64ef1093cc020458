// Damaged audio files on the pads and the audition loop: what a file really holds is imported, a
// file that holds no audio is refused, and silence the decoder made up is never called a load.

#include "processor/Tz48AudioProcessor.h"
#include "files/Tz48SampleImport.h"

#include "SampleImportTestHelpers.h"
#include "UniqueTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace tz48test;

namespace
{
const char* const shortNote = " (file shorter than its header)";

/** Resident memory of this process in kB, from /proc: "VmRSS" now, "VmHWM" its peak. */
long residentKb (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string key = std::string (field) + ":";
    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::stol (line.substr (key.size()));
    return -1;
}

/** Sets the peak back to the present level; false where the system does not allow it. */
bool resetResidentPeak()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good() && residentKb ("VmHWM") <= residentKb ("VmRSS") + 1024;
}

/** A stereo take of sine frames as the framework writes it, in WAV or AIFF of 16 or 24 bits. */
struct Take
{
    const char* name;
    bool aiff;
    int bits;
    juce::MemoryBlock bytes;

    size_t bytesPerFrame() const { return 2 * (size_t) bits / 8; }
};

std::vector<Take> uncompressedTakes (int written)
{
    juce::WavAudioFormat wavFormat;
    juce::AiffAudioFormat aiffFormat;
    std::vector<Take> takes = {
        { "take.wav", false, 16, {} },
        { "take24.wav", false, 24, {} },
        { "take.aiff", true, 16, {} },
        { "take24.aif", true, 24, {} },
    };
    for (auto& t : takes)
        t.bytes = encodeAudio (t.aiff ? static_cast<juce::AudioFormat&> (aiffFormat) : wavFormat,
                               sineBuffer (2, written), 48000.0, t.bits);
    return takes;
}

class SampleImportDamagedFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = makeUniqueTempFolder ("tz48-damaged");
        ASSERT_TRUE (dir.isDirectory());
    }

    void TearDown() override
    {
        if (dir != juce::File())
            dir.deleteRecursively();
    }

    juce::File save (const juce::String& name, const void* data, size_t size)
    {
        auto file = dir.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (data, size));
        return file;
    }

    juce::File save (const juce::String& name, const juce::MemoryBlock& bytes, size_t size)
    {
        return save (name, bytes.getData(), std::min (size, bytes.getSize()));
    }

    /** The file as the framework reads it, without any of the import's checks. */
    static juce::AudioBuffer<float> readPlain (const juce::File& file, int frames)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        juce::AudioBuffer<float> audio (2, frames);
        audio.clear();
        if (reader != nullptr)
            reader->read (&audio, 0, frames, 0, true, true);
        return audio;
    }

    /** Loads the file as a loop and expects exactly `frames` frames, equal to the intact file's. */
    void expectLoopOf (const juce::File& file, const juce::File& intact, int frames, bool shorter)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        juce::String status;
        ASSERT_TRUE (p.loadLoopFile (file, status)) << status;
        EXPECT_EQ (status, "Loaded & Auto-Chopped (8 Pads): " + file.getFileName() + (shorter ? shortNote : ""));
        const auto loop = p.getLoadedLoop();
        ASSERT_NE (loop, nullptr);
        ASSERT_EQ (loop->buffer.getNumSamples(), frames);

        const auto expected = readPlain (intact, frames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ (loop->buffer.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;

        ASSERT_TRUE (p.loadPadSampleFile (6, file, status)) << status;
        EXPECT_EQ (status, "Pad P7 <- " + file.getFileName() + (shorter ? shortNote : ""));
    }

    /** Loads the file as a loop and returns its frame count; 0 when it was refused. */
    int loadedLoopFrames (const juce::File& file)
    {
        juce::String status;
        if (! p.loadLoopFile (file, status))
        {
            ADD_FAILURE() << file.getFileName() << ": " << status;
            return 0;
        }
        return p.getLoadedLoop()->buffer.getNumSamples();
    }

    void expectRefused (const juce::File& file)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        const auto loopBefore = p.getLoadedLoop();
        const auto nameBefore = p.padDeck.getPadName (2);
        juce::String status;
        EXPECT_FALSE (p.loadLoopFile (file, status));
        EXPECT_EQ (status, "Unsupported audio format.");
        status.clear();
        EXPECT_FALSE (p.loadPadSampleFile (2, file, status));
        EXPECT_EQ (status, "Unsupported audio format.");
        EXPECT_EQ (p.getLoadedLoop(), loopBefore);
        EXPECT_EQ (p.padDeck.getPadName (2), nameBefore);
    }

    juce::File dir;
    Tz48AudioProcessor p;
};
} // namespace

// A recorder that stopped early leaves a header that claims the whole take: the frames written
// are imported, whole frames only, and the status says the file was cut short.
TEST_F (SampleImportDamagedFiles, UncompressedFilesCutShortImportTheirWholeFrames)
{
    constexpr int written = 10000;
    for (const auto& c : uncompressedTakes (written))
    {
        SCOPED_TRACE (c.name);
        const auto& bytes = c.bytes;
        ASSERT_GT (bytes.getSize(), 0u);
        const size_t bytesPerFrame = c.bytesPerFrame();
        const auto intact = save (juce::String ("intact-") + c.name, bytes, bytes.getSize());

        // 4000 frames and one byte missing: 5999 whole frames remain.
        const auto cut = save (c.name, bytes, bytes.getSize() - 4000 * bytesPerFrame - 1);
        expectLoopOf (cut, intact, 5999, true);
        // The intact file loads as before, without the note.
        expectLoopOf (intact, intact, written, false);

        // Only the header and part of one frame: nothing to import.
        expectRefused (save (juce::String ("header-") + c.name, bytes, bytes.getSize() - written * bytesPerFrame + 1));
    }
}

TEST_F (SampleImportDamagedFiles, WavSizeFieldsBeyondTheFileImportWhatIsThere)
{
    struct Case
    {
        const char* name;
        int64_t declaredDataBytes; // the data chunk's size field
        int framesWritten;
        int framesExpected;
    };
    const Case cases[] = {
        { "second claimed.wav", 48000 * 2, 1000, 1000 },
        { "huge claim.wav", 0xFFFFFFF0, 100, 100 },
        { "odd claim.wav", 0xFFFFFFFF, 3000, 3000 }, // the size a writer leaves when it never finished
        { "header only.wav", 48000 * 2, 0, 0 },
    };
    for (const auto& c : cases)
    {
        WavFixture spec;
        spec.declaredDataBytes = c.declaredDataBytes;
        const auto file = dir.getChildFile (c.name);
        ASSERT_TRUE (spec.write (file, sineFrames (c.framesWritten)));
        const auto intact = dir.getChildFile (juce::String ("intact ") + c.name);
        ASSERT_TRUE (WavFixture {}.write (intact, sineFrames (c.framesWritten)));

        if (c.framesExpected == 0)
            expectRefused (file);
        else
            expectLoopOf (file, intact, c.framesExpected, true);
    }
}

// A recorder that stopped before it filled in its sizes leaves them at 0 with the audio after them:
// a data chunk that is the container's last runs to the end of the file, whole frames only.
TEST_F (SampleImportDamagedFiles, SizesNeverFilledInImportTheFramesToTheEndOfTheFile)
{
    constexpr int written = 10000;
    for (const auto& c : uncompressedTakes (written))
    {
        SCOPED_TRACE (c.name);
        const bool aiff = c.aiff;
        const auto& bytes = c.bytes;
        ASSERT_GT (bytes.getSize(), 0u);
        const size_t bytesPerFrame = c.bytesPerFrame();
        const size_t dataStart = bytes.getSize() - written * bytesPerFrame;
        const auto intact = save (juce::String ("intact-") + c.name, bytes, bytes.getSize());

        // The container's size, the data chunk's size and AIFF's frame count as a writer leaves
        // them before the take ends.
        juce::MemoryBlock unfilled (bytes);
        auto* d = static_cast<uint8_t*> (unfilled.getData());
        const auto at = [&] (const char* tag) {
            const auto* found = std::search (d, d + unfilled.getSize(), tag, tag + 4);
            EXPECT_NE (found, d + unfilled.getSize()) << tag;
            return (size_t) (found - d);
        };
        std::fill (d + 4, d + 8, 0);
        std::fill (d + at (aiff ? "SSND" : "data") + 4, d + at (aiff ? "SSND" : "data") + 8, 0);
        if (aiff)
            std::fill (d + at ("COMM") + 10, d + at ("COMM") + 14, 0);
        expectLoopOf (save (juce::String ("unfilled-") + c.name, unfilled, unfilled.getSize()), intact, written, true);
        // A partial frame at the end is left out.
        expectLoopOf (save (juce::String ("partial-") + c.name, unfilled, unfilled.getSize() - 1), intact,
                      written - 1, true);
        // Only the header and part of one frame: nothing to import.
        expectRefused (save (juce::String ("header-") + c.name, unfilled, dataStart + bytesPerFrame - 1));

        if (aiff)
        {
            // The header is checked as the reader walks it, sizes filled in: a marker list that
            // claims 65535 entries in 2 bytes before the sound is refused as in any AIFF file.
            juce::MemoryBlock marked (unfilled);
            const uint8_t mark[] = { 'M', 'A', 'R', 'K', 0, 0, 0, 2, 0xFF, 0xFF };
            marked.insert (mark, sizeof mark, at ("SSND"));
            expectRefused (save (juce::String ("marked-") + c.name, marked, marked.getSize()));
        }

        // A container that claims to go on after the data chunk holds other chunks there, not
        // audio: nothing is guessed and the empty data chunk holds nothing, as the readers have it.
        std::copy (static_cast<const uint8_t*> (bytes.getData()) + 4, static_cast<const uint8_t*> (bytes.getData()) + 8,
                   d + 4);
        expectRefused (save (juce::String ("claimed-") + c.name, unfilled, unfilled.getSize()));
    }
}

// FLAC frames that are missing are not silence: what decoded is imported, decoded silence included.
TEST_F (SampleImportDamagedFiles, FlacCutInItsFramesImportsWhatDecoded)
{
    juce::FlacAudioFormat flac;
    constexpr int written = 40000;
    const auto bytes = encodeAudio (flac, sineBuffer (1, written, 20000), 44100.0, 16);
    ASSERT_GT (bytes.getSize(), 0u);
    const auto intact = save ("intact.flac", bytes, bytes.getSize());
    expectLoopOf (intact, intact, written, false);

    // Cut well inside the sine: the silent frames and the sine frames before the cut decode.
    const auto cut = save ("cut.flac", bytes, bytes.getSize() * 3 / 4);
    const int decoded = loadedLoopFrames (cut);
    EXPECT_GT (decoded, 20000);
    EXPECT_LT (decoded, written);
    expectLoopOf (cut, intact, decoded, true);

    // Cut inside the silence's own frames (a silent frame takes a few bytes): the first frames decode.
    const auto early = encodeAudio (flac, sineBuffer (1, written, written), 44100.0, 16);
    const auto silentCut = save ("silent.flac", early, early.getSize() - 3);
    juce::String status;
    ASSERT_TRUE (p.loadLoopFile (silentCut, status)) << status;
    EXPECT_EQ (status, "Loaded & Auto-Chopped (8 Pads): silent.flac" + juce::String (shortNote));
    EXPECT_GT (p.getLoadedLoop()->buffer.getNumSamples(), 0);
    EXPECT_LT (p.getLoadedLoop()->buffer.getNumSamples(), written);

    // Cut inside the first frame, or before it: nothing decoded.
    const auto sine = encodeAudio (flac, sineBuffer (1, written), 44100.0, 16);
    const size_t audioStart = flacAudioStart (sine);
    ASSERT_LT (audioStart + 40, sine.getSize());
    expectRefused (save ("first frame.flac", sine, audioStart + 40));
    expectRefused (save ("metadata.flac", sine, audioStart));
    expectRefused (save ("stream header.flac", sine, 42));
}

// A stream header that claims 2^36 frames at 768 kHz with nothing after it: refused before the
// import takes memory for the frames it claims (a loop's cap is 46 million frames, 370 MB).
TEST_F (SampleImportDamagedFiles, AFlacHeaderClaimingAHugeLengthIsRefusedWithoutItsMemory)
{
    const auto header = flacHeaderOnly (768000, 2, ((uint64_t) 1 << 36) - 1);
    const auto file = save ("claims.flac", header, header.getSize());
    {
        // The framework opens it and believes the claim.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, 768000.0);
        EXPECT_GT (reader->lengthInSamples, (juce::int64) 46080000);
    }

    const bool peakKnown = resetResidentPeak();
    const long before = residentKb ("VmRSS");
    expectRefused (file);
    if (! peakKnown)
        GTEST_SKIP() << "this system does not let a process reset its resident peak";
    EXPECT_LT (residentKb ("VmHWM") - before, 64 * 1024) << "kB taken at the peak of the refused import";
}

TEST_F (SampleImportDamagedFiles, OggCutAfterItsHeadersIsRefused)
{
    juce::OggVorbisAudioFormat ogg;
    constexpr int written = 200000;
    const auto bytes = encodeAudio (ogg, sineBuffer (2, written), 44100.0, 16, 4);
    ASSERT_GT (bytes.getSize(), 0u);
    const size_t audioStart = oggAudioStart (bytes);
    ASSERT_LT (audioStart, bytes.getSize());

    expectRefused (save ("headers.ogg", bytes, audioStart));
    expectRefused (save ("headers and a bit.ogg", bytes, audioStart + 100));

    // The intact file loads as before; cut in its pages, the reader counts the pages that are
    // there, so what is imported is what decoded.
    const auto intact = save ("intact.ogg", bytes, bytes.getSize());
    expectLoopOf (intact, intact, written, false);
    const auto cut = save ("cut.ogg", bytes, bytes.getSize() / 2);
    const int frames = loadedLoopFrames (cut);
    EXPECT_GT (frames, 0);
    EXPECT_LT (frames, written);
    expectLoopOf (cut, intact, frames, false);
}

// Frames the readers cannot convert are not audio either: sample sizes other than 8, 16, 24 and
// 32 bits read as silence, a frame of less than a byte made the AIFF reader divide by zero, and a
// frame larger than its read block made it loop for ever.
TEST_F (SampleImportDamagedFiles, FramesTheReadersCannotConvertAreRefused)
{
    juce::AiffAudioFormat aiffFormat;
    const auto aiff = encodeAudio (aiffFormat, sineBuffer (1, 2000), 44100.0, 16);
    const auto* bytes = static_cast<const uint8_t*> (aiff.getData());
    const auto* comm = std::search (bytes, bytes + aiff.getSize(), "COMM", "COMM" + 4);
    ASSERT_NE (comm, bytes + aiff.getSize());
    const size_t commAt = (size_t) (comm - bytes);

    struct FrameCase
    {
        const char* name;
        uint16_t channels, bits; // as the header states them
    };
    const FrameCase aiffCases[] = {
        { "no bits.aif", 1, 0 },
        { "four bits.aif", 1, 4 },
        { "twelve bits.aif", 1, 12 },
        { "all channels.aif", 0xFFFF, 16 },
    };
    for (const auto& c : aiffCases)
    {
        juce::MemoryBlock patched (aiff);
        auto* d = static_cast<uint8_t*> (patched.getData());
        d[commAt + 8] = (uint8_t) (c.channels >> 8);
        d[commAt + 9] = (uint8_t) c.channels;
        d[commAt + 14] = (uint8_t) (c.bits >> 8);
        d[commAt + 15] = (uint8_t) c.bits;
        expectRefused (save (c.name, patched, patched.getSize()));
    }

    const FrameCase wavCases[] = {
        { "twelve bits.wav", 1, 12 },
        { "twenty bits.wav", 2, 20 },
        { "all channels.wav", 0xFFFF, 16 },
    };
    for (const auto& c : wavCases)
    {
        WavFixture spec;
        spec.channels = c.channels;
        spec.bitsPerSample = c.bits;
        const auto file = dir.getChildFile (c.name);
        ASSERT_TRUE (spec.write (file, sineFrames (4000)));
        expectRefused (file);
    }
}
