// Files that are valid, or nearly, but unusual: chained Ogg streams, pipes and devices, RF64 files
// beyond 4 GiB, FLAC streams that do not state their length, FLAC and Ogg streams damaged inside,
// files that may not be read, and loops too short to cut. Every import ends quickly, never crashes,
// imports only frames that decoded and says why it holds fewer than the caps allow.

#include "processor/Tz48AudioProcessor.h"
#include "files/Tz48SampleImport.h"

#include "FileSystemTestHelpers.h"
#include "SampleImportTestHelpers.h"
#include "UniqueTempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tz48test;

namespace
{
const juce::String notRegular ("Not a regular file (pipe, device or socket).");

/** The first `frames` frames of a file as the framework reads it (two channels, a mono file's
    channel in both), or of several files read one after the other. */
juce::AudioBuffer<float> framesOf (std::initializer_list<juce::File> files, int frames)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::AudioBuffer<float> audio (2, frames);
    audio.clear();
    int at = 0;
    for (const auto& file : files)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
        {
            ADD_FAILURE() << "cannot read " << file.getFullPathName();
            break;
        }
        const int n = (int) std::min<juce::int64> (reader->lengthInSamples, frames - at);
        reader->read (&audio, at, n, 0, true, true);
        at += n;
    }
    return audio;
}

/** "m:ss.hh" for a number of frames, hundredths cut. */
juce::String playTime (int frames, double rate)
{
    const auto h = (int64_t) std::floor (frames * 100.0 / rate);
    return juce::String (h / 6000) + ":" + juce::String ((h / 100) % 60).paddedLeft ('0', 2) + "."
           + juce::String (h % 100).paddedLeft ('0', 2);
}

/** An RF64 file of 16-bit mono frames at 48 kHz whose data chunk holds `dataBytes` bytes: its
    sizes in the ds64 chunk, its 32-bit fields at their maximum. Only `frames` are written; the
    rest of the file is a hole, read as silence, that takes no disk space. */
bool writeSparseRf64 (const juce::File& file, const std::vector<float>& frames, uint64_t dataBytes)
{
    juce::MemoryOutputStream out;
    const auto u64 = [&out] (uint64_t v) { out.writeInt64 ((juce::int64) v); };
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVE", 4);
    out.write ("ds64", 4);
    out.writeInt (28);
    const uint64_t headerBytes = 12 + 36 + 24 + 8;
    u64 (headerBytes - 8 + dataBytes); // RIFF size
    u64 (dataBytes);
    u64 (dataBytes / 2); // frames
    out.writeInt (0);    // no table
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (48000);
    out.writeInt (96000);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (-1);
    for (float x : frames)
        out.writeShort ((short) juce::roundToInt (juce::jlimit (-1.0f, 1.0f, x) * 32767.0f));

    if (! file.replaceWithData (out.getData(), out.getDataSize()))
        return false;
    std::error_code error;
    std::filesystem::resize_file (file.getFullPathName().toStdString(), headerBytes + dataBytes, error);
    return ! error;
}

/** Sets a FLAC stream's stated length to 0 (and its checksum to unknown), as a stream written to
    a pipe leaves them. */
void unstateFlacLength (juce::MemoryBlock& bytes)
{
    auto* info = static_cast<uint8_t*> (bytes.getData()) + 8;
    info[13] &= 0xF0; // the 36-bit length's top 4 bits share a byte with the sample size
    std::fill (info + 14, info + 18, 0);
    std::fill (info + 18, info + 34, 0);
}

class SampleImportUnusualFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = makeUniqueTempFolder ("tz48-unusual");
        ASSERT_TRUE (dir.isDirectory());
    }

    void TearDown() override
    {
        if (dir != juce::File())
        {
            for (const auto& f : dir.findChildFiles (juce::File::findFiles, false))
                ::chmod (f.getFullPathName().toRawUTF8(), 0644);
            dir.deleteRecursively();
        }
    }

    juce::File save (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto file = dir.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    juce::File save (const juce::String& name, const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        juce::MemoryBlock joined (a);
        joined.append (b.getData(), b.getSize());
        return save (name, joined);
    }

    juce::File dir;
    Tz48AudioProcessor p;
};
} // namespace

TEST_F (SampleImportUnusualFiles, EachImportEndsQuicklyWithTheFramesThatDecodedAndSaysWhy)
{
    juce::OggVorbisAudioFormat ogg;
    juce::FlacAudioFormat flac;
    const auto stereoLink = encodeAudio (ogg, sineBuffer (2, 44100), 44100.0, 16, 4);
    const auto secondStereoLink = encodeAudio (ogg, sineBuffer (2, 30000), 44100.0, 16, 4);
    const auto monoLink = encodeAudio (ogg, sineBuffer (1, 44100), 44100.0, 16, 4);
    const auto slowLink = encodeAudio (ogg, sineBuffer (2, 22050), 22050.0, 16, 4);
    const auto stereoOgg = save ("stereo.ogg", stereoLink);
    const auto secondOgg = save ("second.ogg", secondStereoLink);
    const auto monoOgg = save ("mono.ogg", monoLink);

    // Three minutes of FLAC, once as written and once as a stream written to a pipe leaves it.
    constexpr int flacFrames = 44100 * 180;
    const auto longFlac = encodeAudio (flac, sineBuffer (2, flacFrames), 44100.0, 16);
    const auto statedFlac = save ("stated.flac", longFlac);
    juce::MemoryBlock streamed (longFlac);
    unstateFlacLength (streamed);

    // Two thousand bytes zeroed in the middle of a FLAC file (a bad sector); cut at the same byte,
    // the file keeps the frames wholly before it, which are the ones a damaged frame leaves.
    const auto shortFlac = encodeAudio (flac, sineBuffer (2, 44100 * 3), 44100.0, 16);
    const auto intactFlac = save ("intact.flac", shortFlac);
    const size_t zeroedAt = shortFlac.getSize() / 2;
    juce::MemoryBlock damaged (shortFlac);
    std::fill (static_cast<uint8_t*> (damaged.getData()) + zeroedAt, static_cast<uint8_t*> (damaged.getData()) + zeroedAt + 2000, 0);
    int beforeDamage = 0;
    {
        juce::String status;
        ASSERT_TRUE (p.loadLoopFile (save ("cut at the damage.flac", juce::MemoryBlock (shortFlac.getData(), zeroedAt)), status));
        beforeDamage = p.getLoadedLoop()->buffer.getNumSamples();
        ASSERT_GT (beforeDamage, 0);
        ASSERT_LT (beforeDamage, 44100 * 3);
    }

    // The same in an Ogg Vorbis file (with noise, so it has many pages): the import stops at the
    // page that fails, where the framework's reader read silence and went on.
    auto noisy = sineBuffer (2, 44100 * 3);
    juce::Random random (27);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noisy.getNumSamples(); ++i)
            noisy.addSample (ch, i, 0.2f * (random.nextFloat() - 0.5f));
    const auto shortOgg = encodeAudio (ogg, noisy, 44100.0, 16, 4);
    const auto intactOgg = save ("intact.ogg", shortOgg);
    juce::MemoryBlock damagedOgg (shortOgg);
    std::fill (static_cast<uint8_t*> (damagedOgg.getData()) + shortOgg.getSize() / 2,
               static_cast<uint8_t*> (damagedOgg.getData()) + shortOgg.getSize() / 2 + 200, 0);
    int beforeOggDamage = 0;
    {
        juce::String status;
        const auto cutAtTheDamage = save ("cut at the damage.ogg", juce::MemoryBlock (shortOgg.getData(), shortOgg.getSize() / 2));
        ASSERT_TRUE (p.loadLoopFile (cutAtTheDamage, status));
        beforeOggDamage = p.getLoadedLoop()->buffer.getNumSamples();
        ASSERT_GT (beforeOggDamage, 0);
        ASSERT_LT (beforeOggDamage, 44100 * 3);
    }

    // An RF64 file past 4 GiB: one second of sine, then a hole of silence.
    const auto rf64Sine = sineFrames (48000);
    WavFixture riffSpec;
    const auto riffCopy = dir.getChildFile ("riff copy.wav");
    ASSERT_TRUE (riffSpec.write (riffCopy, rf64Sine));

    const auto fifo = dir.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    PipeWriter writer (fifo);

    const auto good = dir.getChildFile ("good.wav");
    ASSERT_TRUE (WavFixture {}.write (good, sineFrames (3000)));

    struct Case
    {
        const char* name;
        std::function<juce::File()> make;
        juce::String loopStatus, padStatus; // the texts after the file name; "!" + text: the whole text of a refusal
        std::function<juce::AudioBuffer<float>()> expected; // the loop's frames; none for a refusal
        bool asOrdinaryUser = false; // imported held to file permissions, as root is not
    };
    const auto chainNote = [] (int frames, double rate) {
        return " (chained file changes format: imported up to " + playTime (frames, rate) + ")";
    };
    const Case cases[] = {
        { "chained ogg, equal links", [&] { return save ("equal.ogg", stereoLink, secondStereoLink); }, "", "",
          [&] { return framesOf ({ stereoOgg, secondOgg }, 74100); } },
        { "chained ogg, fewer channels later", [&] { return save ("fewer.ogg", stereoLink, monoLink); },
          chainNote (44100, 44100.0), chainNote (44100, 44100.0), [&] { return framesOf ({ stereoOgg }, 44100); } },
        { "chained ogg, more channels later", [&] { return save ("more.ogg", monoLink, stereoLink); },
          chainNote (44100, 44100.0), chainNote (44100, 44100.0), [&] { return framesOf ({ monoOgg }, 44100); } },
        { "chained ogg, lower rate later", [&] { return save ("slower.ogg", stereoLink, slowLink); },
          chainNote (44100, 44100.0), chainNote (44100, 44100.0), [&] { return framesOf ({ stereoOgg }, 44100); } },
        { "named pipe", [&] { return fifo; }, "!" + notRegular, "!" + notRegular, {} },
        { "link to a device", [&] {
              const auto link = dir.getChildFile ("device.wav");
              EXPECT_TRUE (juce::File ("/dev/zero").createSymbolicLink (link, true));
              return link;
          },
          "!" + notRegular, "!" + notRegular, {} },
        { "link to a regular file", [&] {
              const auto link = dir.getChildFile ("linked.wav");
              EXPECT_TRUE (good.createSymbolicLink (link, true));
              return link;
          },
          "", "", [&] { return framesOf ({ good }, 3000); } },
        { "sparse rf64 past 4 GiB", [&] {
              const auto file = dir.getChildFile ("big.wav");
              EXPECT_TRUE (writeSparseRf64 (file, rf64Sine, ((uint64_t) 9 << 29) /* 4.5 GiB */));
              return file;
          },
          "", "", [&] { return framesOf ({ riffCopy }, 48000 * 60); } },
        { "flac streamed to a pipe", [&] { return save ("streamed.flac", streamed); }, "", "",
          [&] { return framesOf ({ statedFlac }, 44100 * 60); } },
        { "flac damaged inside", [&] { return save ("damaged.flac", damaged); },
          " (file damaged: imported up to " + playTime (beforeDamage, 44100.0) + ")",
          " (file damaged: imported up to " + playTime (beforeDamage, 44100.0) + ")",
          [&] { return framesOf ({ intactFlac }, beforeDamage); } },
        { "ogg damaged inside", [&] { return save ("damaged.ogg", damagedOgg); },
          " (file damaged: imported up to " + playTime (beforeOggDamage, 44100.0) + ")",
          " (file damaged: imported up to " + playTime (beforeOggDamage, 44100.0) + ")",
          [&] { return framesOf ({ intactOgg }, beforeOggDamage); } },
        { "file the user may not read", [&] {
              const auto file = dir.getChildFile ("private.wav");
              EXPECT_TRUE (WavFixture {}.write (file, sineFrames (3000)));
              EXPECT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0), 0);
              return file;
          },
          "!File cannot be read.", "!File cannot be read.", {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = c.make();
        std::optional<ScopedFilePermissionsEnforced> permissions;
        if (c.asOrdinaryUser && ! permissions.emplace().active)
        {
            std::cout << "[ SKIPPED  ] " << c.name << ": file permissions cannot be enforced here\n";
            continue;
        }
        const bool refused = c.loopStatus.startsWith ("!");

        const auto loopBefore = p.getLoadedLoop();
        const auto padBefore = p.padDeck.getPadName (3);
        juce::String status;
        auto start = std::chrono::steady_clock::now();
        const bool loaded = p.loadLoopFile (file, status);
        const double loopSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ (loaded, ! refused) << status;
        EXPECT_EQ (status, refused ? c.loopStatus.substring (1) : "Loaded & Auto-Chopped (8 Pads): " + file.getFileName() + c.loopStatus);
        EXPECT_LT (loopSeconds, 10.0);

        if (refused)
        {
            EXPECT_EQ (p.getLoadedLoop(), loopBefore);
        }
        else if (loaded)
        {
            const auto loop = p.getLoadedLoop();
            const auto expected = c.expected();
            ASSERT_EQ (loop->buffer.getNumSamples(), expected.getNumSamples());
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < expected.getNumSamples(); ++i)
                    ASSERT_EQ (loop->buffer.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
        }

        status.clear();
        start = std::chrono::steady_clock::now();
        EXPECT_EQ (p.loadPadSampleFile (3, file, status), ! refused) << status;
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), 10.0);
        EXPECT_EQ (status, refused ? c.padStatus.substring (1) : "Pad P4 <- " + file.getFileName() + c.padStatus);
        if (refused)
        {
            EXPECT_EQ (p.padDeck.getPadName (3), padBefore);
        }
    }
    EXPECT_FALSE (writer.opened.load()) << "the pipe was opened";
}

// A FLAC stream that does not state its length is read only as far as the import takes it, once.
TEST_F (SampleImportUnusualFiles, AStreamedFlacIsDecodedOnlyAsFarAsTheCaps)
{
    juce::FlacAudioFormat flac;
    auto bytes = encodeAudio (flac, sineBuffer (2, 44100 * 180), 44100.0, 16);
    unstateFlacLength (bytes);
    const auto file = save ("streamed.flac", bytes);

    for (const double seconds : { quillmarsh::tz48::files::padSeconds, quillmarsh::tz48::files::loopSeconds })
    {
        SCOPED_TRACE (seconds);
        quillmarsh::tz48::files::ImportSource source;
        ASSERT_EQ (quillmarsh::tz48::files::openForImport (file, seconds, source), quillmarsh::tz48::files::OpenResult::ok);
        juce::AudioBuffer<float> audio;
        ASSERT_TRUE (quillmarsh::tz48::files::readImport (source, audio));
        EXPECT_EQ (audio.getNumSamples(), (int) (44100 * seconds));
        EXPECT_EQ (source.shortfall, quillmarsh::tz48::files::Shortfall::none);
        // What was read of the file: the frames imported, one frame ahead and the decoder's buffer.
        const double readShare = (double) source.reader->input->getPosition() / (double) bytes.getSize();
        EXPECT_LT (readShare, seconds / 180.0 + 0.02);
    }
}
