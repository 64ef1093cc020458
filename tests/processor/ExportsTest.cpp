// Stem pack, groove MIDI file and the file writing shared by the exports.

#include "ExportsTestHelpers.h"
#include "ProcessorTestHelpers.h"

#include "processor/Tz48Exports.h"

#include <array>
#include <memory>

using namespace tz48test;
using quillmarsh::tz48::Tz48Tdm8PadDeck;

namespace
{
//==============================================================================
// Groove MIDI file

/** One event of a MIDI track: absolute tick and its bytes (status included, running status undone). */
struct TrackEvent
{
    // Absolute tick, summed from the delta times read so far.
    int tick = 0;
    std::vector<uint8_t> bytes;
};

struct MidiFileImage
{
    // Copied as soon as the file is long enough, even when the rest fails to parse.
    std::vector<uint8_t> header; ///< the 14 bytes of "MThd"
    std::vector<TrackEvent> events;
    bool valid = false;
};

// Reads up to four bytes, most significant group first, seven bits from each. A set top bit means
// another byte follows. Example: 0x81 0x40 gives (1 << 7) | 0x40 = 192. If the data ends
// mid-value, the bits gathered so far are returned.
uint32_t readVariableLength (const std::vector<uint8_t>& b, size_t& at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4 && at < b.size(); ++i)
    {
        const uint8_t c = b[at++];
        v = (v << 7) | (c & 0x7f);
        if ((c & 0x80) == 0)
            break;
    }
    return v;
}

// Expects exactly one track. The image is valid only if the track length fills the file to its
// last byte and the last event is end-of-track.
MidiFileImage readMidiFile (const juce::File& file)
{
    MidiFileImage image;
    juce::MemoryBlock block;
    // 22 bytes cover the 14-byte header plus the 8-byte track chunk header. Anything shorter
    // leaves `valid` false.
    if (! file.loadFileAsData (block) || block.getSize() < 22)
        return image;
    const auto* data = static_cast<const uint8_t*> (block.getData());
    const std::vector<uint8_t> b (data, data + block.getSize());
    image.header.assign (b.begin(), b.begin() + 14);
    if (std::string (b.begin() + 14, b.begin() + 18) != "MTrk")
        return image;
    // The track length is the big-endian 32-bit value after "MTrk", counted from byte 22.
    const size_t end = 22 + ((size_t) b[18] << 24 | (size_t) b[19] << 16 | (size_t) b[20] << 8 | b[21]);
    if (end != b.size())
        return image;

    size_t at = 22;
    int tick = 0;
    uint8_t status = 0;
    while (at < end)
    {
        tick += (int) readVariableLength (b, at);
        TrackEvent e;
        e.tick = tick;
        // A byte below 0x80 is data, so the previous status is reused (running status). The stored
        // event still begins with that status.
        if (b[at] >= 0x80)
            status = b[at++];
        e.bytes.push_back (status);
        // Meta event: type byte, variable-length size, then data. The size is stored back as a
        // single byte, which matches the one-byte lengths compared below.
        if (status == 0xff)
        {
            e.bytes.push_back (b[at++]);
            const size_t len = readVariableLength (b, at);
            e.bytes.push_back ((uint8_t) len);
            e.bytes.insert (e.bytes.end(), b.begin() + (long) at, b.begin() + (long) (at + len));
            at += len;
        }
        else
        {
            // Other events are taken to have two data bytes, which fits note-on and note-off.
            e.bytes.insert (e.bytes.end(), b.begin() + (long) at, b.begin() + (long) at + 2);
            at += 2;
        }
        image.events.push_back (e);
    }
    image.valid = at == end && ! image.events.empty() && image.events.back().bytes == std::vector<uint8_t> { 0xff, 0x2f, 0x00 };
    return image;
}

// Keeps every note-on status on any channel, whatever its velocity.
std::vector<TrackEvent> notesOn (const MidiFileImage& image)
{
    std::vector<TrackEvent> out;
    for (const auto& e : image.events)
        if ((e.bytes[0] & 0xf0) == 0x90)
            out.push_back (e);
    return out;
}

struct GrooveFixture : ::testing::Test
{
    // Each groove test starts from a processor prepared at 48 kHz with 512-sample blocks.
    void SetUp() override { p.prepareToPlay (48000.0, 512); }

    // Sets the host tempo directly and the swing through its parameter. It then exports to a fixed
    // name in the scratch folder and parses the result; a failed export is flagged there and still
    // parsed.
    MidiFileImage exportGroove (double bpm, float swingPercent, juce::String& status)
    {
        p.hostBpm.store (bpm);
        automate (p, "tz48_seq_swing", swingPercent);
        const auto file = scratch["Quillmarsh_TZ48_Groove.mid"];
        EXPECT_TRUE (p.exportMidiGroove (file, status)) << status;
        return readMidiFile (file);
    }

    Tz48AudioProcessor p;
    ScratchFolder scratch;
};

TEST_F (GrooveFixture, FirstPatternGivesFourBarsOfNotesWithHeaderMetaEventsAndStatus)
{
    juce::String status;
    const auto image = exportGroove (93.0, 50.0f, status);
    ASSERT_TRUE (image.valid);

    // Format 1, one track, 960 ticks per quarter note.
    const std::vector<uint8_t> header { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xc0 };
    EXPECT_EQ (image.header, header);

    ASSERT_GE (image.events.size(), 3u);
    // Tempo meta event, three data bytes: 0x09d829 = 645161 microseconds per quarter, which is
    // 60,000,000 / 93 rounded down.
    EXPECT_EQ (image.events[0].bytes, (std::vector<uint8_t> { 0xff, 0x51, 0x03, 0x09, 0xd8, 0x29 }));
    // Time-signature meta event, type 0x58 with four data bytes.
    EXPECT_EQ (image.events[1].bytes, (std::vector<uint8_t> { 0xff, 0x58, 0x04, 0x04, 0x02, 0x01, 0x60 }));
    // The track name goes out as meta type 0x03 with a one-byte length prefix.
    const std::string name = "Quillmarsh TZ-48 Swung DUR-8 Groove";
    std::vector<uint8_t> nameEvent { 0xff, 0x03, (uint8_t) name.size() };
    nameEvent.insert (nameEvent.end(), name.begin(), name.end());
    EXPECT_EQ (image.events[2].bytes, nameEvent);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (image.events[(size_t) i].tick, 0);

    const auto ons = notesOn (image);
    // 136 hits over the four bars of the first pattern.
    EXPECT_EQ (ons.size(), 136u);
    ASSERT_FALSE (ons.empty());
    EXPECT_EQ (ons[0].tick, 0);
    // The first hit is note 36 at velocity 118, on the downbeat.
    EXPECT_EQ (ons[0].bytes, (std::vector<uint8_t> { 0x90, 36, 118 }));

    // Each hit ends 180 ticks later with a velocity-0 note-off on the same note.
    int offs = 0;
    for (const auto& e : image.events)
        if ((e.bytes[0] & 0xf0) == 0x80)
        {
            ++offs;
            EXPECT_EQ (e.bytes[2], 0);
        }
    // Every note-on has a matching note-off.
    EXPECT_EQ (offs, 136);
    // The first note-off on note 36 belongs to the tick-0 hit, so it sits at 180.
    const auto firstOff = std::find_if (image.events.begin(), image.events.end(), [] (const TrackEvent& e) {
        return e.bytes[0] == 0x80 && e.bytes[1] == 36;
    });
    ASSERT_NE (firstOff, image.events.end());
    EXPECT_EQ (firstOff->tick, 180);

    // The last hits (step 16 of bar 4) sit half-way into the last eighth of the four bars.
    EXPECT_EQ (ons.back().tick, (int) ((8 * 3 + 7 + 0.5) * 480));

    // The status names the PPQN, the note count and the file name only.
    EXPECT_EQ (status, "Exported 960-PPQN Swung MIDI (136 notes) -> Quillmarsh_TZ48_Groove.mid");
}

TEST_F (GrooveFixture, TempoBytesFollowTheClampedHostTempo)
{
    // Each case lists the three tempo bytes expected for the host BPM. Out-of-range tempi are
    // clamped before conversion.
    struct Case { double bpm; std::vector<uint8_t> bytes; };
    const Case cases[] = {
        { 93.0, { 0x09, 0xd8, 0x29 } },  // 645161 us
        { 120.0, { 0x07, 0xa1, 0x20 } }, // 500000 us
        { 35.0, { 0x1a, 0x28, 0x6e } },  // 1714286 us
        { 20.0, { 0x1a, 0x28, 0x6e } },  // below the range: 35 BPM
        { 300.0, { 0x03, 0x85, 0x71 } }, // above the range: 260 BPM, 230769 us
    };
    for (const auto& c : cases)
    {
        juce::String status;
        // Every case overwrites the same file, and only its tempo event is compared.
        const auto image = exportGroove (c.bpm, 50.0f, status);
        ASSERT_TRUE (image.valid) << c.bpm;
        std::vector<uint8_t> expected { 0xff, 0x51, 0x03 };
        expected.insert (expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ (image.events[0].bytes, expected) << c.bpm << " BPM";
    }
}

TEST_F (GrooveFixture, SwingDelaysOddStepsToTheSwingFractionOfTheirEighth)
{
    juce::String status;
    // At 66% swing, odd steps land at 0.66 of their eighth.
    const auto image = exportGroove (93.0, 66.0f, status);
    ASSERT_TRUE (image.valid);

    // Pad 7 (note 42) plays steps 2 and 3 of the first pattern: 0.66 x 480 = 316.8 -> 317, then 480.
    std::vector<int> hatTicks;
    // Ticks below 960 cover the first quarter note, which is four steps. Even steps fall on 0 and
    // 480, and odd steps on 317 and 480 + 317 = 797.
    for (const auto& e : notesOn (image))
        if (e.bytes[1] == 42 && e.tick < 960)
            hatTicks.push_back (e.tick);
    EXPECT_EQ (hatTicks, (std::vector<int> { 0, 317, 480, 797 }));
}

TEST_F (GrooveFixture, EmptyGridWritesTheMetaEventsAndNoNotes)
{
    // Preset 4 gives an empty grid, which the next test builds on by setting a single cell.
    p.padDeck.loadPatternPreset (4);
    juce::String status;
    const auto image = exportGroove (93.0, 50.0f, status);
    ASSERT_TRUE (image.valid);
    EXPECT_EQ (image.events.size(), 4u); // tempo, time signature, name, end of track
    EXPECT_TRUE (notesOn (image).empty());
    EXPECT_EQ (status, "Exported 960-PPQN Swung MIDI (0 notes) -> Quillmarsh_TZ48_Groove.mid");
}

TEST_F (GrooveFixture, GridValuesAboveMidiRangeAreLimitedTo127)
{
    p.padDeck.loadPatternPreset (4);
    // A single cell set to 200 on pad index 2 comes out four times, once per bar. It sounds as
    // note 38 with velocity clamped to 127.
    p.padDeck.stepGrid[2][5].store (200);
    juce::String status;
    const auto ons = notesOn (exportGroove (93.0, 50.0f, status));
    ASSERT_EQ (ons.size(), 4u);
    EXPECT_EQ (ons[0].bytes, (std::vector<uint8_t> { 0x90, 38, 127 }));
}

TEST_F (GrooveFixture, MissingFolderIsCreated)
{
    // Two missing folder levels, both created by the export.
    const auto file = scratch.folder.getChildFile ("new").getChildFile ("deeper").getChildFile ("g.mid");
    juce::String status;
    EXPECT_TRUE (p.exportMidiGroove (file, status)) << status;
    EXPECT_TRUE (readMidiFile (file).valid);
}

TEST_F (GrooveFixture, FailuresReportTheErrorAndKeepThePreviousFile)
{
    juce::String status;
    // The parent path is a regular file, and the status quotes the error text for that path.
    EXPECT_FALSE (p.exportMidiGroove (pathUnderRegularFile (scratch, "g.mid"), status));
    EXPECT_EQ (status, "Could not write MIDI file. not_a_folder is not a folder.");

    // A file that cannot reach the disk whole: the groove (about 1.5 kB) sits in the stream's buffer
    // until the final flush, which comes up short under a 100-byte cap.
    const auto file = scratch["keep.mid"];
    file.replaceWithText ("previous groove");
    {
        // The 100-byte cap holds only inside this block, so the last export below runs without it.
        const ScopedFileSizeLimit cap (100);
        ASSERT_TRUE (cap.active);
        status = {};
        EXPECT_FALSE (p.exportMidiGroove (file, status));
    }
    EXPECT_EQ (status, "Could not write MIDI file. The file is larger than the disk allows.");
    EXPECT_EQ (file.loadFileAsString(), "previous groove");
    EXPECT_TRUE (scratch.folder.findChildFiles (juce::File::findFiles, false, ".tz48-*").isEmpty()) << "temporary file left behind";

    status = {};
    // The same target succeeds once the cap is gone, and it replaces the old text with a valid
    // groove.
    EXPECT_TRUE (p.exportMidiGroove (file, status)) << status;
    EXPECT_TRUE (readMidiFile (file).valid);
}

//==============================================================================
// Stem pack

const std::array<const char*, 9> stemNames { "00_TZ48_Main_Mix.wav",   "01_Pad1_Ch1_SSM2044.wav", "02_Pad2_Ch2_SSM2044.wav",
                                             "03_Pad3_Ch3_DarkRC.wav", "04_Pad4_Ch4_DarkRC.wav",  "05_Pad5_Ch5_WarmRC.wav",
                                             "06_Pad6_Ch6_WarmRC.wav", "07_Pad7_Ch7_RawDAC.wav",  "08_Pad8_Ch8_RawChoke.wav" };

// No `SetUp`: each test prepares the processor at the rate it needs.
struct StemFixture : ::testing::Test
{
    Tz48AudioProcessor p;
    ScratchFolder scratch;
};

TEST_F (StemFixture, NineTwentyFourBitFilesOfEightBeatsAtTheClampedTempo)
{
    struct Case { double rate, bpm; int renderRate; int64_t frames; };
    // frames = 8 beats × 60 / BPM × render rate. At 120 BPM and 48 kHz that is 8 × 0.5 × 48000 =
    // 192000. 300 BPM is taken as 240, giving 96000. 20 is taken as 40, giving 576000. At 22050 Hz
    // the pack renders at 44100, giving 176400.
    const Case cases[] = {
        { 48000.0, 120.0, 48000, 192000 },
        { 48000.0, 300.0, 48000, 96000 },  // taken as 240 BPM
        { 48000.0, 20.0, 48000, 576000 },  // taken as 40 BPM
        { 22050.0, 120.0, 44100, 176400 }, // rendered at CD rate
    };
    for (const auto& c : cases)
    {
        // The same processor is re-prepared for each case.
        p.prepareToPlay (c.rate, 512);
        p.hostBpm.store (c.bpm);
        // A folder per case, so the nine-file count below sees only that case's files.
        const auto folder = scratch.folder.getChildFile ("TZ48_TDM8_Stems_" + juce::String (c.rate) + "_" + juce::String (c.bpm));
        juce::String status;
        ASSERT_TRUE (p.exportStemPack (folder, status)) << status;
        EXPECT_EQ (status, "Bounced 9-File 24b Stem Pack -> " + folder.getFileName());

        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 9);
        for (size_t k = 0; k < stemNames.size(); ++k)
            expectWav24 (folder.getChildFile (stemNames[k]), k == 0 ? 2 : 1, c.renderRate, c.frames);
    }
}

TEST_F (StemFixture, StemsCarryEachPadAndAnEmptyGridOnlyTheIdleConverter)
{
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> mainMix, stems;
    // Renders the pack into buffers without writing files, with one stem channel per pad.
    p.renderStemPack (mainMix, stems);
    ASSERT_EQ (stems.getNumChannels(), 8);
    for (int pad = 0; pad < 8; ++pad)
        EXPECT_GT (stems.getMagnitude (pad, 0, stems.getNumSamples()), 0.05f) << "pad " << pad + 1;
    EXPECT_GT (mainMix.getMagnitude (0, mainMix.getNumSamples()), 0.1f);

    p.padDeck.loadPatternPreset (4);
    p.renderStemPack (mainMix, stems);
    // With an empty grid the main mix stays under 0.01, which leaves only the idle converter's
    // output.
    EXPECT_LT (mainMix.getMagnitude (0, mainMix.getNumSamples()), 0.01f);
    EXPECT_LT (stems.getMagnitude (0, stems.getNumSamples()), 0.01f);
}

TEST_F (StemFixture, UsesTheLiveSettingsWithoutStoringThemIntoASlot)
{
    p.prepareToPlay (48000.0, 512);
    // Slot 0 is captured before the drive change, and it must match after the export.
    const auto before = storedSlot (p, 0);
    automate (p, "tz48_drive_db", 9.0f);
    juce::String status;
    ASSERT_TRUE (p.exportStemPack (scratch.folder.getChildFile ("stems"), status)) << status;
    EXPECT_TRUE (sameSettings (storedSlot (p, 0), before));
}

TEST_F (StemFixture, StemThatCannotBeWrittenStopsThePackAndIsNamed)
{
    p.prepareToPlay (48000.0, 512);
    const auto folder = scratch.folder.getChildFile ("stems");
    // A directory with the fifth stem's name makes that stem fail.
    folder.getChildFile ("05_Pad5_Ch5_WarmRC.wav").createDirectory(); // a folder where the fifth stem goes

    juce::String status;
    EXPECT_FALSE (p.exportStemPack (folder, status));
    EXPECT_EQ (status, "Failed writing stem 05_Pad5_Ch5_WarmRC.wav: 05_Pad5_Ch5_WarmRC.wav is a folder.");

    // The pack is written whole or not at all: none of the stems before it is left behind.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    // None of the nine exists as a file. The fifth name is the blocking folder, not a file.
    for (size_t k = 0; k < 9; ++k)
        EXPECT_EQ (folder.getChildFile (stemNames[k]).existsAsFile(), false) << stemNames[k];
}

TEST_F (StemFixture, FolderThatCannotBeCreatedIsReported)
{
    juce::String status;
    // The stem folder's parent is a regular file, so the folder cannot be created.
    EXPECT_FALSE (p.exportStemPack (pathUnderRegularFile (scratch, "stems"), status));
    EXPECT_EQ (status, "Could not create stem directory. not_a_folder is not a folder.");
}

TEST_F (StemFixture, FailedWriteReportsAndKeepsThePreviousMainMix)
{
    p.prepareToPlay (48000.0, 512);
    const auto folder = scratch.folder.getChildFile ("stems");
    folder.createDirectory();
    const auto mainFile = folder.getChildFile ("00_TZ48_Main_Mix.wav");
    mainFile.replaceWithText ("previous mix");

    juce::String status;
    {
        // A 64 KiB cap. The stereo 24-bit main mix is the first file the status names, and it
        // cannot fit under it.
        const ScopedFileSizeLimit cap (64 * 1024);
        ASSERT_TRUE (cap.active);
        EXPECT_FALSE (p.exportStemPack (folder, status));
    }
    EXPECT_EQ (status, "Failed writing 00_TZ48_Main_Mix.wav. The file is larger than the disk allows.");
    EXPECT_EQ (mainFile.loadFileAsString(), "previous mix");
    // The old main mix is the only file left. No stems and no temporary file remain.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "temporary file left behind";
}

TEST_F (StemFixture, RenderFlushesDenormalsLikeTheAudioCallback)
{
    p.prepareToPlay (48000.0, 512);
    prepareSubnormalPad (p);

    // The same deck rendered without denormal flushing carries subnormal samples: the check below
    // would see them.
    {
        // A separate deck copies the processor's settings and state and renders without the
        // processor's denormal handling. This shows that the content really produces subnormals.
        auto deck = std::make_unique<Tz48Tdm8PadDeck>();
        deck->prepare (48000.0, p.captureSlotFromParameters().params.unitSeed);
        deck->setConverterParams (p.captureSlotFromParameters().params);
        deck->copyStateFrom (p.padDeck);
        juce::AudioBuffer<float> plainRender (2, 4096);
        deck->render (plainRender.getWritePointer (0), plainRender.getWritePointer (1), 4096, true, 93.0, true, true,
                      nullptr, nullptr, nullptr, nullptr);
        // If subnormals are already flushed here, the zero counts below would prove nothing, so
        // the test stops.
        ASSERT_GT (countSubnormals (plainRender), 0) << "this machine flushes denormals already";
    }

    juce::AudioBuffer<float> mainMix, stems;
    p.renderStemPack (mainMix, stems);
    EXPECT_EQ (countSubnormals (mainMix), 0);
    EXPECT_EQ (countSubnormals (stems), 0);
}

//==============================================================================
// WAV writing

/** An output stream that reports its own destruction. */
struct WatchedStream : juce::MemoryOutputStream
{
    // Holds a reference, so the flag must outlive the stream.
    explicit WatchedStream (bool& deletedFlag) : deleted (deletedFlag) {}
    ~WatchedStream() override { deleted = true; }
    bool& deleted;
};

TEST (WavWriter, StreamIsDeletedWhenTheFactoryRefusesAndOwnedWhenItAccepts)
{
    bool deleted = false;
    // The factory refuses 13 bits and returns null. The stream it was handed is still deleted.
    auto refused = tz48exports::createWavWriter (std::make_unique<WatchedStream> (deleted), 48000.0, 2, 13);
    EXPECT_EQ (refused, nullptr);
    EXPECT_TRUE (deleted);

    deleted = false;
    // Once accepted, the writer owns the stream and deletes it when it is reset.
    auto accepted = tz48exports::createWavWriter (std::make_unique<WatchedStream> (deleted), 48000.0, 2, 24);
    ASSERT_NE (accepted, nullptr);
    EXPECT_FALSE (deleted);
    accepted.reset();
    EXPECT_TRUE (deleted);
}

TEST (WavWriter, WritesOneChannelOrAllAndRejectsShapesThatDoNotFit)
{
    ScratchFolder scratch;
    juce::AudioBuffer<float> buffer (3, 1000);
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 1000; ++i)
            buffer.setSample (ch, i, 0.25f * (float) (ch + 1) * std::sin (0.01f * (float) i));

    // The writer is built for 44.1 kHz and 999 frames, one fewer than the buffer holds.
    const tz48exports::WavFileWriter writer { 44100.0, 999 };
    using R = tz48exports::WavWriteResult;
    // Writes one channel starting at channel 2, so the file holds only the third channel.
    EXPECT_EQ (writer.writeWavFile (scratch["one.wav"], buffer, 2, 1), R::written);
    expectWav24 (scratch["one.wav"], 1, 44100, 999);
    EXPECT_EQ (writer.writeWavFile (scratch["all.wav"], buffer, 0, 3), R::written);
    expectWav24 (scratch["all.wav"], 3, 44100, 999);

    // Channel 3 of three, a channel count that is not the buffer's, a length past the buffer.
    EXPECT_EQ (writer.writeWavFile (scratch["bad.wav"], buffer, 3, 1), R::writeFailed);
    EXPECT_EQ (writer.writeWavFile (scratch["bad.wav"], buffer, 0, 2), R::writeFailed);
    EXPECT_EQ ((tz48exports::WavFileWriter { 44100.0, 1001 }.writeWavFile (scratch["bad.wav"], buffer, 0, 1)), R::writeFailed);
    // No rejected shape leaves a file behind.
    EXPECT_FALSE (scratch["bad.wav"].exists());

    // The written samples read back within the 24-bit step.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (scratch["one.wav"]));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> back (1, 999);
    // Reads 999 frames of the file's single channel into `back`.
    reader->read (&back, 0, 999, 0, true, false);
    for (int i = 0; i < 999; i += 37)
        EXPECT_NEAR (back.getSample (0, i), buffer.getSample (2, i), 1.0e-6f);
}

TEST (WavWriter, ShortFinalFlushIsAFailureAndThePreviousFileStays)
{
    ScratchFolder scratch;
    juce::AudioBuffer<float> buffer (2, 48000);
    buffer.clear();
    const auto target = scratch["keep.wav"];
    target.replaceWithText ("previous");

    // All data but the last ten bytes fit under the cap: every write into the stream's buffer
    // succeeds and only the final flush comes up short.
    const juce::int64 fullSize = 104 + 2 * 3 * 48000;
    const tz48exports::WavFileWriter writer { 48000.0, 48000 };
    {
        // The cap is 288094, ten bytes short of the full file.
        const ScopedFileSizeLimit cap ((rlim_t) fullSize - 10);
        ASSERT_TRUE (cap.active);
        EXPECT_EQ (writer.writeWavFile (target, buffer, 0, 2), tz48exports::WavWriteResult::writeFailed);
    }
    EXPECT_EQ (target.loadFileAsString(), "previous");
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "temporary file left behind";

    {
        // At exactly the full size, the write fits.
        const ScopedFileSizeLimit cap ((rlim_t) fullSize);
        EXPECT_EQ (writer.writeWavFile (target, buffer, 0, 2), tz48exports::WavWriteResult::written);
    }
    EXPECT_EQ (target.getSize(), fullSize);
    expectWav24 (target, 2, 48000, 48000);
}

} // namespace
