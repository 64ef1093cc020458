/*
 * Checks what prepareToPlay does to a Tz48AudioProcessor and how its reported latency follows the
 * engines. Each test builds a fresh processor and calls prepareToPlay with chosen rates and block
 * sizes. It then reads the processor's fields, its left rack and the latency reports gathered by a
 * HostNotificationCounter listener. The latency tests keep processBlocks, the audio-thread path,
 * apart from reportToHost, which stands for the message-thread timer and is the point where a
 * changed latency reaches the listener.
 */
#include "ProcessorTestHelpers.h"

#include <limits>

using namespace tz48test;

TEST (PrepareToPlay, RateFloorAndScratchSize)
{
    // One row per prepare call: the rate and block passed in, the rate the processor must settle
    // on and the scratch size it must allocate.
    struct Case { double rate; int block; double expectedRate; size_t expectedScratch; };
    // Rates under 8000 are raised to 8000 and non-finite rates become 48000. The scratch holds
    // max(block, 512) floats, so blocks of 64, 1, 0 and -5 still get 512, while 513 and 2048 are
    // kept as given.
    const Case cases[] = {
        { 4000.0, 64, 8000.0, 512 },
        { 7999.0, 512, 8000.0, 512 },
        { 44100.0, 513, 44100.0, 513 },
        { 96000.0, 2048, 96000.0, 2048 },
        { 192000.0, 1, 192000.0, 512 },
        { std::numeric_limits<double>::quiet_NaN(), 0, 48000.0, 512 },
        { std::numeric_limits<double>::infinity(), -5, 48000.0, 512 },
    };
    for (const auto& c : cases)
    {
        Tz48AudioProcessor p;
        p.prepareToPlay (c.rate, c.block);
        EXPECT_DOUBLE_EQ (p.currentSampleRate.load(), c.expectedRate) << c.rate;
        // The converter must be told the same floored rate, not the raw one the host passed.
        EXPECT_DOUBLE_EQ (p.converter.getSampleRate(), c.expectedRate) << c.rate;
        EXPECT_EQ (p.padScratch.size(), c.expectedScratch) << c.rate << " / " << c.block;
        // The scratch must come back zeroed for every row, including the ones where its size did
        // not change.
        EXPECT_TRUE (std::all_of (p.padScratch.begin(), p.padScratch.end(), [] (float x) { return x == 0.0f; }));
        // Non-positive block sizes are processed as single-sample blocks, because jmax(1, block)
        // turns 0 and -5 into 1.
        EXPECT_TRUE (processBlocks (p, 2, juce::jmax (1, c.block))) << c.rate;
    }
}

TEST (PrepareToPlay, RepeatedPrepareFollowsTheNewSizes)
{
    Tz48AudioProcessor p;
    p.prepareToPlay (96000.0, 2048);
    EXPECT_EQ (p.padScratch.size(), 2048u);
    p.prepareToPlay (44100.0, 256);
    // 256 is under the floor, so the second, smaller prepare shrinks the scratch to 512 rather
    // than leaving it at 2048.
    EXPECT_EQ (p.padScratch.size(), 512u);
    EXPECT_DOUBLE_EQ (p.currentSampleRate.load(), 44100.0);
}

TEST (PrepareToPlay, StoresTheLiveValuesIntoTheSlotLastMadeActive)
{
    Tz48AudioProcessor p;
    const auto arena = makeDefaultArena();
    p.setActiveSlot (2);
    ASSERT_EQ (plainValue (p, "tz48_active_slot"), 2.0f);

    automate (p, "tz48_drive_db", -7.5f);
    automate (p, "tz48_mix", 0.25f);
    // prepareToPlay writes the current parameter values into slot 2, the slot last made active,
    // and leaves slot A's record as it was.
    p.prepareToPlay (48000.0, 512);

    const auto c = storedSlot (p, 2);
    EXPECT_NEAR (c.params.driveDb, -7.5, 1e-4);
    EXPECT_NEAR (c.params.mix, 0.25, 1e-5);
    expectSameSettings (storedSlot (p, 0), arena[0], "slot A keeps its record");
}

TEST (PrepareToPlay, LeavesCachedReferenceLastActiveAndTempoAlone)
{
    Tz48AudioProcessor p;
    p.hostBpm = 120.0;
    // Choosing slot 3 as the reference does not reach cachedRefSlot through prepare: it still
    // equals index 1 of the default arena, and lastActiveSlot stays 0.
    p.setRefSlot (3);
    p.prepareToPlay (44100.0, 256);
    EXPECT_DOUBLE_EQ (p.hostBpm.load(), 120.0);
    EXPECT_EQ (p.lastActiveSlot.load(), 0);
    expectSameSettings (p.cachedRefSlot, makeDefaultArena()[1], "cached reference");
}

TEST (PrepareToPlay, ConfiguresTheCoreFromTheArenaControls)
{
    Tz48AudioProcessor p;
    p.setRefSlot (0);
    // With active and reference both on slot A and no morph, the reference side rests.
    p.prepareToPlay (48000.0, 512);
    // Active and reference are both slot A, listen mode 0, no morph: the reference side rests.
    EXPECT_FALSE (p.converter.getRackL().isReferenceRunning());

    // A morph of 0.5 brings the reference side in, so the second prepare must start it.
    automate (p, "tz48_slot_morph", 0.5f);
    p.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (p.converter.getRackL().isReferenceRunning());
}

TEST (Latency, ZeroUntilPreparedThenTheLeftRackLatency)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        Tz48AudioProcessor p;
        // Before any prepare the processor reports no latency at all.
        EXPECT_EQ (p.getLatencySamples(), 0);
        p.prepareToPlay (rate, 512);
        // The reported value is the left rack's latency and must also match expectedDefaultLatency
        // for the starting arena.
        EXPECT_EQ (p.getLatencySamples(), p.converter.getRackL().getLatencySamples()) << rate;
        EXPECT_EQ (p.getLatencySamples(), expectedDefaultLatency (rate, 512)) << rate;
    }
}

TEST (Latency, ReportedOnceForTwoIdenticalPrepares)
{
    // An engine with a latency, alone on the active side (the reference on the active slot rests).
    Tz48AudioProcessor probe;
    // Probe for the first engine index below 15 whose own prepare at 48 kHz / 512 gives a positive
    // latency. The 0..60 clamp turns that latency into the value the processor is expected to
    // report.
    int type = -1, expected = 0;
    for (int t = 0; t < 15 && type < 0; ++t)
    {
        automate (probe, "tz48_engine", (float) t);
        const auto live = probe.captureSlotFromParameters();
        auto engine = quillmarsh::tz48::createEngine (live.engine);
        engine->setParams (live.params);
        engine->prepare (48000.0, 512);
        if (engine->latencySamples() > 0)
        {
            type = t;
            expected = juce::jlimit (0, 60, engine->latencySamples());
        }
    }
    if (type < 0)
        GTEST_SKIP() << "no engine reports a latency at 48 kHz";

    Tz48AudioProcessor p;
    automate (p, "tz48_engine", (float) type);
    // The reference on the active slot rests, so only the active engine's latency counts.
    p.setRefSlot (0);
    HostNotificationCounter host;
    p.addListener (&host);

    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (host.latencyReports, 1);
    EXPECT_EQ (host.lastReportedLatency, expected);
    // An identical second prepare must not report the same latency again.
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (host.latencyReports, 1);
    EXPECT_EQ (p.getLatencySamples(), expected);

    // Blocks that do not change it report nothing either.
    processBlocks (p, 4, 512);
    EXPECT_EQ (host.latencyReports, 1);
    p.removeListener (&host);
}

TEST (Latency, StartingArenaAtEveryRate)
{
    Tz48AudioProcessor p;
    HostNotificationCounter host;
    p.addListener (&host);
    // last starts at 0, the latency before any prepare, so the first rate counts as a report only
    // when its latency is non-zero. The final 48000, coming after 192000, reports again only when
    // the two latencies differ.
    int reports = 0, last = 0;
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0, 48000.0 })
    {
        const int expected = expectedDefaultLatency (rate, 512);
        p.prepareToPlay (rate, 512);
        if (expected != last)
            ++reports;
        last = expected;
        EXPECT_EQ (p.getLatencySamples(), expected) << rate;
        EXPECT_EQ (host.latencyReports, reports) << rate;
    }
    p.removeListener (&host);
}

TEST (Latency, FollowsTheActiveEngineWhileTheReferenceRests)
{
    Tz48AudioProcessor p;
    HostNotificationCounter host;
    p.addListener (&host);
    p.setRefSlot (0);
    p.prepareToPlay (48000.0, 256);

    // Every engine type in turn: the block after the change finds that engine's latency, and the
    // message thread reports it.
    for (int type = 0; type < 15; ++type)
    {
        automate (p, "tz48_engine", (float) type);
        const auto live = p.captureSlotFromParameters();
        auto engine = quillmarsh::tz48::createEngine (live.engine);
        engine->setParams (live.params);
        engine->prepare (48000.0, 256);
        // A standalone engine, made from the captured slot and prepared at 48 kHz / 256, gives the
        // latency expected after the change, clamped to 0..60.
        const int expected = juce::jlimit (0, 60, engine->latencySamples());

        const int reportsBefore = host.latencyReports;
        const int latencyBefore = p.getLatencySamples();
        ASSERT_TRUE (processBlocks (p, 1, 256)) << "engine " << type;
        EXPECT_EQ (host.latencyReports, reportsBefore) << "engine " << type << ": nothing reported from the audio thread";
        p.reportToHost(); // the message thread's timer
        EXPECT_EQ (p.getLatencySamples(), expected) << "engine " << type;
        // There is exactly one report when the latency changed, and none when the new engine's
        // latency equals the old one.
        EXPECT_EQ (host.latencyReports - reportsBefore, expected != latencyBefore ? 1 : 0) << "engine " << type;
        if (expected != latencyBefore)
        {
            EXPECT_EQ (host.lastReportedLatency, expected);
        }
    }
    p.removeListener (&host);
}
