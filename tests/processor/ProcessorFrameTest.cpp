/*
 * Checks a freshly constructed processor: the fixed facts it reports to a host, the starting
 * values of its members, that its live parameters start equal to slot A of the default Arena, that
 * the plugin entry point builds it, and that odd processing calls stay well-behaved. Each test
 * builds its own processor, and slot records are compared with the shared helpers, which allow
 * float tolerance on real fields.
 */
#include "ProcessorTestHelpers.h"

#include <memory>

using namespace tz48test;

TEST (ProcessorFrame, FreshProcessorFacts)
{
    Tz48AudioProcessor p;
    EXPECT_EQ (p.getName(), "Quillmarsh TZ-48");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.1);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getParameters().size(), 41);
    EXPECT_EQ (p.parameters.state.getType().toString(), "QUILLMARSH_TZ48");
    EXPECT_EQ (p.parameters.undoManager, nullptr);
}

TEST (ProcessorFrame, StartingMembers)
{
    Tz48AudioProcessor p;
    const auto arena = makeDefaultArena();

    EXPECT_EQ (p.lastActiveSlot.load(), 0);
    EXPECT_FALSE (p.isLoadingState());
    EXPECT_EQ (p.currentProgram.load(), 0);
    EXPECT_DOUBLE_EQ (p.currentSampleRate.load(), 48000.0);
    EXPECT_DOUBLE_EQ (p.hostBpm.load(), 93.0);
    EXPECT_DOUBLE_EQ (p.defaultBpm, 93.0);
    EXPECT_EQ (p.seedCounter.load(), 0x5111c0de1987ull);
    EXPECT_EQ (p.abxHits.load(), 0);
    EXPECT_EQ (p.abxTrials.load(), 0);
    EXPECT_FALSE (p.abxArmed.load());
    EXPECT_FALSE (p.auditionEnabled.load());
    EXPECT_FALSE (p.slotLock.isTaken());
    EXPECT_TRUE (p.padScratch.empty());

    // All four stored slots and their seeds must match the default Arena, index for index.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (p.slotSeeds[(size_t) i].load(), arena[(size_t) i].params.unitSeed);
        expectSameSettings (storedSlot (p, i), arena[(size_t) i], "slot " + std::to_string (i));
    }
    // The cached reference starts as a copy of slot 1, the same slot getRefSlot reports below.
    expectSameSettings (p.cachedRefSlot, arena[1], "cached reference");
}

TEST (ProcessorFrame, ParametersStartEqualToSlotA)
{
    Tz48AudioProcessor p;
    expectSameSettings (p.captureSlotFromParameters(), makeDefaultArena()[0], "live values");
    EXPECT_EQ (p.getActiveSlot(), 0);
    EXPECT_EQ (p.getRefSlot(), 1);
}

TEST (ProcessorFrame, PluginEntryBuildsTheProcessor)
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    ASSERT_NE (dynamic_cast<Tz48AudioProcessor*> (p.get()), nullptr);
    EXPECT_EQ (p->getName(), "Quillmarsh TZ-48");
}

TEST (ProcessorFrame, ProcessingBeforePrepareStaysFinite)
{
    Tz48AudioProcessor p;
    // No prepareToPlay first: four 256-sample blocks of a sine must still give only finite output.
    EXPECT_TRUE (processBlocks (p, 4, 256));
}

TEST (ProcessorFrame, EmptyBlockLeavesTheBufferAlone)
{
    Tz48AudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    // Two channels but zero samples, so there is no audio to process.
    juce::AudioBuffer<float> buffer (2, 0);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
    p.processBlock (buffer, midi);
    // The note-on at sample 0 must still be taken out of the MIDI buffer.
    EXPECT_TRUE (midi.isEmpty());
}
