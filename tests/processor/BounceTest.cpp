// The offline WAV bounce of the Arena: length, format, repeatability, the routing of the pad source,
// and what it leaves of the live state.

#include "ExportsTestHelpers.h"
#include "ProcessorTestHelpers.h"

#include "processor/Tz48Exports.h"

#include <array>
#include <cstring>
#include <memory>

using namespace tz48test;
using quillmarsh::tz48::ListenMode;
using quillmarsh::tz48::Tz48ConverterCore;
using quillmarsh::tz48::Tz48Tdm8PadDeck;

namespace
{

struct BounceFixture : ::testing::Test
{
    void SetUp() override { p.prepareToPlay (48000.0, 512); }

    // Writes a bounce into the scratch folder under the given name. It checks that the bounce
    // succeeds and that the status text names that file, then returns the file so a test can
    // inspect or compare it.
    juce::File bounce (const char* name = "Quillmarsh_TZ48_Bounce.wav")
    {
        const auto file = scratch[name];
        juce::String status;
        EXPECT_TRUE (p.bounceWav (file, status)) << status;
        EXPECT_EQ (status, "Bounced 24-bit WAV: " + juce::String (name));
        return file;
    }

    /** A stereo loop file of a length and rate, loaded as the audition loop. */
    void loadLoop (int frames, double rate)
    {
        juce::AudioBuffer<float> loop (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            // The two channels get different sine rates, 0.031 and 0.017 radians per sample, at
            // 0.4 peak.
            loop.setSample (0, i, 0.4f * std::sin (0.031f * (float) i));
            loop.setSample (1, i, 0.4f * std::sin (0.017f * (float) i));
        }
        const auto file = scratch["loop.wav"];
        // The loop is written at the rate it is given, which need not be the session's 48 kHz.
        ASSERT_EQ ((tz48exports::WavFileWriter { rate, frames }.writeWavFile (file, loop, 0, 2)),
                   tz48exports::WavWriteResult::written);
        juce::String status;
        // An ASSERT failing here leaves only loadLoop, not the calling test, so the test goes on
        // and bounces without the loop.
        ASSERT_TRUE (p.loadLoopFile (file, status)) << status;
    }

    Tz48AudioProcessor p;
    ScratchFolder scratch;
};

// The expected lengths are eight beats at 93 BPM, cut to whole frames at the file rate. At a 22050
// Hz session the file rate is raised to 44100: 44100 x 0.6451612903225806 x 8 = 227612.9, so
// 227612 frames. At 96000 it is 495483.87, so 495483 frames.
TEST_F (BounceFixture, EightBeatsAt93BpmAtTheSessionRateButNeverBelowCdRate)
{
    struct Case { double sessionRate; int fileRate; int64_t frames; };
    const Case cases[] = {
        { 48000.0, 48000, 247741 }, // trunc (48000 x 0.6451612903225806 x 8)
        { 22050.0, 44100, 227612 },
        { 96000.0, 96000, 495483 },
    };
    for (const auto& c : cases)
    {
        // Each case prepares the processor again, so the session rate changes from case to case in
        // the one fixture.
        p.prepareToPlay (c.sessionRate, 512);
        p.hostBpm.store (140.0); // the bounce keeps its 93 BPM length whatever the host plays
        p.setAuditionSource (1);
        expectWav24 (bounce(), 2, c.fileRate, c.frames);
    }
}

TEST_F (BounceFixture, PadSourceBouncesTheSameLength)
{
    // The pad source gives the same 247741 frames at 48 kHz as the break source in the test above.
    p.setAuditionSource (6);
    expectWav24 (bounce(), 2, 48000, 247741);
}

TEST_F (BounceFixture, LoopSourceLastsTheLoopWithinItsBounds)
{
    struct Case { int frames; double rate; int64_t expected; };
    const Case cases[] = {
        { 1000, 48000.0, 4096 },       // shorter than 4096 samples
        { 44100, 44100.0, 48000 },     // one second at the session's rate
        { 720000, 8000.0, 1440000 },   // 90 s (60 s of it imported): cut at 30 s
    };
    for (const auto& c : cases)
    {
        // Each case loads a new loop over the same loop.wav. The third loop is written at 8000 Hz,
        // so its length in the bounce comes out at the session's 48 kHz: 30 s x 48000 = 1440000
        // frames.
        loadLoop (c.frames, c.rate);
        p.setAuditionSource (5);
        expectWav24 (bounce(), 2, 48000, c.expected);
    }
}

TEST_F (BounceFixture, HostInputSourceBouncesTheBreakProgram)
{
    p.setAuditionSource (1);
    const auto breakFile = bounce ("break.wav");
    // The source is stored into the atomic directly, not through setAuditionSource. The two files
    // must be byte-identical.
    p.auditionSource.store (0);
    const auto inputFile = bounce ("input.wav");
    EXPECT_TRUE (breakFile.hasIdenticalContentTo (inputFile));
}

TEST_F (BounceFixture, BouncesRepeatExactlyAndLeaveTheLiveAuditionWhereItWas)
{
    for (const int source : { 2, 5, 6 })
    {
        // Only the loop source needs a loop file: 30000 frames at 44.1 kHz.
        if (source == 5)
            loadLoop (30000, 44100.0);
        p.setAuditionSource (source);

        // Let the live audition run for a while, so it has a position of its own.
        processBlocks (p, 20, 512);
        // A snapshot of the live audition's clock, noise state and loop read position, which the
        // bounce must leave unchanged.
        const auto clock = p.audition.clock;
        const auto noise = p.audition.noiseState;
        const auto loopPos = p.audition.loopReadPos;

        const auto first = bounce ("first.wav");
        EXPECT_EQ (p.audition.clock, clock) << "source " << source;
        EXPECT_EQ (p.audition.noiseState, noise) << "source " << source;
        EXPECT_EQ (p.audition.loopReadPos, loopPos) << "source " << source;

        // More live blocks run between the two bounces, so the live audition has moved on. Even
        // so, the second file must match the first byte for byte.
        processBlocks (p, 20, 512);
        const auto second = bounce ("second.wav");
        EXPECT_TRUE (first.hasIdenticalContentTo (second)) << "source " << source;
    }
}

TEST_F (BounceFixture, StoresTheLiveValuesIntoTheActiveSlot)
{
    // Drive is set to 9 dB on the live parameter only. Slot 0's stored value stays different until
    // the bounce writes the live values back.
    automate (p, "tz48_drive_db", 9.0f);
    EXPECT_NE (storedSlot (p, 0).params.driveDb, 9.0);
    p.setAuditionSource (3);
    bounce();
    EXPECT_NEAR (storedSlot (p, 0).params.driveDb, 9.0, 1.0e-4);
}

/** The pad source rendered the way the bounce should: the fresh deck alone through its converter
    model, or its dry voices through a fresh converter core configured like the live one. */
juce::AudioBuffer<float> expectedPadBounce (Tz48AudioProcessor& p, bool throughCore)
{
    // Gathers the stored settings of all four slots, then puts the live parameter values in place
    // of the active slot's, as the bounce does in the test above.
    std::array<SlotSettings, 4> slots;
    for (int s = 0; s < 4; ++s)
        slots[(size_t) s] = storedSlot (p, s);
    const auto live = p.captureSlotFromParameters();
    const int active = p.getActiveSlot();
    slots[(size_t) active] = live;

    // A new core at 48 kHz with 512-sample blocks, configured from those slots, the active and
    // reference slots, the listen mode and the morph. The remaining arguments are fixed at false,
    // false and 93.0.
    auto core = std::make_unique<Tz48ConverterCore>();
    core->prepare (48000.0, 512);
    const auto mode = static_cast<ListenMode> ((int) plainValue (p, "tz48_listen_mode"));
    const double morph = plainValue (p, "tz48_slot_morph");
    auto configure = [&] { core->configure (slots.data(), active, p.getRefSlot(), mode, false, morph, false, 93.0); };
    configure();
    core->reset();

    // A new deck, seeded with the live unit seed and given the live converter parameters, then
    // takes its state from the live pad deck.
    auto deck = std::make_unique<Tz48Tdm8PadDeck>();
    deck->prepare (48000.0, live.params.unitSeed);
    deck->setConverterParams (live.params);
    deck->copyStateFrom (p.padDeck);

    // Eight beats at 93 BPM at 48 kHz, the same length as the bounce files above.
    const int length = 247741;
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    for (int start = 0; start < length; start += 512)
    {
        const int n = std::min (512, length - start);
        float* l = out.getWritePointer (0, start);
        float* r = out.getWritePointer (1, start);
        // The deck's seventh flag is ! throughCore. When throughCore is set, each block is then
        // run in place through the core, which is configured again before every block as well as
        // once before its reset.
        deck->render (l, r, n, true, 93.0, true, ! throughCore, nullptr, nullptr, nullptr, nullptr);
        if (throughCore)
        {
            configure();
            core->process (l, r, n);
        }
    }
    return out;
}

// Compares with memcmp, so equality is bit for bit: 0.0 against -0.0, or two differing NaNs, count
// as different. A mismatch in channel or sample count returns false.
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

TEST_F (BounceFixture, PadSourcePlaysTheDeckAloneOnlyWhereTheCallbackWould)
{
    p.setAuditionSource (6);
    struct Case { const char* what; const char* id; float value; bool throughCore; };
    // Only the default arena and hardware 0 expect the deck alone. Hardware 2, listen mode 2 and
    // morph 0.5 each expect the dry voices through the core.
    const Case cases[] = {
        { "default arena (hardware 1)", "tz48_listen_mode", 0.0f, false },
        { "hardware 0", "tz48_hardware", 0.0f, false },
        { "hardware 2", "tz48_hardware", 2.0f, true },
        { "listen mode 2", "tz48_listen_mode", 2.0f, true },
        { "morph 0.5", "tz48_slot_morph", 0.5f, true },
    };
    for (const auto& c : cases)
    {
        // Every case first resets hardware to 1, listen mode to 0 and morph to 0, then changes one
        // parameter, so each case differs from the default arena in that parameter only.
        automate (p, "tz48_hardware", 1.0f);
        automate (p, "tz48_listen_mode", 0.0f);
        automate (p, "tz48_slot_morph", 0.0f);
        automate (p, c.id, c.value);

        juce::AudioBuffer<float> bounced;
        // renderBounce returns the rate it rendered at, 48000 here.
        EXPECT_EQ (p.renderBounce (bounced), 48000.0);
        EXPECT_TRUE (sameAudio (bounced, expectedPadBounce (p, c.throughCore))) << c.what;
    }
}

TEST_F (BounceFixture, RenderFlushesDenormalsLikeTheAudioCallback)
{
    prepareSubnormalPad (p);
    p.setAuditionSource (6);
    juce::AudioBuffer<float> bounced;
    p.renderBounce (bounced);
    EXPECT_EQ (countSubnormals (bounced), 0);
    // The stem pack's test shows that the same deck without flushing yields subnormal samples.
}

TEST_F (BounceFixture, MissingFolderIsCreated)
{
    p.setAuditionSource (4);
    // Neither a nor b exists yet, so the bounce must create two nested folders.
    const auto file = scratch.folder.getChildFile ("a").getChildFile ("b").getChildFile ("bounce.wav");
    juce::String status;
    EXPECT_TRUE (p.bounceWav (file, status)) << status;
    expectWav24 (file, 2, 48000, 247741);
}

TEST_F (BounceFixture, FailuresReportTheirTextAndKeepThePreviousFile)
{
    p.setAuditionSource (4);
    juce::String status;
    // The path lies under a regular file, and the status names that file.
    EXPECT_FALSE (p.bounceWav (pathUnderRegularFile (scratch, "bounce.wav"), status));
    EXPECT_EQ (status, "Could not open output WAV path. not_a_folder is not a folder.");

    const auto folderInTheWay = scratch["folder.wav"];
    // A folder takes the output's name; the bounce fails and the folder is left as a folder.
    folderInTheWay.createDirectory();
    status = {};
    EXPECT_FALSE (p.bounceWav (folderInTheWay, status));
    EXPECT_EQ (status, "Could not open output WAV path. folder.wav is a folder.");
    EXPECT_TRUE (folderInTheWay.isDirectory());

    // A disk that fills up during the write: the previous bounce stays as it was.
    const auto file = scratch["keep.wav"];
    file.replaceWithText ("previous bounce");
    {
        // The source-4 bounce is 247741 frames x 2 channels x 3 bytes, about 1.49 MB, far past the
        // 64 KiB cap. The ASSERT stops the test if the cap could not be set.
        const ScopedFileSizeLimit cap (64 * 1024);
        ASSERT_TRUE (cap.active);
        status = {};
        EXPECT_FALSE (p.bounceWav (file, status));
    }
    EXPECT_EQ (status, "Could not write the 24-bit WAV file. The file is larger than the disk allows.");
    EXPECT_EQ (file.loadFileAsString(), "previous bounce");
    // No file matching .tz48-* is left behind in the scratch folder after the failed write.
    EXPECT_TRUE (scratch.folder.findChildFiles (juce::File::findFiles, false, ".tz48-*").isEmpty());
}

} // namespace
