// A file that another program cuts while an import reads it (a recording or a download being
// written anew): frames the reader could not read are never imported. The import keeps what was
// read, ends there and says the file was cut, or refuses when less than it needs was read.
//
// The file is cut between the import's opening of it (its header parsed, the whole file there) and
// the reading of its frames: the stream the reader holds then stops delivering bytes at the cut,
// as it does when the cut falls while the frames are read.

#include "processor/Tz48AudioProcessor.h"
#include "files/Tz48SampleImport.h"

#include "SampleImportTestHelpers.h"
#include "UniqueTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include <unistd.h>

using namespace tz48test;

namespace
{
const juce::String shortNote (" (file shorter than its header)");

constexpr double rate = 48000.0;
constexpr int written = 8 * 48000; // longer than a pad's 5 s, shorter than a loop's 60 s

/** Where a format's audio starts in the file, and how many bytes a frame takes (0: compressed). */
struct Layout
{
    size_t audioStart = 0;
    size_t bytesPerFrame = 0;
};

struct Format
{
    const char* name; // the file's name, its extension choosing the format
    std::function<juce::MemoryBlock()> encode;
    std::function<Layout (const juce::MemoryBlock&)> layout;
};

/** Bytes [0, size) of a file. */
juce::MemoryBlock prefix (const juce::MemoryBlock& bytes, size_t size)
{
    return juce::MemoryBlock (bytes.getData(), std::min (size, bytes.getSize()));
}

/** The first `frames` frames of a file as the framework reads it. */
juce::AudioBuffer<float> frameworkFrames (const juce::File& file, int frames)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> audio (2, frames);
    audio.clear();
    if (reader == nullptr)
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
    else
        reader->read (&audio, 0, frames, 0, true, true);
    return audio;
}

/** A pad's sample as the deck holds it: its length and a waveform of 64 columns. */
struct PadPicture
{
    int length = 0;
    std::array<float, 64> lows {}, highs {};

    bool operator== (const PadPicture& o) const { return length == o.length && lows == o.lows && highs == o.highs; }
};

PadPicture padPicture (const Tz48AudioProcessor& p, int pad)
{
    PadPicture picture;
    double ms = 0.0;
    picture.length = p.padDeck.getPadWaveform (pad, picture.lows.data(), picture.highs.data(), 64, &ms);
    return picture;
}

class SampleImportCutWhileRead : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = makeUniqueTempFolder ("tz48-cut-while-read");
        ASSERT_TRUE (dir.isDirectory());
        // A loop and pad 3 that an import which fails must leave as they are.
        const auto good = dir.getChildFile ("good.wav");
        ASSERT_TRUE (WavFixture {}.write (good, sineFrames (3000)));
        juce::String status;
        ASSERT_TRUE (p.loadLoopFile (good, status)) << status;
        ASSERT_TRUE (p.loadPadSampleFile (pad, good, status)) << status;
    }

    void TearDown() override
    {
        quillmarsh::tz48::files::setBeforeReadHook ({});
        if (dir != juce::File())
            dir.deleteRecursively();
    }

    juce::File save (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto file = dir.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    /** Imports the whole file as a loop (or onto the pad) while it is cut to `cut` bytes once the
        import has opened it. Returns the bytes the reader had by then: the cut, or more when its
        decoder read ahead while the file was whole. */
    size_t importCut (const juce::File& file, size_t cut, bool decoderReadsAhead, bool loop, bool& loaded,
                      juce::String& status)
    {
        size_t had = cut;
        bool cutDone = false;
        quillmarsh::tz48::files::setBeforeReadHook ([&] (const juce::File& opened, const quillmarsh::tz48::files::ImportSource& source) {
            if (opened != file)
                return;
            EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) cut), 0);
            if (decoderReadsAhead)
                had = std::max (cut, (size_t) source.reader->input->getPosition());
            cutDone = true;
        });
        loaded = loop ? p.loadLoopFile (file, status) : p.loadPadSampleFile (pad, file, status);
        quillmarsh::tz48::files::setBeforeReadHook ({});
        EXPECT_TRUE (cutDone) << "the import did not reach its read: " << status;
        return had;
    }

    juce::File dir;
    Tz48AudioProcessor p;
    static constexpr int pad = 2;
};
} // namespace

TEST_F (SampleImportCutWhileRead, KeepsTheFramesReadAndSaysTheFileWasCut)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::OggVorbisAudioFormat ogg;
    juce::FlacAudioFormat flac;
    const auto audio = noisySineBuffer (2, written, 40);

    const auto raw = [] (int bits) {
        return [bits] (const juce::MemoryBlock& bytes) {
            const size_t frame = 2 * (size_t) bits / 8;
            return Layout { bytes.getSize() - (size_t) written * frame, frame };
        };
    };
    const Format formats[] = {
        { "take16.wav", [&] { return encodeAudio (wav, audio, rate, 16); }, raw (16) },
        { "take24.wav", [&] { return encodeAudio (wav, audio, rate, 24); }, raw (24) },
        { "take16.aiff", [&] { return encodeAudio (aiff, audio, rate, 16); }, raw (16) },
        { "take24.aif", [&] { return encodeAudio (aiff, audio, rate, 24); }, raw (24) },
        { "take.ogg", [&] { return encodeAudio (ogg, audio, rate, 16, 4); },
          [] (const juce::MemoryBlock& bytes) { return Layout { oggAudioStart (bytes), 0 }; } },
        { "take.flac", [&] { return encodeAudio (flac, audio, rate, 16); },
          [] (const juce::MemoryBlock& bytes) { return Layout { flacAudioStart (bytes), 0 }; } },
    };

    struct Cut
    {
        const char* name;
        std::function<size_t (const Layout&, size_t fileBytes)> at;
        bool uncompressedOnly = false;
    };
    const Cut cuts[] = {
        { "inside the header, after it was read", [] (const Layout& l, size_t) { return l.audioStart - 4; } },
        { "inside the first frame", [] (const Layout& l, size_t) { return l.audioStart + l.bytesPerFrame - 1; },
          true },
        { "after 10 frames (too short for a pad)",
          [] (const Layout& l, size_t) { return l.audioStart + 10 * l.bytesPerFrame + 1; }, true },
        { "after 40 frames (too short to cut)",
          [] (const Layout& l, size_t) { return l.audioStart + 40 * l.bytesPerFrame; }, true },
        { "early in the audio",
          [] (const Layout& l, size_t size) { return l.audioStart + (size - l.audioStart) / 10 + 3; } },
        { "late in the audio, after a pad's stretch",
          [] (const Layout& l, size_t size) { return l.audioStart + (size - l.audioStart) * 4 / 5 + 1; } },
    };

    for (const auto& format : formats)
    {
        const auto bytes = format.encode();
        ASSERT_GT (bytes.getSize(), 0u) << format.name;
        const auto layout = format.layout (bytes);
        ASSERT_LT (layout.audioStart, bytes.getSize()) << format.name;
        const bool compressed = layout.bytesPerFrame == 0;
        const auto intact = save (juce::String ("intact-") + format.name, bytes);
        juce::String status;
        ASSERT_TRUE (p.loadPadSampleFile (pad, intact, status)) << status;
        const auto intactPad = padPicture (p, pad);

        for (const auto& cut : cuts)
        {
            if (cut.uncompressedOnly && compressed)
                continue;
            const size_t at = cut.at (layout, bytes.getSize());
            SCOPED_TRACE (std::string (format.name) + ", cut " + cut.name + " (byte " + std::to_string (at) + ")");

            for (const bool loop : { true, false })
            {
                SCOPED_TRACE (loop ? "loop" : "pad");
                const auto file = save (format.name, bytes);
                const auto loopBefore = p.getLoadedLoop();
                const auto padBefore = padPicture (p, pad);

                bool loaded = false;
                status.clear();
                const size_t had = importCut (file, at, compressed, loop, loaded, status);
                const auto loopAfter = p.getLoadedLoop();
                const auto padAfter = padPicture (p, pad);

                // What the reader could read: the file cut at that byte before the import, which
                // the import already reads right.
                juce::String referenceStatus;
                const auto reference = save (juce::String ("reference-") + format.name, prefix (bytes, had));
                const bool referenceLoaded = loop ? p.loadLoopFile (reference, referenceStatus)
                                                  : p.loadPadSampleFile (pad, reference, referenceStatus);
                if (! referenceLoaded)
                {
                    // Nothing, or too little, was read: refused with the import's text, nothing changed.
                    EXPECT_FALSE (loaded) << status;
                    EXPECT_EQ (status, referenceStatus);
                    EXPECT_EQ (loopAfter, loopBefore);
                    EXPECT_TRUE (padAfter == padBefore);
                    continue;
                }
                ASSERT_TRUE (loaded) << status;

                if (loop)
                {
                    const int frames = p.getLoadedLoop()->buffer.getNumSamples();
                    ASSERT_EQ (loopAfter->buffer.getNumSamples(), frames);
                    EXPECT_LT (frames, written);
                    EXPECT_EQ (status, (frames >= 64 ? "Loaded & Auto-Chopped (8 Pads): "
                                                     : "Loaded, too short to chop (pads unchanged): ")
                                           + file.getFileName() + shortNote);
                    const auto expected = frameworkFrames (intact, frames);
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < frames; ++i)
                            ASSERT_EQ (loopAfter->buffer.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
                    if (frames < 64)
                    {
                        EXPECT_TRUE (padAfter == padBefore) << "pads cut from a loop too short to cut";
                    }
                }
                else
                {
                    // The pad holds what the file cut before the import puts there, and the status
                    // says the file was cut when the cut fell inside the pad's stretch.
                    const auto referencePad = padPicture (p, pad);
                    EXPECT_TRUE (padAfter == referencePad)
                        << padAfter.length << " frames, " << referencePad.length << " readable";
                    const bool cutInside = referencePad.length < intactPad.length;
                    EXPECT_EQ (status, "Pad P3 <- " + file.getFileName() + (cutInside ? shortNote : ""));
                }
            }
        }
    }
}
