#include "PadDeckTestSupport.h"
#include "TestWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace quillmarsh::tz48;

namespace
{
/** Waits until the audio thread has run `count` more blocks; spins, so that the wait ends within
    a block of it. */
void waitBlocks (const std::atomic<uint64_t>& blocks, uint64_t count)
{
    const uint64_t target = blocks.load (std::memory_order_acquire) + count;
    EXPECT_TRUE (tz48test::serveUntil ([&] { return blocks.load (std::memory_order_acquire) >= target; },
                                       [] { std::this_thread::yield(); }, "the audio thread's blocks"));
}
} // namespace

// One thread captures, cuts and publishes live takes while rendering the pads; another arms,
// re-arms, cancels and loads samples and loops. After every cancel no take may be published.
TEST (LiveResamplerStress, CaptureRacesArmCancelAndLoads)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (8000.0, 7); // 0.25 s takes are 2000 samples: about 31 blocks
    auto& exchange = PadDeckTestAccess::exchange (deck);

    std::vector<float> tone (3000), loop (20000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin (0.01f * (float) i);
    for (size_t i = 0; i < loop.size(); ++i)
        loop[i] = (i % 2500) < 300 ? 0.7f * std::sin (0.2f * (float) i) : 0.0f;

    std::atomic<bool> stop { false };
    std::atomic<uint64_t> blocks { 0 };
    std::atomic<int> published { 0 };

    std::thread audio ([&] {
        constexpr int n = 64;
        std::vector<float> l (n), r (n);
        uint32_t noise = 0x1234567u;
        while (! stop.load (std::memory_order_acquire))
        {
            for (int i = 0; i < n; ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                l[(size_t) i] = 0.3f * ((float) (noise >> 8) / 8388608.0f - 1.0f);
                r[(size_t) i] = -0.5f * l[(size_t) i];
            }
            if (deck.captureLiveInput (l.data(), r.data(), n))
                published.fetch_add (1);
            deck.render (l.data(), r.data(), n, false, 120.0, true, false, nullptr, nullptr, nullptr, nullptr);
            blocks.fetch_add (1, std::memory_order_release);
        }
    });

    const tz48test::StressSpan span (std::chrono::seconds (4));
    int rounds = 0;
    int cancelChecks = 0;
    for (; rounds < 300 && span.goesOn ([&] { return rounds > 10 && cancelChecks > 3; }); ++rounds)
    {
        ASSERT_TRUE (deck.armLiveResampler (0.25, 0.008f));

        switch (rounds % 3)
        {
            case 0: // let the take finish and publish
                EXPECT_TRUE (tz48test::serveUntil ([&] { return deck.resamplerState.load() == 0; },
                                                   [] { std::this_thread::yield(); }, "the take to be published"));
                break;
            case 1: // cancel somewhere in the take; nothing may be published afterwards
            {
                waitBlocks (blocks, (uint64_t) (rounds % 40));
                deck.cancelLiveResampler();
                const auto after = exchange.userBank();
                waitBlocks (blocks, 4);
                EXPECT_EQ (exchange.userBank(), after) << "round " << rounds;
                EXPECT_EQ (deck.resamplerState.load(), 0);
                EXPECT_EQ (deck.resamplerProgress.load(), 0.0f);
                ++cancelChecks;
                break;
            }
            default: // re-arm while recording
                waitBlocks (blocks, (uint64_t) (rounds % 25));
                ASSERT_TRUE (deck.armLiveResampler (0.3, 0.01f));
                waitBlocks (blocks, 5);
                break;
        }

        deck.loadPadSample (rounds % 8, tone.data(), nullptr, (int) tone.size(), 16000.0, "TONE");
        if (rounds % 5 == 0)
            deck.autoChopLoop (loop.data(), nullptr, (int) loop.size(), 8000.0);
        deck.triggerPad ((rounds + 3) % 8, 0.8f);
        EXPECT_FALSE (deck.getPadName (rounds % 8).empty());
    }

    stop.store (true, std::memory_order_release);
    audio.join();

    EXPECT_GT (rounds, 10);
    EXPECT_GT (cancelChecks, 3);
    EXPECT_GT (published.load(), 0);
}
