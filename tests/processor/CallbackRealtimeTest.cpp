// The audio thread's discipline: no heap call (allocation or free) in any block, whatever the MIDI,
// automation, audition, loop and bank traffic around it; the pad-only path's scratch buffer is never
// grown in a block; a processor that was never prepared still renders.

#include "CallbackTestHelpers.h"

#include "ClapAllocationCounter.h"

#include <cstdlib>
#include <memory>
#include <optional>

using namespace tz48test;

namespace
{
    // Sample rate for the prepared processors in this file; the third test's processor is never
    // prepared and does not use it.
    constexpr double rate = 48000.0;

    // Play head that always reports a playing transport and only a tempo. `getPosition` builds a
    // fresh `PositionInfo` on each call, so a change to `bpm` shows up on the next block.
    struct TempoHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setIsPlaying (true);
            return info;
        }
        // The loop rewrites this before each block as 60 + b % 250, so the tempo sweeps 60 to 309
        // BPM and jumps back.
        double bpm = 128.0;
    };

    /** Heap calls made by one processBlock on this thread. */
    uint64_t countedBlock (Tz48AudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        // Only `processBlock` sits between start and stop. Buffer filling, MIDI building and
        // automation done by the caller are outside the count.
        AllocationCounter::start();
        p.processBlock (buffer, midi);
        return AllocationCounter::stop();
    }
} // namespace

TEST (CallbackRealtime, NoHeapCallsInAnyBlock)
{
    // With the counter unavailable, the zero count at the end would prove nothing, so the test is
    // skipped instead.
    if (! AllocationCounter::available())
        GTEST_SKIP() << "a sanitizer owns the allocator";
    {
        // Checks the counter itself first: one malloc and one free must read as exactly 2. The
        // volatile pointer keeps the pair from being optimized away.
        AllocationCounter::start();
        void* volatile probe = std::malloc (100);
        std::free (probe);
        ASSERT_EQ (AllocationCounter::stop(), 2u) << "the counter sees an allocation and its free";
    }

    // `createTempFile` only names a fresh path, and `createDirectory` turns that path into the
    // folder the test files go in.
    const auto folder = juce::File::createTempFile ("tz48-realtime");
    folder.createDirectory();
    // One pad file and two loops, each with a different length and sample rate.
    const auto padFile = writeTestWav (folder.getChildFile ("hit.wav"), 9000, 44100.0);
    const auto loopA = writeTestWav (folder.getChildFile ("loop a.wav"), 30000, 48000.0);
    const auto loopB = writeTestWav (folder.getChildFile ("loop b.wav"), 20000, 96000.0);

    // Eight direct outputs, prepared for the same 128-sample block the loop hands in.
    auto p = makeProcessorWithDirectOuts (8, rate, 128);
    TempoHead head;
    p->setPlayHead (&head);

    // Sized to every output channel so that each direct out is rendered and checked.
    juce::AudioBuffer<float> buffer (p->getTotalNumOutputChannels(), 128);
    uint64_t heapCalls = 0;
    int blocksRun = 0;
    bool recorded = false;
    juce::String status;

    // Each kind of traffic runs on its own modulo schedule. For example, the audition source
    // changes at b = 0, 40, 80 and cycles 0..6. The enable toggle lands at b = 20, 60, 100, where
    // (b/40) % 3 != 0 leaves audition off one time in three, starting with b = 20.
    for (int b = 0; b < 1200; ++b)
    {
        // Host and message-thread traffic between blocks (not counted).
        if (b % 40 == 0)
            p->setAuditionSource ((b / 40) % 7);
        if (b % 40 == 20)
            p->setAuditionEnabled ((b / 40) % 3 != 0);
        if (b % 97 == 0)
            automate (*p, "tz48_engine", (float) ((b / 97) % 15));
        if (b % 53 == 0)
            automate (*p, "tz48_hardware", (float) ((b / 53) % 11));
        if (b % 31 == 0)
            automate (*p, "tz48_listen_mode", (float) ((b / 31) % 7));
        if (b % 61 == 0)
            automate (*p, "tz48_slot_morph", (b / 61) % 2 == 0 ? 0.0f : 0.4f);
        if (b % 45 == 0)
            automate (*p, "tz48_note_repeat", (float) ((b / 45) % 6));
        // Drive is automated on every block, stepping from -6 to 17 dB (b % 24 - 6).
        automate (*p, "tz48_drive_db", (float) (b % 24) - 6.0f);
        automate (*p, "tz48_mod_depth", (float) std::sin (0.1 * b));
        if (b % 150 == 75)
            p->rollNewUnitSeed();
        if (b % 200 == 10)
            p->setActiveSlot ((b / 200) % 4);
        if (b % 333 == 5)
            p->setRefSlot ((b / 333) % 4);
        // `ASSERT` ends the test on a failed load and prints the processor's status text.
        if (b == 100)
            {
            ASSERT_TRUE (p->loadLoopFile (loopA, status)) << status;
        }
        if (b == 400)
            {
            ASSERT_TRUE (p->loadLoopFile (loopB, status)) << status; // the audio side retires loop A
        }
        if (b == 700)
            p->getLoadedLoop(); // frees what the audio side parked
        if (b % 250 == 130)
            {
            // Loads the pad file at b = 130, 380, 630 and 880, into pads 0, 1, 2 and 3.
            ASSERT_TRUE (p->loadPadSampleFile ((b / 250) % 8, padFile, status)) << status;
        }
        if (b == 500)
            p->padDeck.armLiveResampler (0.25, 0.001f);
        // Reverts to the built-in kit at b = 290, 590 and 890. Each revert follows a pad load at
        // 130 + 250k, so both directions of kit change happen under the counter.
        if (b % 300 == 290)
            p->padDeck.revertToBuiltInKit();
        if (b % 70 == 0)
            p->padDeck.triggerPad ((b / 70) % 8, 0.9f);
        // Pad 2 is held at 0.8 for 90 blocks, then released for 90.
        p->padDeck.setPadHeld (2, b % 180 < 90 ? 0.8f : 0.0f);
        head.bpm = 60.0 + (double) (b % 250);

        // The input alternates every 100 blocks between a sine and silence. The b * 128 + i phase
        // keeps the sine continuous across blocks.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, (b / 100) % 2 == 0 ? 0.3f * std::sin (0.02f * (float) (b * 128 + i)) : 0.0f);

        juce::MidiBuffer midi;
        // Channel 1..16, note 36..67, velocity 1..127, and an offset inside the 128-sample block.
        midi.addEvent (juce::MidiMessage::noteOn (1 + b % 16, 36 + (b * 5) % 32, (juce::uint8) (1 + b % 127)), b % 128);
        // The note-off is on channel 1 at its own offset, so offs often hit notes that are not
        // sounding.
        midi.addEvent (juce::MidiMessage::noteOff (1, 36 + (b * 3) % 32), (b * 7) % 128);
        if (b % 50 == 49)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 3);
        if (b % 77 == 0)
        {
            // Only the first four bytes are set. Aggregate initialisation zero-fills the other 36.
            const juce::uint8 sysex[40] = { 0x7E, 0x7F, 0x09, 0x01 };
            midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, 40), 5);
        }

        // Only this call is counted. Everything above it may allocate freely.
        heapCalls += countedBlock (*p, buffer, midi);
        ++blocksRun;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << b;
        // Latches true once the armed recording has been published under this name on pad 0.
        recorded = recorded || p->padDeck.getPadName (0) == "REC CHOP1";
    }

    EXPECT_EQ (blocksRun, 1200);
    EXPECT_EQ (heapCalls, 0u) << "the audio thread allocated or freed";
    EXPECT_TRUE (recorded) << "a live recording finished and was published during the run";
    // `head` was declared after `p` and is destroyed first, so the processor must stop pointing at
    // it.
    p->setPlayHead (nullptr);
    folder.deleteRecursively();
}

TEST (CallbackRealtime, LongBlockRendersInPreparedPiecesWithoutGrowingTheScratch)
{
    // Prepared for 512 samples, handed 4096: the pad-only path renders eight pieces and sounds the
    // same as a processor prepared for the whole block.
    auto small = makeProcessorWithDirectOuts (2, rate, 512);
    // Reference processor prepared for the whole 4096-sample block.
    auto large = makeProcessorWithDirectOuts (2, rate, 4096);
    // The scratch buffer is sized to the prepared block, not to the largest block a host might
    // send.
    ASSERT_EQ (small->padScratch.size(), 512u);

    uint64_t heapCalls = 0;
    std::array<juce::AudioBuffer<float>, 2> out;
    // Notes start only in the first of three blocks. The later blocks compare the decaying tails.
    for (int blockIndex = 0; blockIndex < 3; ++blockIndex)
    {
        size_t which = 0;
        // Both processors get identical input. `which` stores small's output in `out[0]` and
        // large's in `out[1]`.
        for (auto* p : { small.get(), large.get() })
        {
            juce::AudioBuffer<float> buffer (p->getTotalNumOutputChannels(), 4096);
            buffer.clear();
            juce::MidiBuffer midi;
            if (blockIndex == 0)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 90), 0);
            }
            // With no counter the block still runs. The comma expression then yields a count of 0.
            const uint64_t calls = AllocationCounter::available() ? countedBlock (*p, buffer, midi)
                                                                   : (p->processBlock (buffer, midi), 0u);
            // Only the small processor is counted, because it is the one that renders in pieces.
            if (p == small.get())
                heapCalls += calls;
            out[which++] = buffer;
        }

        EXPECT_EQ (small->converter.getEnvelope(), 0.0) << "the block took the pad-only path";
        // Exact equality, with no tolerance: splitting the block into pieces must not change a
        // single sample.
        for (int ch = 0; ch < out[0].getNumChannels(); ++ch)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ (out[0].getSample (ch, i), out[1].getSample (ch, i)) << "block " << blockIndex << " ch " << ch << " at " << i;
    }
    // After the loop, `out[0]` holds the third block. A nonzero peak there shows the comparison
    // was not between two silences.
    EXPECT_GT (out[0].getMagnitude (0, 0, 4096), 0.0f);
    EXPECT_EQ (small->padScratch.size(), 512u) << "the scratch buffer is not grown on the audio thread";
    EXPECT_EQ (heapCalls, 0u);
}

TEST (CallbackRealtime, UnpreparedProcessorStillRendersThePads)
{
    // Never prepared, so the scratch buffer starts empty.
    Tz48AudioProcessor p;
    ASSERT_TRUE (p.padScratch.empty());
    // A 700-sample block with no prepared size to compare against.
    juce::AudioBuffer<float> buffer (2, 700);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
    p.processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 700; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    // The block rendered with the scratch buffer still empty, so it was never grown.
    EXPECT_TRUE (p.padScratch.empty());
}
