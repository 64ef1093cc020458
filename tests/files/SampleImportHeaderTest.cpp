// The import's header checks and frame reads on their own: frame counts from a header decided in
// 64 bits against the caps, and a read that fails or meets samples that are not numbers.

#include "files/Tz48SampleImport.h"

#include "SampleImportTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace tz48test;

// Each case sets the fake reader's header fields and compares framesToImport's count.
TEST (SampleImportHeader, FrameCountsAreCheckedInSixtyFourBits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        double rate;
        juce::int64 length;
        unsigned int channels;
        double seconds;
        int64_t expected;
    };
    // A long file is capped at rate times seconds, so these expectations need padSeconds to be 5
    // (240000 frames at 48000) and loopSeconds 60 (2646000 at 44100); a short file keeps its own
    // 1000.
    const Case cases[] = {
        { "short file", 48000.0, 1000, 2, quillmarsh::tz48::files::padSeconds, 1000 },
        { "pad cap", 48000.0, 10000000, 2, quillmarsh::tz48::files::padSeconds, 240000 },
        { "loop cap", 44100.0, 10000000, 1, quillmarsh::tz48::files::loopSeconds, 2646000 },
        { "rate not a number", nan, 1000, 2, quillmarsh::tz48::files::padSeconds, 0 },
        { "infinite rate", inf, 1000, 2, quillmarsh::tz48::files::padSeconds, 0 },
        { "negative rate", -48000.0, 1000, 2, quillmarsh::tz48::files::padSeconds, 0 },
        { "zero rate", 0.0, 1000, 2, quillmarsh::tz48::files::padSeconds, 0 },
        { "tiny rate", 1.0e-3, 1000, 2, quillmarsh::tz48::files::padSeconds, 0 },
        { "no frames", 48000.0, 0, 2, quillmarsh::tz48::files::padSeconds, 0 },
        { "negative length", 48000.0, -5, 2, quillmarsh::tz48::files::padSeconds, 0 },
        { "no channels", 48000.0, 1000, 0, quillmarsh::tz48::files::padSeconds, 0 },
        { "short file at an absurd rate", 4.0e9, 1000, 2, quillmarsh::tz48::files::loopSeconds, 1000 },
        { "beyond the caps at an absurd rate", 4.0e9, (juce::int64) 1 << 40, 2, quillmarsh::tz48::files::loopSeconds, 0 },
        { "rate x seconds beyond any integer", 1.0e308, (juce::int64) 1 << 62, 2, quillmarsh::tz48::files::loopSeconds, 0 },
    };
    for (const auto& c : cases)
    {
        // The final true makes reads succeed; only the header fields matter here.
        FakeAudioReader reader (c.rate, c.length, c.channels, true);
        EXPECT_EQ (quillmarsh::tz48::files::framesToImport (reader, c.seconds), c.expected) << c.what;
    }
}

TEST (SampleImportHeader, FailedReadsLeaveNothingAndNonFiniteSamplesBecomeSilence)
{
    juce::AudioBuffer<float> buffer;
    FakeAudioReader failing (48000.0, 1000, 2, false);
    // A failed read returns false and leaves the buffer with zero samples.
    EXPECT_FALSE (quillmarsh::tz48::files::readImportFrames (failing, 1000, buffer));
    EXPECT_EQ (buffer.getNumSamples(), 0);

    // This mono reader fills 0.5, with NaN at every index where i % 3 == 1.
    FakeAudioReader noisy (48000.0, 1000, 1, true, 0.5f);
    ASSERT_TRUE (quillmarsh::tz48::files::readImportFrames (noisy, 300, buffer));
    // The mono source comes back as two channels.
    ASSERT_EQ (buffer.getNumChannels(), 2);
    ASSERT_EQ (buffer.getNumSamples(), 300);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), i % 3 == 1 ? 0.0f : 0.5f) << ch << " " << i;

    // Zero frames and 2^40 frames are both refused.
    EXPECT_FALSE (quillmarsh::tz48::files::readImportFrames (noisy, 0, buffer));
    EXPECT_FALSE (quillmarsh::tz48::files::readImportFrames (noisy, (int64_t) 1 << 40, buffer));
}
