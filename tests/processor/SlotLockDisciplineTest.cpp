// The slot lock guards nothing but copies of slot records: while it is held nothing allocates and
// nothing is told to the host. The audio thread's capture of the live values allocates nothing.

#include "ProcessorTestHelpers.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
    // Set only while a WatchSlotLock lives; while it is null, allocations still count per thread
    // but never toward allocationsUnderLock.
    std::atomic<const SpinFlag*> watchedLock { nullptr };
    // Atomic because the global operator new can run on any thread while the lock is taken.
    std::atomic<int> allocationsUnderLock { 0 };
    // Per thread, so the capture and block tests count only the test thread's own allocations and
    // ignore other threads.
    thread_local int allocationsOnThisThread = 0;

    void noteAllocation() noexcept
    {
        ++allocationsOnThisThread;
        // Relaxed loads suffice: the test reads the total only after the watched operations have
        // returned on the same thread.
        if (const auto* flag = watchedLock.load (std::memory_order_relaxed); flag != nullptr && flag->isTaken())
            allocationsUnderLock.fetch_add (1, std::memory_order_relaxed);
    }

    // Tells of every host notification that arrives while the slot lock is taken.
    struct NotificationsUnderLock : juce::AudioProcessorListener
    {
        // Registers on construction and unregisters on destruction; declared after the processor
        // in each test, so it is destroyed before the processor it points at.
        explicit NotificationsUnderLock (Tz48AudioProcessor& proc) : p (proc) { p.addListener (this); }
        ~NotificationsUnderLock() override { p.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { check(); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { check(); }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { check(); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { check(); }
        // Counts every notification in seen and, separately, those arriving while the slot lock is
        // taken.
        void check()
        {
            ++seen;
            if (p.slotLock.isTaken())
                ++underLock;
        }

        Tz48AudioProcessor& p;
        int seen = 0;
        int underLock = 0;
    };

    struct WatchSlotLock
    {
        // Resets the shared count before it starts watching, so only allocations made after this
        // point are counted.
        explicit WatchSlotLock (const SpinFlag& f) { allocationsUnderLock = 0; watchedLock = &f; }
        ~WatchSlotLock() { watchedLock = nullptr; }
    };
}

// Replaces global new so every allocation passes through noteAllocation. A size of 0 asks malloc
// for 1 byte, so the call still returns a distinct non-null pointer.
void* operator new (std::size_t size)
{
    noteAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Both delete forms go to free because this new gets its memory from malloc.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

TEST (SlotLockDiscipline, ArenaOperationsOnlyCopyRecordsUnderTheLock)
{
    Tz48AudioProcessor p;
    NotificationsUnderLock host (p);
    const WatchSlotLock watch (p.slotLock);

    p.prepareToPlay (48000.0, 256);
    tz48test::automate (p, "tz48_drive_db", 5.0f);
    p.setActiveSlot (2);
    p.rollNewUnitSeed();
    p.copyActiveToSlot (1);
    p.setRefSlot (3);
    p.swapActiveAndRefSlots();
    p.setSlotSettings (2, makeDefaultArena()[0]);
    p.setSlotSettings (0, makeDefaultArena()[1]);
    (void) p.getSlotSettings (0);
    (void) p.getSlotSettings (2);
    p.setActiveSlot (0);
    tz48test::processBlocks (p, 2, 256);
    p.prepareToPlay (96000.0, 128);

    // More than 100 notifications shows the listener really was reached, so an underLock count of
    // 0 means something.
    EXPECT_GT (host.seen, 100);
    EXPECT_EQ (host.underLock, 0);
    EXPECT_EQ (allocationsUnderLock.load(), 0);
    EXPECT_FALSE (p.slotLock.isTaken());
}

TEST (SlotLockDiscipline, CaptureAllocatesNothing)
{
    Tz48AudioProcessor p;
    tz48test::automate (p, "tz48_engine", 12.0f);
    tz48test::automate (p, "tz48_fold_mix", 2.0f);

    // The baseline is taken after construction and automation, so only the 100 captures are
    // measured.
    const int before = allocationsOnThisThread;
    SlotSettings s;
    for (int i = 0; i < 100; ++i)
        s = p.captureSlotFromParameters();
    EXPECT_EQ (allocationsOnThisThread - before, 0);
    EXPECT_EQ (s.engine, 14);
}

TEST (SlotLockDiscipline, SteadyBlocksAllocateNothing)
{
    Tz48AudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 256; ++i)
        buffer.setSample (0, i, 0.1f);
    // The first block runs outside the count, so allocations made only on first use do not fail
    // the test.
    p.processBlock (buffer, midi);

    const int before = allocationsOnThisThread;
    for (int b = 0; b < 16; ++b)
        p.processBlock (buffer, midi);
    EXPECT_EQ (allocationsOnThisThread - before, 0);
}
