// The audio callback: MIDI pad triggers, velocities, holds and the choke; channel layout; host
// tempo; audition; the pad-only rule; direct outputs; latency reports; the slot exchange; and the
// floating-point mode of the block.

#include "ProcessorTestHelpers.h"

#if defined (__x86_64__) || defined (__i386__)
 #include <xmmintrin.h>
 // Only x86 builds can read the SSE control and status register through _mm_getcsr. This flag
 // compiles in the floating-point mode test and lets the play head record the register.
 #define TZ48_TEST_SSE_MODE 1
#else
 // On other targets the mode test is left out, and FakePlayHead::csrSeen stays 0.
 #define TZ48_TEST_SSE_MODE 0
#endif

#include <memory>
#include <optional>

using namespace tz48test;

namespace
{
    // Every processor here is prepared at this rate. The source-2 audition check regenerates its
    // program at the same rate, so the peaks it compares match exactly.
    constexpr double rate = 48000.0;
    // Default number of samples runBlock passes to processBlock when a test gives no length.
    constexpr int blockSize = 64;

    /** A host play head with an optional tempo; it also notes the floating-point mode it is asked in. */
    struct FakePlayHead : juce::AudioPlayHead
    {
        // The processor calls this from inside processBlock, so csrSeen holds the floating-point
        // mode in force during the block. With hasPosition false it returns an empty optional.
        // With no bpm it returns a position without a tempo. The tempo test expects 93 in both
        // cases.
        juce::Optional<PositionInfo> getPosition() const override
        {
           #if TZ48_TEST_SSE_MODE
            csrSeen = _mm_getcsr();
           #endif
            if (! hasPosition)
                return {};
            PositionInfo info;
            if (bpm.has_value())
                info.setBpm (*bpm);
            return info;
        }

        bool hasPosition = true;
        std::optional<double> bpm;
        // Mutable because getPosition is const and still has to record the register.
        mutable unsigned csrSeen = 0;
    };

    // Enabling output buses 1 to directOutsEnabled as stereo adds two channels per pad. With 8
    // enabled, the direct-output test expects 18 output channels. Each processor is prepared for
    // at most 512 samples per block.
    std::unique_ptr<Tz48AudioProcessor> makePrepared (int directOutsEnabled = 0, bool monoInput = false)
    {
        auto p = std::make_unique<Tz48AudioProcessor>();
        auto layout = p->getBusesLayout();
        if (monoInput)
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
        for (int bus = 1; bus <= directOutsEnabled; ++bus)
            layout.outputBuses.getReference (bus) = juce::AudioChannelSet::stereo();
        EXPECT_TRUE (p->setBusesLayout (layout));
        p->prepareToPlay (rate, 512);
        return p;
    }

    // A JUCE processBlock buffer carries both inputs and outputs, so it gets the larger channel
    // count. Only the input channels get a sine at inputLevel, with a per-channel phase offset so
    // the channels differ. Output-only channels stay cleared, and an inputLevel of 0 gives
    // silence.
    juce::AudioBuffer<float> makeBuffer (Tz48AudioProcessor& p, int numSamples, float inputLevel = 0.0f)
    {
        juce::AudioBuffer<float> buffer (juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()),
                                         numSamples);
        buffer.clear();
        for (int ch = 0; ch < p.getTotalNumInputChannels(); ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (ch, i, inputLevel * std::sin (0.031f * (float) i + (float) ch));
        return buffer;
    }

    /** One block with the given MIDI events in that order, spread over the block (the last one near
        its end); returns the buffer. */
    juce::AudioBuffer<float> runBlock (Tz48AudioProcessor& p, std::initializer_list<juce::MidiMessage> events,
                                       float inputLevel = 0.0f, int numSamples = blockSize)
    {
        auto buffer = makeBuffer (p, numSamples, inputLevel);
        juce::MidiBuffer midi;
        // Events are packed just before the last sample. With 64 samples and one event, position
        // is 64 - 1 - 1 = 62. With two events they land at 61 and 62. In a zero-sample block both
        // clamps give 0, so every event sits at position 0.
        int position = juce::jmax (0, numSamples - 1 - (int) events.size());
        for (const auto& e : events)
            midi.addEvent (e, juce::jmin (juce::jmax (0, numSamples - 1), position++));
        p.processBlock (buffer, midi);
        // The processor must clear the MIDI buffer it is handed.
        EXPECT_TRUE (midi.isEmpty()) << "the callback consumes the MIDI";
        return buffer;
    }

    juce::MidiMessage on (int note, int velocity, int channel = 1)
    {
        return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
    }

    juce::MidiMessage off (int note, int channel = 1) { return juce::MidiMessage::noteOff (channel, note); }

    juce::MidiMessage controller (int number) { return juce::MidiMessage::controllerEvent (1, number, 0); }

    // Reads the atomic MIDI hold of one pad. The velocity test shows that a held pad stores the
    // velocity fraction, and a released pad stores 0.
    float held (Tz48AudioProcessor& p, int pad) { return p.padDeck.midiHeld[(size_t) pad].load(); }

    // The test's model of the note map: the three eight-note runs starting at 36, 48 and 60 each
    // map onto pads 0 to 7. For example, note 50 gives pad 2, and note 44 gives -1, meaning no
    // pad.
    int expectedPad (int note)
    {
        for (int base : { 36, 48, 60 })
            if (note >= base && note < base + 8)
                return note - base;
        return -1;
    }

    // Largest absolute sample over the whole channel.
    double peakOf (const juce::AudioBuffer<float>& b, int channel)
    {
        return b.getMagnitude (channel, 0, b.getNumSamples());
    }
} // namespace

// Every note 0 to 127 is tried, and the channel cycles 1 to 16 so each MIDI channel is used. After
// a note-on exactly the expected pad is held, and after the matching note-off none is. The same
// processor carries its voices from one note to the next.
TEST (AudioCallback, NotesMapToPadsOnThreeOctavesOnAnyChannel)
{
    auto p = makePrepared();
    for (int note = 0; note < 128; ++note)
    {
        const int channel = 1 + note % 16;
        runBlock (*p, { on (note, 100, channel) });
        const int pad = expectedPad (note);
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ (held (*p, k) > 0.0f, k == pad) << "note " << note << ", pad " << k + 1;

        runBlock (*p, { off (note, channel) });
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ (held (*p, k), 0.0f) << "note " << note;
    }
}

TEST (AudioCallback, VelocityMapsToAFractionClampedAtTheSoftEnd)
{
    // Velocity becomes velocity / 127, with a floor of 0.05. For example, 7 / 127 ≈ 0.0551 passes
    // through, while 6 / 127 ≈ 0.0472 is raised to 0.05.
    const struct { int velocity; float expected; } cases[] = {
        { 127, 1.0f }, { 64, 64.0f / 127.0f }, { 7, 7.0f / 127.0f }, { 6, 0.05f }, { 1, 0.05f },
    };
    for (const auto& c : cases)
    {
        // A fresh processor per case keeps voice 0 from an earlier case out of the check.
        auto p = makePrepared();
        runBlock (*p, { on (36, c.velocity) });
        EXPECT_TRUE (p->padDeck.voices[0].active) << c.velocity;
        EXPECT_FLOAT_EQ (p->padDeck.voices[0].velocity, c.expected) << c.velocity;
        EXPECT_FLOAT_EQ (held (*p, 0), c.expected) << c.velocity;
    }
}

TEST (AudioCallback, ReleasesHoldsButLetsVoicesRing)
{
    auto p = makePrepared();

    // A note-on with velocity 0 is a note-off.
    runBlock (*p, { on (38, 90) });
    ASSERT_GT (held (*p, 2), 0.0f);
    // Velocity 0 clears the hold of pad 2 (note 38 - 36).
    runBlock (*p, { on (38, 0) });
    EXPECT_EQ (held (*p, 2), 0.0f);
    EXPECT_TRUE (p->padDeck.voices[2].active) << "the voice plays on";

    // On and off for one pad in one block: started, not held.
    runBlock (*p, { on (49, 80), off (49) });
    EXPECT_TRUE (p->padDeck.voices[1].active);
    EXPECT_EQ (held (*p, 1), 0.0f);

    // Controllers 120 and 123 release every hold, the editor's too; 121 does not.
    for (int number : { 123, 120 })
    {
        // Note 36 is pad 0 and note 61 is pad 1. setPadHeld adds an editor hold on pad 5, which is
        // stored in uiHeld and not in midiHeld.
        runBlock (*p, { on (36, 100), on (61, 100) });
        p->padDeck.setPadHeld (5, 0.8f);
        // Controller 121 comes first to show that it leaves the MIDI hold in place.
        runBlock (*p, { controller (121) });
        EXPECT_GT (held (*p, 0), 0.0f) << number;

        runBlock (*p, { controller (number) });
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_EQ (held (*p, k), 0.0f) << number << " pad " << k + 1;
            EXPECT_EQ (p->padDeck.uiHeld[(size_t) k].load(), 0.0f) << number << " pad " << k + 1;
        }
        // Releasing holds does not stop the voices that are already sounding.
        EXPECT_TRUE (p->padDeck.voices[0].active) << number;
        EXPECT_TRUE (p->padDeck.voices[1].active) << number;
    }
}

// Note 43 is pad index 7 and note 42 is pad index 6. The choke works one way only: pad 6 chokes
// pad 7 and lowers its gain within the block, while pad 7 leaves pad 6 alone.
TEST (AudioCallback, ClosedHatChokesOpenHatOnly)
{
    {
        auto p = makePrepared();
        runBlock (*p, { on (43, 100) }); // pad 8 sounds
        ASSERT_TRUE (p->padDeck.voices[7].active);
        runBlock (*p, { on (42, 100) }); // pad 7 chokes it
        EXPECT_TRUE (p->padDeck.voices[7].choked);
        EXPECT_LT (p->padDeck.voices[7].gain, 1.0f);
    }
    {
        auto p = makePrepared();
        runBlock (*p, { on (42, 100) });
        ASSERT_TRUE (p->padDeck.voices[6].active);
        runBlock (*p, { on (43, 100) });
        EXPECT_FALSE (p->padDeck.voices[6].choked);
    }
}

// A zero-sample block still starts the voice and sets the hold for note 40 (pad 4). It does not
// read the 120 bpm play head, so hostBpm keeps the 93 it had after prepareToPlay.
TEST (AudioCallback, EmptyBlockChangesOnlyTheMidiState)
{
    auto p = makePrepared();
    FakePlayHead head;
    head.bpm = 120.0;
    p->setPlayHead (&head);

    runBlock (*p, { on (40, 100) }, 0.0f, 0);
    EXPECT_TRUE (p->padDeck.voices[4].active);
    EXPECT_GT (held (*p, 4), 0.0f);
    EXPECT_DOUBLE_EQ (p->hostBpm.load(), 93.0) << "the tempo step was not reached";
    p->setPlayHead (nullptr);
}

TEST (AudioCallback, TempoFromTheHostWithinRangeElse93)
{
    // Tempos from 35 to 260 inclusive are taken as they are. Anything outside that range, zero,
    // negative, NaN, infinite, a missing tempo or a missing position gives 93. For example, 34.9
    // and 260.1 both fall back.
    const struct { bool hasPosition; std::optional<double> bpm; double expected; } cases[] = {
        { true, 120.0, 120.0 },  { true, 35.0, 35.0 },   { true, 260.0, 260.0 },  { true, 34.9, 93.0 },
        { true, 260.1, 93.0 },   { true, 0.0, 93.0 },    { true, -120.0, 93.0 },  { true, std::nan (""), 93.0 },
        { true, HUGE_VAL, 93.0 }, { true, std::nullopt, 93.0 }, { false, 140.0, 93.0 },
    };
    // One processor serves every case, so each case must overwrite the tempo the previous case
    // left. For example, 260 followed by 34.9 must read 93, not 260.
    auto p = makePrepared();
    for (const auto& c : cases)
    {
        FakePlayHead head;
        head.hasPosition = c.hasPosition;
        head.bpm = c.bpm;
        p->setPlayHead (&head);
        runBlock (*p, {});
        EXPECT_DOUBLE_EQ (p->hostBpm.load(), c.expected) << (c.bpm ? *c.bpm : -1.0);
    }
    p->setPlayHead (nullptr);
    runBlock (*p, {});
    // With no play head at all, the tempo is also 93.
    EXPECT_DOUBLE_EQ (p->hostBpm.load(), 93.0) << "no play head";
}

#if TZ48_TEST_SSE_MODE
TEST (AudioCallback, BlockRunsWithDenormalsFlushedAndRestoresTheMode)
{
    auto p = makePrepared();
    FakePlayHead head;
    p->setPlayHead (&head);

    const unsigned before = _mm_getcsr();
    // Both mode bits are cleared before the block. This shows that processBlock sets them itself
    // and then restores exactly this cleared state, rather than the original one.
    _mm_setcsr (before & ~0x8040u);
    runBlock (*p, { on (36, 100) }, 0.1f);
    // csrSeen was captured in getPosition, which runs inside the block.
    EXPECT_EQ (head.csrSeen & 0x8040u, 0x8040u) << "flush-to-zero and denormals-are-zero inside the block";
    EXPECT_EQ (_mm_getcsr(), before & ~0x8040u) << "the caller's mode comes back";
    // Puts the original mode back for the tests that follow.
    _mm_setcsr (before);
    p->setPlayHead (nullptr);
}
#endif

// With a mono input, the converter's left and right input peaks are equal, so the one channel
// feeds both sides. Over 256 samples, sin(0.031 i) comes close to 1 around i = 51, so the peak is
// just under 0.3.
TEST (AudioCallback, MonoInputFeedsBothChannels)
{
    auto p = makePrepared (0, true);
    ASSERT_EQ (p->getTotalNumInputChannels(), 1);
    runBlock (*p, {}, 0.3f, 256);
    const auto& t = p->converter.getTelemetry();
    EXPECT_GT (t.inPeakL.load(), 0.25f);
    EXPECT_FLOAT_EQ (t.inPeakR.load(), t.inPeakL.load());
}

TEST (AudioCallback, AuditionReplacesTheInputOrRunsTheSequencer)
{
    // Source 2: the bass program on both channels, the host input discarded.
    {
        // setAuditionSource also switches the audition on. The 0.9 input is discarded.
        auto p = makePrepared();
        p->setAuditionSource (2);
        runBlock (*p, {}, 0.9f, 512);

        // A fresh generator run for 512 samples at the same rate reproduces what the processor fed
        // to the converter, so the telemetry peaks must match exactly. The processor's program
        // clock advances once per sample.
        AuditionGenerator g;
        float peakL = 0.0f, peakR = 0.0f;
        for (int k = 0; k < 512; ++k)
        {
            const auto [l, r] = g.nextGenerated (2, rate);
            peakL = std::max (peakL, std::abs (l));
            peakR = std::max (peakR, std::abs (r));
        }
        const auto& t = p->converter.getTelemetry();
        EXPECT_FLOAT_EQ (t.inPeakL.load(), peakL);
        EXPECT_FLOAT_EQ (t.inPeakR.load(), peakR);
        EXPECT_EQ (p->audition.clock, 512u);
    }

    // Audition switched off: the input passes, the program does not move.
    {
        auto p = makePrepared();
        // Storing the source directly leaves auditionEnabled off, so the host input passes and the
        // program clock stays at 0.
        p->auditionSource.store (2);
        runBlock (*p, {}, 0.5f, 256);
        EXPECT_GT (p->converter.getTelemetry().inPeakL.load(), 0.45f);
        EXPECT_EQ (p->audition.clock, 0u);
    }

    // Source 6: the deck's sequencer replaces the input and the input counts as absent, so the
    // deck plays through its own converter model (the core does not process).
    {
        // The two processors differ only in their input level, so output that matches sample for
        // sample shows the input never reached them.
        auto loud = makePrepared();
        auto quiet = makePrepared();
        for (auto* p : { loud.get(), quiet.get() })
            p->setAuditionSource (6);
        const auto a = runBlock (*loud, {}, 0.9f, 512);
        const auto b = runBlock (*quiet, {}, 0.0f, 512);
        EXPECT_GE (loud->padDeck.displayStep.load(), 0) << "the sequencer ran";
        // An envelope still at 0 shows that the converter core skipped the block, which is the
        // pad-only path.
        EXPECT_EQ (loud->converter.getEnvelope(), 0.0) << "pad-only: the core did not process";
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "the input is replaced";
        EXPECT_GT (peakOf (a, 0), 1.0e-3);
    }

    // The same through the core (a profile the deck's model does not cover): the sequencer's voices
    // still replace the input before the engines.
    {
        auto loud = makePrepared();
        auto quiet = makePrepared();
        for (auto* p : { loud.get(), quiet.get() })
        {
            p->setAuditionSource (6);
            // Profile 2 is not covered by the deck's model, so the block goes through the core, as
            // the nonzero envelope shows.
            automate (*p, "tz48_hardware", 2.0f);
        }
        const auto a = runBlock (*loud, {}, 0.9f, 512);
        const auto b = runBlock (*quiet, {}, 0.0f, 512);
        EXPECT_GT (loud->converter.getEnvelope(), 0.0) << "the core processed the block";
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "the input is replaced";
    }
}

TEST (AudioCallback, PadOnlyRuleAndItsFourConditions)
{
    // The core's envelope follower only moves when the core processes the block.
    const struct
    {
        const char* what;
        float hardware, listenMode, morph, inputLevel;
        // Each case changes one condition away from the pad-only default. The 2e-6 and 5e-7 inputs
        // bracket the input-peak threshold from either side.
        bool padOnly;
    } cases[] = {
        { "profile 1, no input", 1, 0, 0, 0, true },
        { "profile 0, no input", 0, 0, 0, 0, true },
        { "profile 2", 2, 0, 0, 0, false },
        { "ref slot monitor", 1, 1, 0, 0, false },
        { "morph 0.5", 1, 0, 0.5f, 0, false },
        { "morph just under 1e-4", 1, 0, 0.00009f, 0, true },
        { "input peak 2e-6", 1, 0, 0, 2.0e-6f, false },
        { "input peak 5e-7", 0, 0, 0, 5.0e-7f, true },
    };
    for (const auto& c : cases)
    {
        auto p = makePrepared();
        automate (*p, "tz48_hardware", c.hardware);
        automate (*p, "tz48_listen_mode", c.listenMode);
        automate (*p, "tz48_slot_morph", c.morph);

        // A constant input at exactly the level, so its peak is the level.
        auto buffer = makeBuffer (*p, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, c.inputLevel);
        juce::MidiBuffer midi;
        // A loud note-on at sample 100 of 256 makes the pad audible on both the pad-only path and
        // the core path.
        midi.addEvent (on (36, 120), 100);
        p->processBlock (buffer, midi);

        EXPECT_EQ (p->converter.getEnvelope() == 0.0, c.padOnly) << c.what;
        EXPECT_GT (peakOf (buffer, 0), 1.0e-3) << c.what << ": the pad sounds either way";
    }

    // A pending trigger from the editor counts as an active pad; so does a hold with note repeat on.
    {
        auto p = makePrepared();
        // An editor trigger queued with triggerPad counts as an active pad, so the block stays
        // pad-only (envelope 0) and voice 3 starts.
        p->padDeck.triggerPad (3, 0.9f);
        runBlock (*p, {}, 0.0f, 256);
        EXPECT_EQ (p->converter.getEnvelope(), 0.0);
        EXPECT_TRUE (p->padDeck.voices[3].active);
    }
    {
        auto p = makePrepared();
        // Note repeat is set to 5 and pad 0 is held over 4096 samples. Profile 2 sends the block
        // through the core, so its envelope rises only if the repeated deck voices reach it.
        automate (*p, "tz48_note_repeat", 5.0f);
        automate (*p, "tz48_hardware", 2.0f); // through the core, so the deck's voices reach its envelope
        p->padDeck.setPadHeld (0, 1.0f);
        runBlock (*p, {}, 0.0f, 4096);
        EXPECT_GT (p->converter.getEnvelope(), 0.0) << "a held pad with note repeat plays through the deck";
    }
}

TEST (AudioCallback, DirectOutputsCarryEachPad)
{
    for (int pad = 0; pad < 8; ++pad)
    {
        for (bool padOnly : { false, true })
        {
            auto p = makePrepared (8);
            ASSERT_EQ (p->getTotalNumOutputChannels(), 18);
            // With an input the voices are mixed into the core's path and the direct outputs carry
            // the dry voices; without one the deck's converter model feeds them.
            const auto b = runBlock (*p, { on (36 + pad, 120) }, padOnly ? 0.0f : 0.25f, 512);

            // Each pad's direct output is the stereo bus k + 1, located by
            // getChannelIndexInProcessBlockBuffer. With an input, the other pads' outputs must be
            // exactly 0. Pad-only, they must stay under 5% of the playing pad's peak. In both
            // modes the right channel copies the left, sample for sample.
            for (int k = 0; k < 8; ++k)
            {
                const int leftChannel = p->getChannelIndexInProcessBlockBuffer (false, k + 1, 0);
                const double level = peakOf (b, leftChannel);
                if (k == pad)
                    EXPECT_GT (level, 1.0e-3) << "pad " << pad + 1 << (padOnly ? " pad-only" : " mixed");
                else if (! padOnly)
                    EXPECT_EQ (level, 0.0) << "pad " << k + 1 << " while pad " << pad + 1 << " plays";
                else
                    EXPECT_LT (level, 0.05 * peakOf (b, p->getChannelIndexInProcessBlockBuffer (false, pad + 1, 0)));

                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (b.getSample (leftChannel + 1, i), b.getSample (leftChannel, i)) << "right repeats left";
            }
        }
    }
}

TEST (AudioCallback, EnabledDirectOutputIsSilentWithoutPads)
{
    // Only bus 3 is enabled. The buffer is pre-filled with 0.7 on every channel, so a direct
    // output with no pad playing must be written as silence, not left untouched.
    auto p = std::make_unique<Tz48AudioProcessor>();
    auto layout = p->getBusesLayout();
    layout.outputBuses.getReference (3) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (p->setBusesLayout (layout));
    p->prepareToPlay (rate, 512);

    juce::AudioBuffer<float> buffer (p->getTotalNumOutputChannels(), 256);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (ch, i, 0.7f); // whatever the host left there
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);

    const int first = p->getChannelIndexInProcessBlockBuffer (false, 3, 0);
    EXPECT_EQ (peakOf (buffer, first), 0.0);
    EXPECT_EQ (peakOf (buffer, first + 1), 0.0);
}

TEST (AudioCallback, LatencyIsReportedOnlyWhenItChanges)
{
    auto p = makePrepared();
    HostNotificationCounter counter;
    p->addListener (&counter);

    // Twenty blocks that change pads but not latency must leave reportToHost with nothing to send.
    const int before = p->getLatencySamples();
    for (int b = 0; b < 20; ++b)
        runBlock (*p, { on (36 + b % 8, 100) }, 0.2f);
    p->reportToHost();
    EXPECT_EQ (counter.latencyReports, 0) << "an unchanged latency is not reported again";

    // The naive engine with the reference side idle has a different latency.
    automate (*p, "tz48_engine", 0.0f);
    p->setRefSlot (0);
    for (int b = 0; b < 20; ++b)
        runBlock (*p, {}, 0.2f);
    EXPECT_EQ (counter.latencyReports, 0) << "the audio thread leaves the report to the message thread";
    EXPECT_EQ (p->getLatencySamples(), before);

    p->reportToHost(); // the message thread's timer
    ASSERT_NE (p->getLatencySamples(), before);
    EXPECT_EQ (counter.latencyReports, 1);
    EXPECT_EQ (counter.lastReportedLatency, p->getLatencySamples());
    EXPECT_EQ (p->getLatencySamples(), juce::jlimit (0, 60, p->converter.getRackL().getLatencySamples()));
    p->removeListener (&counter);
}

TEST (AudioCallback, BusySlotLockKeepsTheCachedReference)
{
    auto p = makePrepared();
    runBlock (*p, {}, 0.1f);
    const auto cachedBefore = p->cachedRefSlot;
    const auto storedA = storedSlot (*p, 0);

    SlotSettings changedB;
    {
        // Holding slotLock from the test thread stands in for the message thread. The blocks must
        // go on without it. They keep the cached reference and store no live values into slot 0,
        // while the active rack still takes the automated drive of 9 dB.
        const ScopedSpinLock lock (p->slotLock); // the message thread holds it for several blocks
        changedB = p->slots[1];
        changedB.params.driveDb = -11.0;
        p->slots[1] = changedB;
        automate (*p, "tz48_drive_db", 9.0f);
        for (int b = 0; b < 5; ++b)
            runBlock (*p, {}, 0.1f);

        EXPECT_TRUE (sameSettings (p->cachedRefSlot, cachedBefore)) << "the reference side keeps its last copy";
        EXPECT_TRUE (sameSettings (p->slots[0], storedA)) << "nothing is stored while the lock is busy";
        EXPECT_NEAR (p->converter.getRackL().getParamsA().driveDb, 9.0, 1e-4) << "the active side follows";
    }

    // The first block after the lock is released copies the edited slot 1 into cachedRefSlot and
    // stores the live 9 dB into slot 0.
    runBlock (*p, {}, 0.1f);
    EXPECT_NEAR (p->cachedRefSlot.params.driveDb, -11.0, 1e-9) << "picked up at the next success";
    EXPECT_NEAR (storedSlot (*p, 0).params.driveDb, 9.0, 1e-4);
}

TEST (AudioCallback, ActiveAndReferenceOnTheSameSlotPlayTheLiveRecord)
{
    auto p = makePrepared();
    // With active and reference on the same slot, the automated cutoff is stored into slot 1 and
    // into the cached reference. Rack A runs it, and the reference side is not running.
    p->setActiveSlot (1);
    p->setRefSlot (1);
    automate (*p, "tz48_cutoff_hz", 3300.0f);
    runBlock (*p, {}, 0.1f);

    EXPECT_NEAR (storedSlot (*p, 1).params.cutoff, 3300.0, 0.5);
    EXPECT_NEAR (p->cachedRefSlot.params.cutoff, 3300.0, 0.5);
    EXPECT_NEAR (p->converter.getRackL().getParamsA().cutoff, 3300.0, 0.5);
    EXPECT_FALSE (p->converter.getRackL().isReferenceRunning());
}

TEST (AudioCallback, LiveValuesAreNotStoredWhileTheyBelongToNoSlot)
{
    auto p = makePrepared();
    const auto storedC = storedSlot (*p, 2);
    // Automating the slot parameter directly, unlike setActiveSlot, leaves the live values
    // belonging to no slot. Slot 2 stays as it was, while the block runs on -3 dB.
    automate (*p, "tz48_active_slot", 2.0f); // host automation, not setActiveSlot
    automate (*p, "tz48_drive_db", -3.0f);
    runBlock (*p, {}, 0.1f);
    EXPECT_TRUE (sameSettings (storedSlot (*p, 2), storedC));
    EXPECT_NEAR (p->converter.getRackL().getParamsA().driveDb, -3.0, 1e-4) << "the block still runs on the live values";
}
