/*
 * Races an audio-side thread against a loader on one processor, and checks that no audition sample
 * read is ever non-finite, that each load succeeds and names the file it loaded, and that a cancel
 * always leaves the resampler state at zero. The audio thread fetches the loop through
 * acquireAuditionLoop for every sample and moves loopReadPos itself. The loader counts the audio
 * thread's blocks between arming and cancelling, so each cancel lands at a different point of a
 * capture.
 */
#include "processor/Tz48AudioProcessor.h"

#include "SampleImportTestHelpers.h"
#include "UniqueTempFolder.h"
#include "tests/TestWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace tz48test;

// One thread plays the audition loop sample by sample, captures live takes and renders the pads;
// another loads loops and pad files, arms and cancels the resampler and reads the loop.
TEST (SampleImportStress, AudioSideRacesLoadsArmsAndCancels)
{
    const auto dir = makeUniqueTempFolder ("tz48-import-stress");
    ASSERT_TRUE (dir.isDirectory());

    WavFixture stereo;
    stereo.channels = 2;
    std::vector<float> interleaved (2 * 20000);
    for (size_t i = 0; i < interleaved.size(); ++i)
        interleaved[i] = 0.4f * std::sin (0.003f * (float) i);
    // A 20000-frame stereo loop, a 9000-frame mono loop and a 5-frame loop, which still passes the
    // audio thread's more-than-four-frames check.
    const juce::File loops[] = { dir.getChildFile ("loop a.wav"), dir.getChildFile ("loop b.wav"), dir.getChildFile ("short.wav") };
    ASSERT_TRUE (stereo.write (loops[0], interleaved));
    ASSERT_TRUE (WavFixture {}.write (loops[1], sineFrames (9000, 0.6f)));
    ASSERT_TRUE (WavFixture {}.write (loops[2], sineFrames (5, 0.6f)));
    const auto pad = dir.getChildFile ("hit.wav");
    ASSERT_TRUE (WavFixture {}.write (pad, sineFrames (3000)));

    {
        Tz48AudioProcessor p;
        // The deck runs at 8000 Hz, so the audio thread steps loopReadPos by the file's rate over
        // 8000; a 48000 Hz loop moves 6 frames per output sample.
        p.padDeck.prepare (8000.0, 3);

        std::atomic<bool> stop { false };
        std::atomic<uint64_t> blocks { 0 };
        std::atomic<int> nonFinite { 0 };

        std::thread audio ([&] {
            constexpr int n = 64;
            std::vector<float> l (n), r (n);
            while (! stop.load (std::memory_order_acquire))
            {
                for (int i = 0; i < n; ++i)
                {
                    float left = 0.0f, right = 0.0f;
                    if (const auto* loop = p.acquireAuditionLoop(); loop != nullptr && loop->buffer.getNumSamples() > 4)
                    {
                        const int frames = loop->buffer.getNumSamples();
                        // The modulo is needed besides the wrap below: on the 5-frame loop a step
                        // of 6 from position 4 gives 10, and one subtraction leaves 5, still past
                        // the end.
                        const int i0 = (int) p.audition.loopReadPos % frames;
                        left = loop->buffer.getSample (0, i0);
                        right = loop->buffer.getSample (1, i0);
                        p.audition.loopReadPos += loop->sampleRate / 8000.0;
                        if (p.audition.loopReadPos >= frames)
                            p.audition.loopReadPos -= frames;
                    }
                    if (! std::isfinite (left) || ! std::isfinite (right))
                        nonFinite.fetch_add (1);
                    // The constant 0.05 on the left keeps the captured input from being all zero
                    // when no loop plays.
                    l[(size_t) i] = left + 0.05f;
                    r[(size_t) i] = right;
                }
                p.padDeck.captureLiveInput (l.data(), r.data(), n);
                p.padDeck.render (l.data(), r.data(), n, false, 93.0, true, false, nullptr, nullptr, nullptr, nullptr);
                // The release store pairs with the loader's acquire loads of the block count.
                blocks.fetch_add (1, std::memory_order_release);
            }
        });

        const tz48test::StressSpan span (std::chrono::seconds (4));
        int rounds = 0;
        // At most 120 rounds; the final check needs more than five.
        for (; rounds < 120 && span.goesOn ([&] { return rounds > 5; }); ++rounds)
        {
            juce::String status;
            // Rounds cycle through the three loops and all eight pads.
            EXPECT_TRUE (p.loadLoopFile (loops[rounds % 3], status)) << status;
            EXPECT_TRUE (p.loadPadSampleFile (rounds % 8, pad, status)) << status;

            ASSERT_TRUE (p.padDeck.armLiveResampler (0.25, 0.008f));
            const uint64_t start = blocks.load (std::memory_order_acquire);
            // Waits for 0 to 39 blocks, varying with the round, so the cancel or the next arm
            // falls at a different point of the capture each time.
            EXPECT_TRUE (tz48test::serveUntil ([&] { return blocks.load (std::memory_order_acquire) >= start + (uint64_t) (rounds % 40); },
                                               [] { std::this_thread::yield(); }, "the audio thread's blocks"));
            // Odd rounds leave the resampler armed, so the next round's arm must succeed over a
            // capture that may still be running.
            if (rounds % 2 == 0)
            {
                p.padDeck.cancelLiveResampler();
                EXPECT_EQ (p.padDeck.resamplerState.load(), 0);
            }

            const auto loop = p.getLoadedLoop();
            ASSERT_NE (loop, nullptr);
            // Only this thread loads, so the loop held must be the file this round loaded.
            EXPECT_EQ (loop->name, loops[rounds % 3].getFileName());
        }

        stop.store (true, std::memory_order_release);
        audio.join();
        EXPECT_GT (rounds, 5);
        EXPECT_EQ (nonFinite.load(), 0);
    }

    dir.deleteRecursively();
}
