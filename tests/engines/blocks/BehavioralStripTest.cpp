/*
 * Checks that BehavioralStrip, once prepared with a host rate and given settings, turns each input
 * sample into a played word. A call to process returns true on the samples where a playback clock
 * tick plays a new word, which playedWord then reports. The tests cover the first sample after a
 * reset, saturation of huge inputs, tick counts that match computePlaybackClock for every profile
 * and rate, settings changes, and the default rate.
 */
#include "engines/blocks/BehavioralStrip.h"

#include "engines/PlaybackClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace quillmarsh::tz48
{
namespace
{
    // Settings under which the front end hands the input on untouched: unity drive, no anti-alias stage.
    EngineParams transparentFrontEnd (uint8_t hw)
    {
        EngineParams p;
        p.hw = hw;
        p.bypAaf = 1;
        return p;
    }

    std::unique_ptr<BehavioralStrip> preparedStrip (double rate, const EngineParams& params)
    {
        auto strip = std::make_unique<BehavioralStrip>();
        strip->prepare (rate);
        strip->setHostSettings (params);
        return strip;
    }
} // namespace

TEST (BehavioralStrip, FirstSampleAfterResetIsSampledAndPlayedAtOnce)
{
    auto strip = preparedStrip (192000.0, transparentFrontEnd (1));
    for (int pass = 0; pass < 2; ++pass)
    {
        // Before any tick, and again after reset, the played word sits at the mid code 2048.
        EXPECT_EQ (strip->playedWord().word, 2048);
        ASSERT_TRUE (strip->process (0.5));
        // Linear 12-bit: code floor(1.5 x 2048 + 0.5) = 3072, value (3072 - 2048) x 16.
        EXPECT_EQ (strip->playedWord().word, 3072);
        EXPECT_EQ (strip->playedWord().value, 16384);
        // A further sample moves the strip's state on, so the second pass shows that reset returns
        // it fully to the fresh state.
        strip->process (-0.25);
        strip->reset();
    }
}

TEST (BehavioralStrip, FullScaleAndHugeInputsSaturateWithTheirOwnSign)
{
    struct Case
    {
        uint8_t hw;
        double input;
        int32_t value;
    };
    // The largest finite double checks that the conversion saturates instead of overflowing.
    const double big = std::numeric_limits<double>::max();
    const Case cases[] = {
        { 1, 1.0, 32752 },     // code 4096 clamped to 4095
        { 1, -1.0, -32768 },   // code 0
        { 1, 1.0e6, 32752 },   { 1, -1.0e6, -32768 }, { 1, 1.0e12, 32752 }, { 1, big, 32752 }, { 1, -big, -32768 },
        { 0, 1.0e12, 32752 },  // bipolar SAR profile, same linear code
        { 4, 1.0, 32704 },     // floating-point 12-bit: sample16 32768 clamped to 32767, exponent 7
        { 4, 1.0e6, 32704 },   { 4, -1.0e6, -32704 }, { 4, big, 32704 }, { 4, -big, -32704 },
        { 9, 1.0e12, 32736 },  // floating-point 13-bit: exponent 6, mantissa 511
        { 9, -1.0e12, -32736 },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "profile " << int (c.hw) << " input " << c.input);
        // A fresh strip for each case makes the first processed sample play its word at once.
        auto strip = preparedStrip (192000.0, transparentFrontEnd (c.hw));
        ASSERT_TRUE (strip->process (c.input));
        EXPECT_EQ (strip->playedWord().value, c.value);
    }
}

TEST (BehavioralStrip, PlaysAtThePlaybackClockOfEveryProfileAndRate)
{
    for (const double rate : { 176400.0, 192000.0, 96000.0 })
    {
        for (uint8_t hw = 0; hw < numConverterProfiles; ++hw)
        {
            for (const double pitch : { 0.0, -12.0 })
            {
                SCOPED_TRACE (::testing::Message() << "rate " << rate << " profile " << int (hw) << " pitch " << pitch);
                EngineParams p = transparentFrontEnd (hw);
                p.pitchSt = pitch;
                auto strip = preparedStrip (rate, p);

                int ticks = 0;
                // One second of samples at this rate, so the tick count should equal the clock
                // rate in Hz within one tick.
                const int length = static_cast<int> (rate);
                for (int n = 0; n < length; ++n)
                    ticks += strip->process (0.0) ? 1 : 0;

                const double clockRate = computePlaybackClock (profileFor (hw), p, -1.0).clockRate;
                EXPECT_NEAR (ticks, clockRate, 1.0);
            }
        }
    }
}

TEST (BehavioralStrip, ASettingsChangeTakesEffectAtTheNextSample)
{
    // A variable-clock profile: one octave down halves the playback clock.
    EngineParams p = transparentFrontEnd (2);
    auto strip = preparedStrip (192000.0, p);
    auto ticksInOneSecond = [&strip] {
        int ticks = 0;
        for (int n = 0; n < 192000; ++n)
            ticks += strip->process (0.1) ? 1 : 0;
        return ticks;
    };

    // Profile 2 at 192 kHz ticks 32000 times a second.
    EXPECT_NEAR (ticksInOneSecond(), 32000, 1);
    p.pitchSt = -12.0;
    strip->setHostSettings (p);
    // The new pitch applies from the next processed sample, so the whole second runs at the halved
    // clock.
    EXPECT_NEAR (ticksInOneSecond(), 16000, 1);
    p.hw = 3;
    strip->setHostSettings (p);
    // Changing the profile takes effect the same way: profile 3 ticks 20000 times a second.
    EXPECT_NEAR (ticksInOneSecond(), 20000, 1);
}

TEST (BehavioralStrip, AFreshStripPlaysAtTheDefaultRate)
{
    auto strip = std::make_unique<BehavioralStrip>(); // the sample memory is too large for the stack
    // Before prepare is called, the strip already runs at 48000.
    EXPECT_EQ (strip->workingRate(), 48000.0);
    strip->setHostSettings (transparentFrontEnd (1));
    EXPECT_TRUE (strip->process (0.25));
    // Code floor(1.25 x 2048 + 0.5) = 2560, value (2560 - 2048) x 16 = 8192.
    EXPECT_EQ (strip->playedWord().value, 8192);

    strip->prepare (std::numeric_limits<double>::quiet_NaN());
    // A NaN rate leaves the working rate at its default.
    EXPECT_EQ (strip->workingRate(), 48000.0);
    strip->prepare (1000.0);
    // A rate of 1000 is raised to 8000.
    EXPECT_EQ (strip->workingRate(), 8000.0);
}

} // namespace quillmarsh::tz48
