// The converter bank with its voices' front ends stored lane-wise, against the bank that stepped
// each voice on its own (baseline/): every voice and the stereo sum must match bit for bit, on the
// AVX2 lanes and on the portable ones, at every rate, with all eight voices playing and the
// settings moving every 16 samples as the deck's modulation moves them.

#include "paddeck/baseline/ConverterBankBaseline.h"
#include "paddeck/Tz48Tdm8ConverterBank.h"

#include "engines/blocks/ChannelZoneFilter.h"
#include "engines/blocks/ChannelZoneLadderLanes.h"
#include "engines/blocks/InputStage.h"
#include "engines/blocks/InputStageLanes.h"
#include "engines/blocks/Oversampler.h"
#include "engines/blocks/OversamplerLanes.h"
#include "engines/blocks/RandomStream.h"
#include "engines/blocks/RandomStreamLanes.h"
#include "engines/blocks/SarConverterLanes.h"
#include "engines/blocks/SarConverter.h"
#include "engines/blocks/TrackAndHoldLanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>

using namespace quillmarsh::tz48;

namespace
{
// The host rates the whole bank is prepared at in the voice-by-voice comparison.
constexpr double allRates[] { 44100.0, 48000.0, 96000.0, 192000.0 };

/** The lane paths: the widest vector registers the processor has (eight lanes with AVX-512), four
    lanes (AVX2), and the portable lanes. A path the processor lacks falls back to the next. */
enum class LanePath
{
    widest,
    fourLanes,
    portable
};
// Every lane test runs once per path, so each vector width and the portable lanes are compared
// against the single-voice blocks.
constexpr LanePath allLanePaths[] { LanePath::widest, LanePath::fourLanes, LanePath::portable };

// Gives the label that the trace messages use for a path.
const char* lanePathName (LanePath path)
{
    return path == LanePath::widest ? "widest vector" : path == LanePath::fourLanes ? "four-lane vector" : "portable";
}

// Compares the raw bytes of two doubles. Unlike `==`, this makes a NaN equal to a NaN with the
// same bits and tells +0 from -0, which the non-finite inputs need for a bit-for-bit match.
bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

/** Voice k's input at sample n: a different tone per voice, a noisy burst, a hot stretch that drives
    the saturator and slew limit, and one non-finite sample on voice 5. */
double voiceInput (int k, long n, double rate)
{
    // Time in seconds at the given rate, so the tones keep their pitch at every rate.
    const double t = static_cast<double> (n) / rate;
    // The base tone is 110 Hz times (k + 1), from 110 Hz on voice 0 up to 880 Hz on voice 7.
    double x = 0.7 * std::sin (2.0 * std::numbers::pi * (110.0 * (k + 1)) * t);
    // Voices 1, 4 and 7 get a 9 kHz component as well.
    if (k % 3 == 1)
        x += 0.3 * std::sin (2.0 * std::numbers::pi * 9000.0 * t);
    // Even voices switch between tone and burst every 400 samples. The multiplicative hash taken
    // mod 2001 gives 0..2000, mapped to -1..1 in steps of 0.001; for example, a remainder of 1500
    // gives 0.5.
    if (k % 2 == 0 && (n / 400) % 2 == 1)
        x = (static_cast<double> ((n * 2654435761ull + 97ull * k) % 2001) - 1000.0) / 1000.0;
    // Samples 1201 to 1399 are scaled by 6 - 0.5k, from 6 on voice 0 down to 2.5 on voice 7.
    if (n > 1200 && n < 1400)
        x *= 6.0 - 0.5 * k;
    if (k == 7 && n > 2000)
        x = 0.0; // a voice that falls silent
    // A single NaN sample, and below it a single infinite sample on voice 3, to check both paths
    // agree on non-finite inputs.
    if (k == 5 && n == 900)
        x = std::numeric_limits<double>::quiet_NaN();
    if (k == 3 && n == 1700)
        x = std::numeric_limits<double>::infinity();
    return x;
}

// A settings case: a label for the trace and the engine parameters to start from.
struct Case
{
    const char* name;
    EngineParams params;
};

// Six starting settings, each reaching a different branch. They are the defaults, hot drive with
// resonance, the anti-alias filter bypassed with gain above and below unity (driveDb ±6), a ladder
// with zero resonance, and zero tolerance with no noise.
std::vector<Case> settingsCases()
{
    std::vector<Case> cases;
    cases.push_back ({ "stock", EngineParams {} });
    EngineParams hot;
    hot.driveDb = 14.0;
    hot.res = 0.7;
    hot.noise = 2.0;
    cases.push_back ({ "hot drive, resonant", hot });
    EngineParams bypassHot;
    bypassHot.bypAaf = 1;
    bypassHot.driveDb = 6.0;
    cases.push_back ({ "anti-alias bypassed, gain above 1", bypassHot });
    EngineParams bypassQuiet;
    bypassQuiet.bypAaf = 1;
    bypassQuiet.driveDb = -6.0;
    cases.push_back ({ "anti-alias bypassed, gain below 1", bypassQuiet });
    EngineParams open;
    open.res = 0.0; // a ladder without feedback
    open.driveDb = 9.0;
    cases.push_back ({ "no resonance", open });
    EngineParams ideal;
    ideal.convTol = 0.0;
    ideal.noise = 0.0;
    cases.push_back ({ "ideal parts, no noise", ideal });
    return cases;
}
} // namespace

TEST (ConverterBankLanes, EveryVoiceMatchesTheVoiceByVoiceBankBitForBit)
{
    for (const double rate : allRates)
        for (const LanePath path : allLanePaths)
            for (const auto& c : settingsCases())
            {
                // Both vector paths turn vector lanes on; the second flag then asks for the widest
                // registers.
                const bool vector = path != LanePath::portable;
                SCOPED_TRACE (::testing::Message() << rate << " Hz, " << lanePathName (path) << " lanes, "
                                                   << c.name);
                auto product = std::make_unique<Tz48Tdm8ConverterBank>();
                auto earlier = std::make_unique<baseline::ConverterBank>();
                product->setVectorLanes (vector, path == LanePath::widest);
                // Both banks get the same seed so that their noise draws line up sample for
                // sample.
                product->prepare (rate, defaultUnitSeed + 3);
                earlier->prepare (rate, defaultUnitSeed + 3);
                product->setParams (c.params);
                earlier->setParams (c.params);

                long firstDifferent = -1;
                // The loop stops at the first mismatch, so `firstDifferent` holds the first
                // differing sample, or -1 if all 3000 agree.
                for (long n = 0; n < 3000 && firstDifferent < 0; ++n)
                {
                    if (n % 16 == 0)
                    {
                        // The deck's modulation: corner, bit depth and glitch energy move.
                        EngineParams m = c.params;
                        const double phase = std::sin (static_cast<double> (n) * 0.003);
                        // `phase` runs from -1 to 1, so the cutoff runs from 8800 / 4 = 2200 Hz to
                        // 8800 × 4 = 35200 Hz before the clamp holds it within 25..22000 Hz.
                        m.cutoff = std::clamp (8800.0 * std::exp2 (2.0 * phase), 25.0, 22000.0);
                        // The bit depth runs from 9 bits (phase 1) to 12 bits (phase -1).
                        m.phBits = 12.0 - 3.0 * (0.5 + 0.5 * phase);
                        // The glitch energy swings between 0.5 and 1.5 times the case's own value.
                        m.glitch = (1.0 + 0.5 * phase) * c.params.glitch;
                        product->setParams (m);
                        earlier->setParams (m);
                    }
                    double in[8];
                    for (int k = 0; k < 8; ++k)
                        in[k] = voiceInput (k, n, rate);
                    const Tdm8VoiceFrame a = product->processVoices (in);
                    const Tdm8VoiceFrame b = earlier->processVoices (in);
                    // The stereo sum and each of the eight voice outputs must all match.
                    bool same = sameBits (a.left, b.left) && sameBits (a.right, b.right);
                    for (size_t k = 0; k < 8; ++k)
                        same = same && sameBits (a.voice[k], b.voice[k]);
                    if (! same)
                        firstDifferent = n;
                }
                EXPECT_EQ (firstDifferent, -1);

                // A reset repeats both from the start.
                product->reset();
                earlier->reset();
                double in[8];
                for (int k = 0; k < 8; ++k)
                    in[k] = voiceInput (k, 1300, rate);
                const Tdm8VoiceFrame a = product->processVoices (in);
                const Tdm8VoiceFrame b = earlier->processVoices (in);
                EXPECT_TRUE (sameBits (a.left, b.left) && sameBits (a.right, b.right));
            }
}

TEST (ConverterBankLanes, InputStageLanesMatchEightStagesIncludingNonFiniteInputsAndSettings)
{
    struct Setting
    {
        double gain, corner, slew;
        bool bypass;
    };
    // The settings cover gain 5 with and without bypass, gain 0.5 bypassed, a 30 Hz corner with a
    // tiny slew limit, a NaN slew limit and an infinite gain.
    const Setting settings[] {
        { 1.0, 11800.0, 12.0, false },  { 5.0, 11800.0, 12.0, false }, { 5.0, 11800.0, 12.0, true },
        { 0.5, 11800.0, 12.0, true },   { 2.0, 30.0, 0.001, false },    { 1.0, 11800.0, std::nan (""), false },
        { std::numeric_limits<double>::infinity(), 11800.0, 12.0, false },
    };
    // The stage rates are oversampled host rates (4 × 48000, 2 × 96000, 4 × 44100) plus a low 8000
    // Hz. The input is generated at a quarter of the stage rate.
    for (const double rate : { 48000.0 * 4, 96000.0 * 2, 44100.0 * 4, 8000.0 })
        for (const LanePath path : allLanePaths)
            for (const auto& s : settings)
            {
                const bool vector = path != LanePath::portable;
                SCOPED_TRACE (::testing::Message() << rate << " Hz, " << lanePathName (path) << ", gain "
                                                   << s.gain << ", slew " << s.slew << ", bypass " << s.bypass);
                InputStageLanes lanes;
                lanes.setVectorPath (vector, path == LanePath::widest);
                lanes.prepare (rate);
                InputStage stages[8];
                for (auto& stage : stages)
                    stage.prepare (rate);
                long firstDifferent = -1;
                for (long n = 0; n < 2000 && firstDifferent < 0; ++n)
                {
                    double x[8], y[8];
                    for (int k = 0; k < 8; ++k)
                        x[k] = voiceInput (k, n, rate / 4.0) * (k == 2 ? 40.0 : 1.0);
                    // A slow lane, whose steps pass the saturator's near-equal limit.
                    x[6] = 0.05 * std::sin (2.0 * std::numbers::pi * 20.0 * static_cast<double> (n) / rate);
                    // The lane block processes all eight inputs in one call; each scalar stage
                    // then gets the same input and settings and must give the same bits.
                    lanes.process (x, y, s.gain, s.corner, s.slew, s.bypass);
                    for (size_t k = 0; k < 8; ++k)
                        if (! sameBits (y[k], stages[k].process (x[k], s.gain, s.corner, s.slew, s.bypass)))
                            firstDifferent = n;
                }
                EXPECT_EQ (firstDifferent, -1);
            }
}

TEST (ConverterBankLanes, TrackAndHoldLanesMatchEightConverters)
{
    // Rates run up to 768 kHz. The tolerances include 0, a large 250 and NaN.
    for (const double rate : { 8000.0, 44100.0, 96000.0, 192000.0, 768000.0 })
        for (const double tolerance : { 0.0, 1.0, 3.0, 250.0, std::nan ("") })
            for (const LanePath path : allLanePaths)
            {
                SCOPED_TRACE (::testing::Message() << rate << " Hz, tolerance " << tolerance << ", " << lanePathName (path));
                TrackAndHoldLanes lanes;
                lanes.setVectorPath (path != LanePath::portable, path == LanePath::widest);
                lanes.prepare (rate);
                SarConverter converters[8];
                for (auto& c : converters)
                    c.prepare (rate, defaultUnitSeed);
                long firstDifferent = -1;
                for (long n = 0; n < 1500 && firstDifferent < 0; ++n)
                {
                    double x[8];
                    for (int k = 0; k < 8; ++k)
                        x[k] = voiceInput (k, n, rate) * (k == 4 ? 30.0 : 1.0);
                    lanes.process (x, tolerance);
                    for (int k = 0; k < 8; ++k)
                    {
                        converters[k].trackAndHold (x[k], tolerance);
                        // The read fraction cycles through 0.0..1.0 in tenths, varying by lane and
                        // sample: (7n + k) mod 11 over 10. For example, n = 1 and k = 0 give 0.7.
                        const double fraction = static_cast<double> ((n * 7 + k) % 11) / 10.0;
                        if (! sameBits (lanes.readHeld (k, fraction, tolerance),
                                        converters[k].readHeld (fraction, tolerance)))
                            firstDifferent = n;
                    }
                }
                EXPECT_EQ (firstDifferent, -1);
            }
}

TEST (ConverterBankLanes, LadderLanesMatchTwoLadderZoneFilters)
{
    struct Setting
    {
        double resonance, drive, tolerance, gain, temperature;
    };
    // The settings include a resonant, hot case, zero resonance, a NaN gain and a NaN resonance.
    const Setting settings[] {
        { 0.08, 1.0, 0.4, 1.0, 300.15 }, { 0.95, 3.0, 1.2, 2.0, 330.0 }, { 0.0, 1.0, 0.4, 1.0, 300.15 },
        { 0.5, 1.0, 0.4, std::nan (""), 300.15 }, { std::nan (""), 1.0, 0.4, 1.0, 300.15 },
    };
    // The same seed pair goes to the lanes and to the two filters, so their noise draws line up.
    const uint64_t seeds[2] { defaultUnitSeed ^ 8260ull, defaultUnitSeed ^ 16520ull };
    for (const double rate : { 8000.0, 176400.0, 192000.0, 384000.0 })
        for (const auto& s : settings)
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, resonance " << s.resonance << ", gain " << s.gain);
            ChannelZoneLadderLanes lanes;
            lanes.prepare (rate, { seeds[0], seeds[1] });
            ChannelZoneFilter filters[2];
            filters[0].prepare (rate, seeds[0]);
            filters[1].prepare (rate, seeds[1]);
            long firstDifferent = -1;
            for (long n = 0; n < 3000 && firstDifferent < 0; ++n)
            {
                // The corner sweeps, at times by less than the filters' update step.
                const double corner = 3000.0 * std::exp2 (std::sin (static_cast<double> (n) * 0.002) * 2.0)
                                      + (n % 7 == 0 ? 4.0e-7 : 0.0);
                // After sample 1500, the tolerance shifts by 3e-7, again a change below the update
                // step.
                const double tolerance = s.tolerance + (n > 1500 ? 3.0e-7 : 0.0);
                double x[2];
                for (int k = 0; k < 2; ++k)
                    x[k] = voiceInput (k * 5, n, rate) * (k == 1 ? 3.0 : 1.0);
                if (n == 700)
                    x[1] = std::numeric_limits<double>::infinity();
                if (n == 701)
                    x[0] = std::numeric_limits<double>::quiet_NaN();
                double y[2];
                lanes.process (x, corner, s.resonance, s.drive, tolerance, s.gain, s.temperature, y);
                for (size_t k = 0; k < 2; ++k)
                    if (! sameBits (y[k], filters[k].process (x[k], corner, s.resonance, s.drive, tolerance, 0, s.gain,
                                                              s.temperature)))
                        firstDifferent = n;
            }
            EXPECT_EQ (firstDifferent, -1);
        }
}

TEST (ConverterBankLanes, LadderLanesInPartsMatchTwoLadderZoneFiltersWhateverStepsRunBetween)
{
    // The bank takes a sample's ladder solve in parts, with Newton steps forced between them; a lane
    // that has settled (or has run out of steps, or is not finite) must come out as from the channel's
    // own zone filter.
    struct Setting
    {
        double resonance, gain;
    };
    const Setting settings[] { { 0.08, 1.0 }, { 0.95, 2.0 }, { 0.0, 1.0 }, { 0.5, std::nan ("") } };
    const uint64_t seeds[2] { defaultUnitSeed ^ 8260ull, defaultUnitSeed ^ 16520ull };
    // Zero to three forced steps, or ten to run lanes past their step limit, between start and
    // finish.
    for (const int forcedSteps : { 0, 1, 2, 3, 10 })
        for (const auto& s : settings)
        {
            SCOPED_TRACE (::testing::Message() << forcedSteps << " steps between, resonance " << s.resonance << ", gain "
                                               << s.gain);
            ChannelZoneLadderLanes parts;
            parts.prepare (192000.0, { seeds[0], seeds[1] });
            ChannelZoneFilter filters[2];
            filters[0].prepare (192000.0, seeds[0]);
            filters[1].prepare (192000.0, seeds[1]);
            long firstDifferent = -1;
            for (long n = 0; n < 2000 && firstDifferent < 0; ++n)
            {
                const double corner = 3000.0 * std::exp2 (std::sin (static_cast<double> (n) * 0.002) * 2.0);
                double x[2];
                for (int k = 0; k < 2; ++k)
                    x[k] = voiceInput (k * 5, n, 192000.0) * (k == 1 ? 3.0 : 1.0);
                if (n == 700)
                    x[1] = std::numeric_limits<double>::infinity();
                // At sample 702 both lanes are NaN at once, after 700 and 701 each had one
                // non-finite lane.
                if (n == 701 || n == 702)
                    x[0] = std::numeric_limits<double>::quiet_NaN();
                if (n == 702)
                    x[1] = std::numeric_limits<double>::quiet_NaN();
                double a[2], b[2];
                for (size_t k = 0; k < 2; ++k)
                    a[k] = filters[k].process (x[k], corner, s.resonance, 1.0, 0.4, 0, s.gain, 300.15);
                ChannelZoneLadderLanes::PendingSample pending;
                // The sample is started, stepped `forcedSteps` times and then finished, and the
                // result must equal the filters' whatever the step count.
                parts.startSample (pending, x, corner, s.resonance, 1.0, 0.4, s.gain, 300.15);
                for (int step = 0; step < forcedSteps; ++step)
                    parts.stepSample (pending);
                parts.finishSample (pending, b);
                if (! sameBits (a[0], b[0]) || ! sameBits (a[1], b[1]))
                    firstDifferent = n;
            }
            EXPECT_EQ (firstDifferent, -1);
        }
}

TEST (ConverterBankLanes, NoiseLanesDrawWhatEachStreamDrawsAndLeaveMaskedLanesAlone)
{
    for (const LanePath path : allLanePaths)
    {
        const bool vector = path != LanePath::portable;
        RandomStreamLanes lanes;
        lanes.setVectorPath (vector, path == LanePath::widest);
        RandomStream streams[8];
        for (int l = 0; l < 8; ++l)
        {
            // Lane l and stream l share the seed 0x1234567 × (l + 1).
            lanes.seed (l, 0x1234567ull * static_cast<uint64_t> (l + 1));
            streams[l].seed (0x1234567ull * static_cast<uint64_t> (l + 1));
        }
        std::vector<double> out (40 * 8);
        bool same = true;
        // The masks cover all lanes, lanes 1, 3, 4 and 6 (0x5A), lane 0 only, lane 7 only, and
        // then all lanes again after the partial draws.
        for (const uint32_t mask : { 0xFFu, 0x5Au, 0x01u, 0x80u, 0xFFu })
        {
            // Draws are interleaved lane by lane, with draw n of lane l at out[n·8 + l]. A stream
            // is drawn only when its lane's bit is set, so a lane whose bit is clear must not
            // advance.
            lanes.fillGauss3 (out.data(), 40, mask);
            for (int l = 0; l < 8; ++l)
                if ((mask >> l) & 1u)
                    for (size_t n = 0; n < 40; ++n)
                        same = same && sameBits (out[n * 8 + static_cast<size_t> (l)], streams[l].nextGauss3());
        }
        // After all masks, each lane's four state words must equal its stream's, which catches a
        // masked lane that advanced without its draws being checked.
        for (int l = 0; l < 8; ++l)
            for (int w = 0; w < 4; ++w)
                same = same && lanes.state (l, w) == streams[l].state (w);
        EXPECT_TRUE (same) << lanePathName (path);
    }
}

TEST (ConverterBankLanes, StreamJumpMovesAStateAsFarAsThatManyDraws)
{
    // The counts include zero, small counts, either side of 768, and 5376 = 7 × 768.
    for (const uint64_t draws : { 0ull, 1ull, 2ull, 3ull, 767ull, 768ull, 5376ull })
    {
        RandomStream stepped;
        stepped.seed (0xC0FFEEull + draws);
        uint64_t state[4];
        for (int i = 0; i < 4; ++i)
            state[i] = stepped.state (i);
        for (uint64_t n = 0; n < draws; ++n)
            stepped.next();
        // The jump is applied to a copy of the freshly seeded state and must land where stepping
        // `next` that many times did.
        RandomStreamJump::over (draws).apply (state);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (state[i], stepped.state (i)) << draws << " draws, word " << i;
    }
}

TEST (ConverterBankLanes, StreamDrawnAheadGivesWhatTheStreamGivesAcrossBlocksAndReseeds)
{
    for (const LanePath path : allLanePaths)
    {
        SCOPED_TRACE (lanePathName (path));
        RandomStreamAhead ahead;
        ahead.setVectorPath (path != LanePath::portable, path == LanePath::widest);
        RandomStream stream;
        long firstDifferent = -1;
        long n = 0;
        // Reseeds mid-block and right at a block's end; the last run crosses several blocks.
        for (const long count : { 1000L, static_cast<long> (RandomStreamAhead::blockSize), 7000L })
        {
            ahead.seed (0x88776655ull + static_cast<uint64_t> (count));
            stream.seed (0x88776655ull + static_cast<uint64_t> (count));
            for (long i = 0; i < count; ++i, ++n)
                if (! sameBits (ahead.nextGauss3(), stream.nextGauss3()) && firstDifferent < 0)
                    firstDifferent = n;
        }
        EXPECT_EQ (firstDifferent, -1);
    }
}

TEST (ConverterBankLanes, ConverterLanesConvertAsEightConvertersWhetherAtOnceOrQueued)
{
    SarConverter converters[8];
    SarConverterLanes lanes;
    std::array<uint64_t, 8> seeds {};
    for (size_t l = 0; l < 8; ++l)
    {
        // Each lane gets its own seed, defaultUnitSeed XOR 257 × (l + 1), and the lane block
        // receives the same eight.
        seeds[l] = defaultUnitSeed ^ (257ull * (l + 1));
        converters[l].prepare (192000.0, seeds[l]);
    }
    lanes.prepare (seeds);
    for (auto& c : converters)
        c.rebuildLadder (1.7, 0.5);
    // Both sides rebuild their ladders with the same arguments, so their conversion ladders agree.
    lanes.rebuildLadders (1.7, 0.5);

    long firstDifferent = -1;
    std::array<uint16_t, 8> expectedQueued {};
    for (long n = 0; n < 4000 && firstDifferent < 0; ++n)
    {
        // Noise on and off (no draws without noise), a non-finite input, and runs of eight queued
        // conversions decided together.
        const double noise = (n / 300) % 3 == 2 ? 0.0 : 1.0 + 0.5 * static_cast<double> ((n / 300) % 3);
        // Lanes are taken in turn, n mod 8, so each run of eight samples visits lanes 0 to 7 and
        // ends on lane 7.
        const int lane = static_cast<int> (n % 8);
        double x = voiceInput (lane, n, 48000.0) * 0.9;
        if (n == 1234)
            x = std::numeric_limits<double>::quiet_NaN();
        const uint16_t expected = converters[lane].convert (x, 1.7, noise);
        // Blocks of 64 samples alternate between converting at once (even blocks) and queueing
        // (odd blocks). 64 is a multiple of 8, so every queued block holds whole rounds of eight
        // that end on lane 7.
        if ((n / 64) % 2 == 0)
        {
            if (lanes.convert (lane, x, 1.7, noise) != expected)
                firstDifferent = n;
            continue;
        }
        lanes.queue (lane, x, 1.7, noise);
        EXPECT_TRUE (lanes.isQueued (lane));
        expectedQueued[static_cast<size_t> (lane)] = expected;
        if (lane == 7)
        {
            std::array<uint16_t, 8> codes {};
            // With all eight lanes queued, the returned mask must have every lane's bit set
            // (0xFF), and each code must equal what that lane's scalar converter gave.
            EXPECT_EQ (lanes.decideQueued (codes), 0xFFu);
            if (codes != expectedQueued)
                firstDifferent = n;
        }
    }
    EXPECT_EQ (firstDifferent, -1);
}

TEST (ConverterBankLanes, OversamplerLanesMatchEightOversamplersAtEveryFactor)
{
    // A NaN rate is included; the lane block and the scalar oversamplers must still agree on the
    // factor.
    for (const double rate : { 44100.0, 96000.0, 192000.0, std::nan ("") })
        for (const LanePath path : allLanePaths)
        {
            const bool vector = path != LanePath::portable;
            SCOPED_TRACE (::testing::Message() << rate << " Hz, " << lanePathName (path));
            OversamplerLanes lanes;
            lanes.setVectorPath (vector, path == LanePath::widest);
            lanes.prepare (rate);
            Oversampler oversamplers[8];
            for (auto& o : oversamplers)
                o.prepare (rate);
            ASSERT_EQ (lanes.factor(), oversamplers[0].factor());
            long firstDifferent = -1;
            for (long n = 0; n < 1500 && firstDifferent < 0; ++n)
            {
                // Each input yields up to four oversampled values per lane, hence the [4][8]
                // arrays indexed [sub-sample][lane].
                double x[8], up[4][8], processed[4][8], y[8];
                for (int k = 0; k < 8; ++k)
                    x[k] = voiceInput (k, n, 48000.0);
                lanes.upsample (x, up);
                for (int k = 0; k < 8; ++k)
                {
                    double single[4];
                    const int factor = oversamplers[k].upsample (x[k], single);
                    // Only the first `factor` sub-samples are filled and compared.
                    for (int i = 0; i < factor; ++i)
                    {
                        if (! sameBits (single[i], up[i][k]))
                            firstDifferent = n;
                        // Something for the way down that differs per lane and sample.
                        processed[i][k] = std::tanh (single[i] * (1.0 + 0.3 * k)) + 0.01 * i;
                    }
                }
                // The lanes downsample all eight lanes at once; each scalar oversampler then gets
                // its own lane's processed values and must give the same bits.
                lanes.downsample (processed, y);
                for (int k = 0; k < 8; ++k)
                {
                    double single[4];
                    for (int i = 0; i < 4; ++i)
                        single[i] = processed[i][k];
                    if (! sameBits (oversamplers[k].downsample (single), y[k]))
                        firstDifferent = n;
                }
            }
            EXPECT_EQ (firstDifferent, -1);
        }
}
