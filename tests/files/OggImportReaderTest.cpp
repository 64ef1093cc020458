// The import's own Ogg Vorbis reader gives intact streams sample for sample as the framework's
// reader gives them, and ends a stream where its decoder stops: at the end of the data (cut) or at
// a page that fails to decode (damaged), never reading silence in their place.

#include "files/Tz48OggImportReader.h"
#include "files/Tz48SampleImport.h"

#include "SampleImportTestHelpers.h"
#include "UniqueTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace tz48test;

namespace
{
/** A stream over bytes in memory that a test can cut short while it is read: from then on it
    ends at the cut, as a file does that another program cut. */
class CuttableStream final : public juce::InputStream
{
public:
    explicit CuttableStream (const juce::MemoryBlock& b) : bytes (b), size ((juce::int64) b.getSize()) {}

    void cutAt (juce::int64 end) { size = std::min (size, end); }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 p) override
    {
        position = std::max<juce::int64> (0, p);
        return true;
    }
    int read (void* dest, int n) override
    {
        const auto got = (int) juce::jlimit<juce::int64> (0, n, size - position);
        if (got > 0)
            std::memcpy (dest, static_cast<const char*> (bytes.getData()) + position, (size_t) got);
        position += got;
        return got;
    }

private:
    juce::MemoryBlock bytes;
    juce::int64 size, position = 0;
};

/** The whole stream as the framework's reader reads it. */
juce::AudioBuffer<float> frameworkRead (const juce::MemoryBlock& bytes, int frames)
{
    juce::OggVorbisAudioFormat ogg;
    std::unique_ptr<juce::AudioFormatReader> reader (ogg.createReaderFor (new juce::MemoryInputStream (bytes, true), true));
    juce::AudioBuffer<float> audio (2, frames);
    audio.clear();
    if (reader == nullptr)
        ADD_FAILURE() << "the framework cannot read the stream";
    else
        reader->read (&audio, 0, frames, 0, true, true);
    return audio;
}
} // namespace

TEST (OggImportReader, IntactStreamsReadAsTheFrameworkReadsThem)
{
    const auto dir = makeUniqueTempFolder ("tz48-ogg-reader");
    ASSERT_TRUE (dir.isDirectory());
    juce::OggVorbisAudioFormat ogg;

    struct Case
    {
        int channels;
        double rate;
        int frames, quality;
    };
    const Case cases[] = {
        { 1, 22050.0, 30000, 0 }, { 2, 44100.0, 70001, 4 }, { 2, 48000.0, 50000, 10 },
        { 1, 96000.0, 4095, 6 },  { 2, 192000.0, 9000, 2 }, { 6, 48000.0, 20000, 4 },
    };
    for (const auto& c : cases)
    {
        const juce::String name = juce::String (c.channels) + "ch " + juce::String ((int) c.rate) + " q"
                                  + juce::String (c.quality) + ".ogg";
        SCOPED_TRACE (name.toStdString());
        const auto bytes = encodeAudio (ogg, sineBuffer (c.channels, c.frames), c.rate, 16, c.quality);
        ASSERT_GT (bytes.getSize(), 0u);
        const auto file = dir.getChildFile (name);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        const auto expected = frameworkRead (bytes, c.frames);

        quillmarsh::tz48::files::ImportSource source;
        ASSERT_EQ (quillmarsh::tz48::files::openForImport (file, quillmarsh::tz48::files::loopSeconds, source), quillmarsh::tz48::files::OpenResult::ok);
        ASSERT_NE (dynamic_cast<quillmarsh::tz48::files::OggImportReader*> (source.reader.get()), nullptr);
        EXPECT_EQ (source.reader->sampleRate, c.rate);
        EXPECT_EQ (source.reader->numChannels, (unsigned int) c.channels);
        EXPECT_EQ (source.reader->lengthInSamples, c.frames);
        juce::AudioBuffer<float> audio;
        ASSERT_TRUE (quillmarsh::tz48::files::readImport (source, audio));
        EXPECT_EQ (source.shortfall, quillmarsh::tz48::files::Shortfall::none);
        ASSERT_EQ (audio.getNumSamples(), c.frames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.frames; ++i)
                ASSERT_EQ (audio.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
    }
    dir.deleteRecursively();
}

// The reader reads forward; a stream that stops, or has a damaged page, ends there, and what it
// decoded before is the framework's decode of the same frames.
TEST (OggImportReader, EndsWhereTheDecoderStops)
{
    juce::OggVorbisAudioFormat ogg;
    constexpr int frames = 100000;
    // Noise, so the stream has many pages to lose.
    juce::AudioBuffer<float> noise (2, frames);
    juce::Random random (40);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            noise.setSample (ch, i, random.nextFloat() - 0.5f);
    const auto bytes = encodeAudio (ogg, noise, 44100.0, 16, 4);
    ASSERT_GT (bytes.getSize(), 30000u);
    const auto expected = frameworkRead (bytes, frames);

    {
        quillmarsh::tz48::files::OggImportReader reader (new juce::MemoryInputStream (bytes, true));
        ASSERT_TRUE (reader.opened());
        juce::AudioBuffer<float> audio (2, frames + 1000);
        ASSERT_TRUE (reader.read (&audio, 0, 30000, 0, true, true));
        EXPECT_FALSE (reader.read (&audio, 0, 10, 0, true, true)); // its frames are behind the reader
        audio.setSample (1, frames + 999, 1.0f);
        ASSERT_TRUE (reader.read (&audio, 30000, frames - 30000 + 1000, 30000, true, true));
        EXPECT_EQ (reader.goodFrames(), frames);
        EXPECT_FALSE (reader.damaged());
        EXPECT_EQ (audio.getSample (1, frames + 999), 0.0f);
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (audio.getSample (1, i), expected.getSample (1, i)) << i;
    }

    struct Case
    {
        const char* name;
        bool damaged;
    };
    for (const auto& c : { Case { "cut", false }, Case { "damaged", true } })
    {
        SCOPED_TRACE (c.name);
        // The length comes from the whole file's last page; then the middle goes missing.
        juce::MemoryBlock changed (bytes);
        auto* d = static_cast<uint8_t*> (changed.getData());
        const size_t middle = bytes.getSize() / 2;
        if (c.damaged)
            std::fill (d + middle, d + middle + 200, 0);

        auto* stream = new CuttableStream (changed);
        quillmarsh::tz48::files::OggImportReader reader (stream);
        ASSERT_TRUE (reader.opened());
        EXPECT_EQ (reader.lengthInSamples, frames);
        if (! c.damaged)
            stream->cutAt ((juce::int64) middle);
        juce::AudioBuffer<float> audio (2, frames);
        audio.clear();
        ASSERT_TRUE (reader.read (&audio, 0, frames, 0, true, true));
        const auto good = (int) reader.goodFrames();
        EXPECT_GT (good, frames / 4);
        EXPECT_LT (good, frames * 3 / 4);
        EXPECT_EQ (reader.damaged(), c.damaged);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < good; ++i)
                ASSERT_EQ (audio.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
            for (int i = good; i < frames; ++i)
                ASSERT_EQ (audio.getSample (ch, i), 0.0f) << ch << " " << i;
        }
    }
}
