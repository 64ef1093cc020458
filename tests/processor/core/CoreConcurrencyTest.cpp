// Runs under ThreadSanitizer in the TZ48_TSAN build: one thread drives the core block by block while
// another reads the telemetry the way the editor's paint code does and pushes new Arena settings.

#include "processor/core/Tz48ConverterCore.h"

#include "CoreTestSignals.h"
#include "TestWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace quillmarsh::tz48
{
namespace
{

using namespace coretest;

// The settings hand-over of the processor in miniature: the writer spins for the flag, the audio
// side makes one attempt per block and keeps its last copy when the flag is busy.
struct SettingsMailbox
{
    // 0 means free and 1 means held.
    std::atomic<int> lock { 0 };
    // Changed only by a thread holding the lock; the audio side copies it out while holding it.
    std::array<SlotSettings, 4> slots = startingArena();

    // One compare-exchange attempt. Acquire ordering makes the holder see the slot edits published
    // by the previous release.
    bool tryTake() noexcept
    {
        int expected = 0;
        return lock.compare_exchange_strong (expected, 1, std::memory_order_acquire);
    }
    // The writer side spins, yielding each time, until the lock is free.
    void take() noexcept
    {
        while (! tryTake())
            std::this_thread::yield();
    }
    // Release ordering publishes the slot edits to the next thread that takes the lock.
    void release() noexcept { lock.store (0, std::memory_order_release); }
};

TEST (CoreConcurrency, ProcessWhileReadingTelemetryAndPushingSettings)
{
    // 400 blocks of 128 samples, 51,200 samples in all, which is the final write position checked
    // at the end.
    constexpr int blocks = 400;
    constexpr int blockLength = 128;

    Tz48ConverterCore core;
    core.prepare (48000.0, blockLength);

    SettingsMailbox mailbox;
    std::atomic<int> listenMode { 0 };
    std::atomic<int> activeSlot { 0 };
    std::atomic<int> refSlot { 1 };
    std::atomic<double> morph { 0.0 };
    std::atomic<bool> autoGain { true };
    std::atomic<bool> done { false };
    std::atomic<bool> read { false };
    // The assert ensures the atomic double used for morph is lock-free.
    static_assert (std::atomic<double>::is_always_lock_free);

    std::thread audio ([&] {
        std::array<SlotSettings, 4> working = startingArena();
        // Sixteen blocks of source material, cycled through with b % 16.
        const std::vector<float> sourceL = sine (blockLength * 16, 220.0, 0.5);
        const std::vector<float> sourceR = noise (blockLength * 16, 3, 0.3f);
        std::vector<float> l (blockLength), r (blockLength);
        for (int b = 0; b < blocks; ++b)
        {
            // When the lock is busy, the block keeps its previous copy of the slots instead of
            // waiting.
            if (mailbox.tryTake())
            {
                working = mailbox.slots;
                mailbox.release();
            }
            const size_t offset = static_cast<size_t> (b % 16) * blockLength;
            std::copy_n (sourceL.begin() + static_cast<std::ptrdiff_t> (offset), blockLength, l.begin());
            std::copy_n (sourceR.begin() + static_cast<std::ptrdiff_t> (offset), blockLength, r.begin());
            // The controls are read relaxed, each as its own value; b % 2 alternates one argument
            // between true and false.
            core.configure (working.data(), activeSlot.load (std::memory_order_relaxed), refSlot.load (std::memory_order_relaxed),
                            static_cast<ListenMode> (listenMode.load (std::memory_order_relaxed)),
                            autoGain.load (std::memory_order_relaxed), morph.load (std::memory_order_relaxed), b % 2 == 0, 120.0);
            // Every fifth block passes nullptr for the right channel, so the one-channel path also
            // runs.
            core.process (l.data(), b % 5 == 0 ? nullptr : r.data(), blockLength);
            // Halfway through, the reader has been at the telemetry at least once.
            if (b == blocks / 2)
            {
                EXPECT_TRUE (tz48test::waitUntil ([&] { return read.load(); }, "a read of the telemetry"));
            }
        }
        // This release pairs with the reader's acquire, which ends its loop.
        done.store (true, std::memory_order_release);
    });

    const ConverterTelemetry& t = core.getTelemetry();
    int reads = 0;
    int badValues = 0;
    uint32_t lastWritePos = 0;
    bool positionsMonotonic = true;
    while (! done.load (std::memory_order_acquire))
    {
        // A paint: the newest 512 samples of each scope behind the published write position.
        const uint32_t writePos = t.scopeWritePos.load (std::memory_order_acquire);
        // The published write position must never move backwards between two paints.
        positionsMonotonic = positionsMonotonic && writePos >= lastWritePos;
        lastWritePos = writePos;
        for (uint32_t k = 1; k <= 512; ++k)
        {
            // The mask wraps the index into the ring: with writePos 0 and k = 1, the index is the
            // ring's last entry.
            const uint32_t slot = (writePos - k) & ConverterTelemetry::scopeMask;
            for (const auto* ring : { &t.activeScope, &t.refScope, &t.dryScope })
                badValues += std::isfinite ((*ring)[slot].load (std::memory_order_relaxed)) ? 0 : 1;
        }
        for (const auto* level : { &t.inPeakL, &t.inPeakR, &t.outPeakL, &t.outPeakR, &t.nullResidualDb, &t.activeGainDb,
                                   &t.refGainDb, &t.clockHz, &t.envLevel, &t.modValue })
            badValues += std::isfinite (level->load (std::memory_order_relaxed)) ? 0 : 1;
        for (const auto& s : t.subspaceRms)
            badValues += std::isfinite (s.load (std::memory_order_relaxed)) ? 0 : 1;
        const int32_t latency = t.latencySamples.load (std::memory_order_relaxed);
        // Latency outside 0 to 60 samples counts as a bad value.
        badValues += (latency >= 0 && latency <= 60) ? 0 : 1;

        // An editor action: new slot contents and Arena controls.
        ++reads;
        mailbox.take();
        // reads & 3 cycles the edited slot through 0 to 3.
        mailbox.slots[static_cast<size_t> (reads & 3)].params.driveDb = static_cast<double> (reads % 12);
        mailbox.slots[static_cast<size_t> (reads & 3)].params.modDepth = (reads % 3) * 0.3;
        // Every 50th pass also changes slot 0's seed.
        if (reads % 50 == 0)
            mailbox.slots[0].params.unitSeed = static_cast<uint64_t> (reads);
        mailbox.release();
        listenMode.store (reads % numListenModes, std::memory_order_relaxed);
        activeSlot.store (reads % 4, std::memory_order_relaxed);
        refSlot.store ((reads / 4) % 4, std::memory_order_relaxed);
        morph.store ((reads % 10) * 0.1, std::memory_order_relaxed);
        autoGain.store (reads % 7 != 0, std::memory_order_relaxed);
        // Set after a full pass over the telemetry, so the audio side's halfway wait can end.
        read.store (true);
        std::this_thread::yield();
    }
    audio.join();

    EXPECT_GT (reads, 0);
    EXPECT_EQ (badValues, 0);
    EXPECT_TRUE (positionsMonotonic);
    // The final write position equals the total number of samples processed: 400 × 128 = 51,200.
    EXPECT_EQ (t.scopeWritePos.load(), static_cast<uint32_t> (blocks * blockLength));
}

} // namespace
} // namespace quillmarsh::tz48
