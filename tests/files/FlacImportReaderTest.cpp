// The import's own FLAC reader gives intact streams sample for sample as the framework's reader
// gives them, for every sample size, channel count and rate the framework's writer makes.

#include "files/Tz48FlacImportReader.h"
#include "files/Tz48SampleImport.h"

#include "SampleImportTestHelpers.h"
#include "UniqueTempFolder.h"

#include <gtest/gtest.h>

using namespace tz48test;

// Each case writes a sine with the framework's FLAC writer, decodes it once with the framework's
// reader as the reference and once through openForImport, which must choose the import's own
// FlacImportReader, then compares every sample.
TEST (FlacImportReader, IntactStreamsReadAsTheFrameworkReadsThem)
{
    const auto dir = makeUniqueTempFolder ("tz48-flac-reader");
    ASSERT_TRUE (dir.isDirectory());
    juce::FlacAudioFormat flac;

    struct Case
    {
        int bits, channels;
        double rate;
        int frames;
    };
    // The frame counts include odd ones (70001, 4095) alongside 6 and 8 channels and rates up to
    // 192 kHz.
    const Case cases[] = {
        { 16, 1, 44100.0, 30000 }, { 16, 2, 48000.0, 70001 }, { 24, 2, 96000.0, 50000 },
        { 24, 1, 192000.0, 4095 }, { 16, 6, 48000.0, 20000 }, { 24, 8, 44100.0, 9000 },
    };
    for (const auto& c : cases)
    {
        const juce::String name = juce::String (c.bits) + "-bit " + juce::String (c.channels) + "ch "
                                  + juce::String ((int) c.rate) + ".flac";
        SCOPED_TRACE (name.toStdString());
        const auto bytes = encodeAudio (flac, sineBuffer (c.channels, c.frames), c.rate, c.bits);
        const auto file = dir.getChildFile (name);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> framework (formats.createReaderFor (file));
        ASSERT_NE (framework, nullptr);
        // Both buffers have two channels whatever the file holds, so only the first two channels
        // are compared.
        juce::AudioBuffer<float> expected (2, c.frames);
        ASSERT_TRUE (framework->read (&expected, 0, c.frames, 0, true, true));

        quillmarsh::tz48::files::ImportSource source;
        ASSERT_EQ (quillmarsh::tz48::files::openForImport (file, quillmarsh::tz48::files::loopSeconds, source), quillmarsh::tz48::files::OpenResult::ok);
        ASSERT_NE (dynamic_cast<quillmarsh::tz48::files::FlacImportReader*> (source.reader.get()), nullptr);
        EXPECT_EQ (source.reader->sampleRate, c.rate);
        EXPECT_EQ (source.reader->numChannels, (unsigned int) c.channels);
        EXPECT_EQ (source.reader->bitsPerSample, (unsigned int) c.bits);
        juce::AudioBuffer<float> audio;
        ASSERT_TRUE (quillmarsh::tz48::files::readImport (source, audio));
        // An intact stream must leave no shortfall: every frame it states was decoded.
        EXPECT_EQ (source.shortfall, quillmarsh::tz48::files::Shortfall::none);
        ASSERT_EQ (audio.getNumSamples(), c.frames);
        // ASSERT_EQ stops at the first differing sample, so a mismatch reports one channel and
        // index instead of thousands of failures.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.frames; ++i)
                ASSERT_EQ (audio.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
    }
    dir.deleteRecursively();
}

// The reader reads forward: what it has passed is gone, and past the stream's end it reads silence.
TEST (FlacImportReader, ReadsForwardAndSilenceAfterTheEnd)
{
    juce::FlacAudioFormat flac;
    const auto bytes = encodeAudio (flac, sineBuffer (1, 10000), 44100.0, 16);
    // The stream reads the MemoryBlock without a copy of its own (false), so bytes must outlive
    // the reader.
    quillmarsh::tz48::files::FlacImportReader reader (new juce::MemoryInputStream (bytes, false));
    ASSERT_TRUE (reader.opened());
    EXPECT_TRUE (reader.lengthStated());
    EXPECT_EQ (reader.lengthInSamples, 10000);

    juce::AudioBuffer<float> audio (1, 12000);
    ASSERT_TRUE (reader.read (&audio, 0, 9000, 0, true, true));
    EXPECT_FALSE (reader.read (&audio, 0, 10, 0, true, true)); // its frame is behind the reader
    audio.setSample (0, 11999, 1.0f);
    // Frames 9000 to 11999 cover the stream's last 1000 frames and 2000 past its end; the read
    // still succeeds.
    ASSERT_TRUE (reader.read (&audio, 9000, 3000, 9000, true, true));
    // The count stays at the 10000 frames the stream holds, though the request ran past them.
    EXPECT_EQ (reader.goodFrames(), 10000);
    EXPECT_FALSE (reader.damaged());
    // The 1 placed at frame 11999 is overwritten with 0, showing that frames past the end are
    // written as silence rather than left as they were.
    EXPECT_EQ (audio.getSample (0, 11999), 0.0f);
}
