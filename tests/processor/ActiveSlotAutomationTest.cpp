// Host automation of the active-slot parameter moves the index without going through the Arena's
// slot selection, so the parameters still hold the values of the slot that was last made active.
// Nothing may then store those values into the slot the parameter names now.

#include "ProcessorTestHelpers.h"

#include <atomic>
#include <random>
#include <thread>

using namespace tz48test;

namespace
{
    // Slot A with live edits, then the host moves "tz48_active_slot" to C.
    void editAThenAutomateToC (Tz48AudioProcessor& p)
    {
        automate (p, "tz48_drive_db", -11.0f);
        automate (p, "tz48_engine", 3.0f);
        automate (p, "tz48_active_slot", 2.0f);
        ASSERT_EQ (p.getActiveSlot(), 2);
        ASSERT_EQ (p.lastActiveSlot.load(), 0);
    }

    // Runs one audio block from inside every parameter write, as if the audio thread ran between
    // any two writes of an Arena operation.
    struct BlockOnEveryParameterWrite : juce::AudioProcessorListener
    {
        explicit BlockOnEveryParameterWrite (Tz48AudioProcessor& proc) : p (proc) { p.addListener (this); }
        ~BlockOnEveryParameterWrite() override { p.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            if (busy)
                return;
            busy = true;
            finite = processBlocks (p, 1, 16) && finite;
            ++blocks;
            busy = false;
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        Tz48AudioProcessor& p;
        bool busy = false;
        bool finite = true;
        int blocks = 0;
    };
}

TEST (ActiveSlotAutomation, AudioBlocksStoreNothing)
{
    Tz48AudioProcessor p;
    const auto arena = makeDefaultArena();
    p.prepareToPlay (48000.0, 128);
    editAThenAutomateToC (p);

    EXPECT_TRUE (processBlocks (p, 4, 128));
    expectSameSettings (storedSlot (p, 2), arena[2], "slot C");
    expectSameSettings (storedSlot (p, 0), arena[0], "slot A");
}

TEST (ActiveSlotAutomation, PrepareStoresNothing)
{
    Tz48AudioProcessor p;
    const auto arena = makeDefaultArena();
    editAThenAutomateToC (p);
    p.prepareToPlay (44100.0, 256);
    expectSameSettings (storedSlot (p, 2), arena[2], "slot C");
    expectSameSettings (storedSlot (p, 0), arena[0], "slot A");
    // The active side still plays the live values.
    EXPECT_NEAR (p.converter.getRackL().getParamsA().driveDb, -11.0, 1e-4);
}

TEST (ActiveSlotAutomation, CopyLeavesTheNamedSlotAlone)
{
    Tz48AudioProcessor p;
    const auto arena = makeDefaultArena();
    editAThenAutomateToC (p);
    const auto live = p.captureSlotFromParameters();

    p.copyActiveToSlot (3);
    expectSameSettings (storedSlot (p, 2), arena[2], "slot C after copying to D");
    expectSameSettings (storedSlot (p, 3), live, "slot D");

    p.copyActiveToSlot (2);
    expectSameSettings (storedSlot (p, 2), arena[2], "slot C after copying onto itself");
}

TEST (ActiveSlotAutomation, SwapMovesTheStoredRecords)
{
    Tz48AudioProcessor p;
    const auto arena = makeDefaultArena();
    editAThenAutomateToC (p);

    // C (named active) and B (reference) trade their stored records; A's edits go nowhere near them.
    p.swapActiveAndRefSlots();
    expectSameSettings (storedSlot (p, 1), arena[2], "slot B holds C's record");
    expectSameSettings (storedSlot (p, 2), arena[1], "slot C holds B's record");
    expectSameSettings (p.captureSlotFromParameters(), arena[1], "live values");

    // The parameters now hold slot C's record, so the next selection stores them into C, not A.
    automate (p, "tz48_mix", 0.5f);
    p.setActiveSlot (3);
    expectSameSettings (storedSlot (p, 0), arena[0], "slot A");
    EXPECT_NEAR (storedSlot (p, 2).params.mix, 0.5, 1e-5);
}

TEST (ActiveSlotAutomation, ReadingTheNamedSlotGivesItsStoredRecord)
{
    Tz48AudioProcessor p;
    editAThenAutomateToC (p);
    expectSameSettings (p.getSlotSettings (2), makeDefaultArena()[2], "slot C");
}

TEST (ActiveSlotAutomation, SelectionKeepsTheLastActiveSlotsOwnSeed)
{
    Tz48AudioProcessor p;
    p.setActiveSlot (2);
    p.rollNewUnitSeed();
    const uint64_t seedC = p.slotSeeds[2].load();
    p.setActiveSlot (0);
    const uint64_t seedA = p.slotSeeds[0].load();
    ASSERT_NE (seedA, seedC);

    editAThenAutomateToC (p);
    p.setActiveSlot (3);

    // A's edits belong to A, and so does A's seed.
    EXPECT_NEAR (storedSlot (p, 0).params.driveDb, -11.0, 1e-4);
    EXPECT_EQ (storedSlot (p, 0).params.unitSeed, seedA);
    EXPECT_EQ (p.slotSeeds[0].load(), seedA);
    EXPECT_EQ (p.slotSeeds[2].load(), seedC);
    EXPECT_EQ (storedSlot (p, 2).params.unitSeed, seedC);
}

TEST (ActiveSlotAutomation, WritingTheNamedSlotMakesItTheOneTheParametersHold)
{
    Tz48AudioProcessor p;
    const auto arena = makeDefaultArena();
    editAThenAutomateToC (p);

    auto rec = arena[3];
    rec.params.driveDb = 21.0;
    p.setSlotSettings (2, rec);
    EXPECT_NEAR (plainValue (p, "tz48_drive_db"), 21.0f, 1e-4f);

    p.setActiveSlot (1);
    expectSameSettings (storedSlot (p, 0), arena[0], "slot A");
    EXPECT_NEAR (storedSlot (p, 2).params.driveDb, 21.0, 1e-4);
}

TEST (ActiveSlotAutomation, ArenaOperationsWithAudioBetweenEveryParameterWrite)
{
    Tz48AudioProcessor p;
    const auto arena = makeDefaultArena();
    p.prepareToPlay (48000.0, 16);
    BlockOnEveryParameterWrite audio (p);

    // Selecting C: no block may take A's values (still in the parameters) for C's.
    p.setActiveSlot (2);
    EXPECT_GT (audio.blocks, 30);
    expectSameSettings (storedSlot (p, 2), arena[2], "slot C after selecting it");

    // Swapping C with B: no block may store the outgoing values over the incoming record.
    p.swapActiveAndRefSlots();
    expectSameSettings (storedSlot (p, 2), arena[1], "slot C after the swap");
    expectSameSettings (storedSlot (p, 1), arena[2], "slot B after the swap");

    // Writing the active slot: the new record stays whole.
    auto rec = arena[3];
    rec.params.outTrimDb = -3.0;
    p.setSlotSettings (2, rec);
    expectSameSettings (storedSlot (p, 2), rec, "slot C after writing it");

    // Back to A: A is as it started and C keeps the written record.
    p.setActiveSlot (0);
    expectSameSettings (storedSlot (p, 0), arena[0], "slot A");
    expectSameSettings (storedSlot (p, 2), asCaptured (rec), "slot C");
    EXPECT_TRUE (audio.finite);
}

TEST (ActiveSlotAutomation, SlotSelectionWhileAudioRunsKeepsEverySlotsOwnSettings)
{
    Tz48AudioProcessor p;
    p.prepareToPlay (48000.0, 32);

    // Each slot carries its index in two fields, so a record that strays into another slot shows.
    for (int slot = 0; slot < 4; ++slot)
    {
        auto rec = makeDefaultArena()[(size_t) slot];
        rec.params.driveDb = 2.0 * slot;
        rec.params.outTrimDb = -3.0 * slot;
        p.setSlotSettings (slot, rec);
    }
    p.setActiveSlot (0);

    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    std::thread audioThread ([&] {
        while (! stop.load())
            if (! processBlocks (p, 1, 32))
                finite = false;
    });

    std::mt19937 rng (7);
    int strays = 0;
    for (int i = 0; i < 200; ++i)
    {
        p.setActiveSlot ((int) (rng() % 4));
        if (i % 5 == 0)
        {
            const int active = p.getActiveSlot();
            p.setRefSlot ((active + 1 + (int) (rng() % 3)) % 4);
        }
        for (int slot = 0; slot < 4; ++slot)
        {
            if (slot == p.getActiveSlot())
                continue;
            const auto s = p.getSlotSettings (slot);
            if (std::abs (s.params.driveDb - 2.0 * slot) > 1e-3 || std::abs (s.params.outTrimDb + 3.0 * slot) > 1e-3)
                ++strays;
        }
    }
    stop = true;
    audioThread.join();

    EXPECT_EQ (strays, 0);
    EXPECT_TRUE (finite.load());
    for (int slot = 0; slot < 4; ++slot)
    {
        EXPECT_NEAR (storedSlot (p, slot).params.driveDb, 2.0 * slot, 1e-3) << slot;
        EXPECT_NEAR (storedSlot (p, slot).params.outTrimDb, -3.0 * slot, 1e-3) << slot;
    }
}

TEST (ActiveSlotAutomation, AWriterThatCameAndWentInvalidatesACapture)
{
    // A capture of the parameters is stored only when no record was written into them while it was
    // taken; a writer that started and finished in between still changes the stamp.
    Tz48AudioProcessor p;
    const auto before = p.loadingStamp();
    EXPECT_FALSE (p.isLoadingState());

    p.applySlotToParameters (makeDefaultArena()[2]);

    EXPECT_FALSE (p.isLoadingState());
    EXPECT_NE (p.loadingStamp(), before);

    const auto settled = p.loadingStamp();
    EXPECT_EQ (p.loadingStamp(), settled);
}
