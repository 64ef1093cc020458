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
constexpr double rate = 48000.0;
constexpr int longFrames = 96000; // 2 s, far past the 0.42 s built-in kick

std::vector<float> longTone()
{
    std::vector<float> tone (longFrames);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f + 0.25f * static_cast<float> (std::sin (0.001 * (double) i));
    return tone;
}

/** Frees banks through a deleter that notes whether the audio thread ever did it. */
struct AuditedDeleter
{
    std::atomic<std::thread::id>* audioThread;
    std::atomic<int>* freedOnAudioThread;

    void operator() (const SampleBank* bank) const
    {
        if (std::this_thread::get_id() == audioThread->load())
            freedOnAudioThread->fetch_add (1);
        delete bank;
    }
};
} // namespace

TEST (PadDeckConcurrency, BankTrafficNeverCutsALongUserVoice)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (rate, 1);
    const auto tone = longTone();
    deck.loadPadSample (0, tone.data(), nullptr, longFrames, rate, "LONG");

    std::atomic<std::thread::id> audioThread {};
    std::atomic<int> freedOnAudioThread { 0 };
    std::atomic<bool> audioDone { false };
    std::atomic<int> messageRounds { 0 };
    std::atomic<bool> messageReady { false };

    std::thread message ([&] {
        std::vector<float> lo (176), hi (176), shortData (4800, 0.1f);
        auto base = PadDeckTestAccess::exchange (deck).currentBank();
        Tz48Tdm8PadDeck offline;
        int round = 0;
        messageReady.store (true);
        while (! audioDone.load())
        {
            // A sample import on another pad keeps pad 0.
            deck.loadPadSample (1 + round % 7, shortData.data(), nullptr, 4800, rate, "SHORT");
            // A bank whose release the test audits.
            auto copy = new SampleBank (*PadDeckTestAccess::exchange (deck).currentBank());
            PadDeckTestAccess::publish (
                deck, std::shared_ptr<const SampleBank> (copy, AuditedDeleter { &audioThread, &freedOnAudioThread }));
            // Paints and an offline copy.
            for (int pad = 0; pad < 8; ++pad)
            {
                double ms = 0.0;
                deck.getPadWaveform (pad, lo.data(), hi.data(), 176, &ms);
                (void) deck.getPadName (pad);
            }
            offline.copyStateFrom (deck);
            // Bursts of short visits keep the bank flag busy often while the audio thread tries it.
            for (int i = 0; i < 200; ++i)
                (void) PadDeckTestAccess::exchange (deck).userBank();
            deck.setPadGain (3, (float) (round % 7) - 3.0f);
            deck.triggerPad (5, 0.9f);
            ++round;
            messageRounds.store (round);
        }
    });

    std::thread audio ([&] {
        audioThread.store (std::this_thread::get_id());
        while (! messageReady.load())
            std::this_thread::yield();
        EngineParams p;
        deck.setConverterParams (p);
        deck.noteOn (0, 1.0f);

        constexpr int block = 64;
        std::vector<float> l (block), r (block), direct (block);
        std::array<float*, 8> directs { direct.data() };
        const int blocks = (longFrames - 200) / block;
        int silentSamples = 0;
        int blocksWhileActive = 0;
        for (int b = 0; b < blocks; ++b)
        {
            deck.render (l.data(), r.data(), block, false, 93.0, true, false, nullptr, nullptr, nullptr,
                         directs.data());
            for (const float x : direct)
                silentSamples += x == 0.0f ? 1 : 0;
            blocksWhileActive += deck.voices[0].active ? 1 : 0;
            // Pace the blocks a little, as a sound card would, so the message thread runs all along;
            // halfway through the voice, the message thread has done a round of its traffic.
            std::this_thread::sleep_for (std::chrono::microseconds (20));
            if (b == blocks / 2)
            {
                EXPECT_TRUE (tz48test::waitUntil ([&] { return messageRounds.load() > 0; }, "a round of the message thread"));
            }
        }
        EXPECT_EQ (blocksWhileActive, blocks);
        EXPECT_EQ (silentSamples, 1); // only the first sample, at the window edge
        audioDone.store (true);
    });

    audio.join();
    message.join();
    EXPECT_GT (messageRounds.load(), 0);
    EXPECT_EQ (freedOnAudioThread.load(), 0);
}

TEST (PadDeckConcurrency, PrepareWhilePaintingKeepsTheEditorsKitAlive)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (rate, 1);
    std::atomic<bool> done { false };

    std::thread painter ([&] {
        std::vector<float> lo (176), hi (176);
        while (! done.load())
        {
            for (int pad = 0; pad < 8; ++pad)
            {
                double ms = 0.0;
                const int n = deck.getPadWaveform (pad, lo.data(), hi.data(), 176, &ms);
                EXPECT_GE (n, 64);
                for (size_t c = 0; c < 176; ++c)
                    ASSERT_TRUE (std::isfinite (lo[c]) && lo[c] <= hi[c]);
            }
        }
    });

    for (int i = 0; i < 12; ++i)
        deck.prepare (i % 2 == 0 ? 8000.0 : 22050.0, (uint64_t) i);
    done.store (true);
    painter.join();
}
