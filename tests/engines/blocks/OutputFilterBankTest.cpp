/*
 * Tests OutputFilterBank, which runs each sample through the output model picked by a converter
 * profile's filter kind and the engine parameters, or passes it through on bypass and on unknown
 * kinds. Most tests compare a bank against another bank prepared with the same rate and seed, so
 * any difference in output shows a difference in hidden state. everyRoute supplies one profile and
 * parameter set per model, which lets the gain, non-finite, reset and rate tests cover all of them
 * in one loop. Reference values come either from worked decibel figures or from the circuit's
 * linearised response.
 */
#include "engines/blocks/OutputFilterBank.h"

#include "CircuitVcfReference.h"
#include "engines/blocks/Shaping.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace quillmarsh::tz48
{
namespace
{

using testing::circuitSmallSignalResponse;
using testing::measureSineGain;
using testing::toDecibels;

// Serves both as a non-finite input sample and as the CornerCase marker meaning "compute the
// expected gain from the circuit response".
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The working rates the corner test sweeps, from 44.1 kHz up to 192 kHz.
constexpr std::array<double, 4> rates { 44100.0, 48000.0, 96000.0, 192000.0 };

/** A profile row with another output filter kind, as a hardware variant would carry it. */
ConverterProfile withKind (uint8_t hw, uint8_t kind)
{
    // Copies the table row so that changing filterKind never touches the shared profile table.
    auto p = converterProfiles[hw];
    p.filterKind = kind;
    return p;
}

double testSignal (int n)
{
    // Deterministic mix of a slow sine, a fast sine and a ±0.3 square that flips every 97 samples,
    // so steps and high-frequency content both reach the filters; its peak is at most 1.6 before
    // any scaling.
    return 0.9 * std::sin (0.031 * n) + 0.4 * std::sin (0.47 * n + 1.0) + ((n / 97) % 2 == 0 ? 0.3 : -0.3);
}

// A named profile and parameter pair, so failures report which model was being driven.
struct Route
{
    std::string name;
    ConverterProfile profile;
    EngineParams params;
};

// Zero tolerance spread and zero resonance, so measured gains depend only on each model's nominal
// response.
EngineParams quietParams()
{
    EngineParams p;
    p.convTol = 0.0;
    p.res = 0.0;
    return p;
}

/** One route per model the bank can select, all eight filter kinds and the pass-through. */
std::vector<Route> everyRoute()
{
    std::vector<Route> routes;
    auto add = [&] (std::string name, ConverterProfile profile, EngineParams params) { routes.push_back ({ std::move (name), profile, params }); };

    // Every route starts from the quiet parameters; the dark zone adds chanMode 1, and the
    // two-pole routes set twoPole.
    auto p = quietParams();
    add ("kind0 ladder zone", converterProfiles[1], p);
    auto dark = p;
    dark.chanMode = 1;
    add ("kind0 dark zone", converterProfiles[0], dark);
    add ("kind0 circuit 4-pole", converterProfiles[6], p);
    auto two = p;
    two.twoPole = 1;
    add ("kind0 circuit 2-pole", converterProfiles[5], two);
    add ("kind1", converterProfiles[2], p);
    add ("kind2", converterProfiles[4], p);
    add ("kind3", converterProfiles[7], p);
    // Kinds 4 and 8 are made by changing the kind on rows 7 and 3, because the routes here take no
    // other table row carrying them.
    add ("kind4", withKind (7, 4), p);
    add ("kind5 4-pole", converterProfiles[8], p);
    add ("kind5 2-pole", converterProfiles[8], two);
    add ("kind6", converterProfiles[9], p);
    add ("kind7", converterProfiles[10], p);
    add ("kind8", withKind (3, 8), p);
    return routes;
}

// Scaling by 3.7 gives peaks of up to about 5.9, so any clipping or filtering under bypass would
// break the exact comparison; the second loop then checks that the 500 bypassed samples left the
// bank's state the same as a fresh bank's.
TEST (OutputFilterBankTest, BypassReturnsTheInputBitForBitAndLeavesStateAlone)
{
    for (const auto& profile : converterProfiles)
    {
        EngineParams bypassed;
        bypassed.bypPost = 1;
        EngineParams live;

        OutputFilterBank bank, fresh;
        bank.prepare (96000.0, 7);
        fresh.prepare (96000.0, 7);

        for (int n = 0; n < 500; ++n)
        {
            const double x = 3.7 * testSignal (n);
            ASSERT_EQ (bank.process (x, profile, bypassed), x);
        }
        for (int n = 0; n < 300; ++n)
            ASSERT_EQ (bank.process (testSignal (n), profile, live), fresh.process (testSignal (n), profile, live)) << int (profile.index);
    }
}

// Kinds 8, 9, 100 and 255 must all return the sample exactly, even at six times the test signal,
// with default parameters.
TEST (OutputFilterBankTest, KindsAboveSevenPassTheSampleUnchanged)
{
    OutputFilterBank bank;
    bank.prepare (48000.0, 1);
    const EngineParams p;
    for (uint8_t kind : { uint8_t { 8 }, uint8_t { 9 }, uint8_t { 100 }, uint8_t { 255 } })
        for (int n = 0; n < 100; ++n)
        {
            const double x = 6.0 * testSignal (n);
            ASSERT_EQ (bank.process (x, withKind (2, kind), p), x);
        }
}

// 200 Hz sits above the DC blockers and coupling capacitors and well below every corner; the dark
// RC zone (two poles at 3450 Hz) already bends it by 0.03 dB.
TEST (OutputFilterBankTest, PassBandGainIsUnityOnEveryRoute)
{
    for (double rate : { 48000.0, 192000.0 })
        for (const auto& r : everyRoute())
        {
            OutputFilterBank bank;
            bank.prepare (rate, 0x7D4E0059);
            // The seed is passed through unchanged; the 200 Hz tone is measured against a 0.05 dB
            // window on both rates.
            const double gain = measureSineGain ([&] (double x) { return bank.process (x, r.profile, r.params); }, 200.0, rate, 0.05, 0.2, 0.05);
            EXPECT_NEAR (toDecibels (gain), 0.0, 0.05) << r.name << " at " << rate;
        }
}

// One model's corner: the profile row, the filter kind put on it, the pole count and the gain
// expected at the corner frequency.
struct CornerCase
{
    const char* name;
    uint8_t hw;
    uint8_t kind;
    uint8_t twoPole;
    double expectedDb; // gain at the corner; NaN: the linearised circuit's own value
};

// Where each model puts its corner: four one-pole stages of the ladders give -12.04 dB there,
// two give -6.02 dB, the six-pole low-pass (section Q 0.54, 0.78, 2.15) -0.86 dB, the
// switched-capacitor filter's continuous-time Butterworth -3.01 dB at clock / ratio.
TEST (OutputFilterBankTest, CutoffLandsWhereEachModelPutsItsCorner)
{
    // Each one-pole stage is at 1/√2 at its corner, so four stages give 4 × -3.0103 = -12.0412 dB.
    const double ladder4 = 4.0 * toDecibels (std::sqrt (0.5));
    // A second-order low-pass section's gain at its corner equals its Q, so the three sections
    // give 20·log10(0.54 × 0.78 × 2.15 = 0.9056) = -0.8615 dB.
    const double sixPole = toDecibels (0.54 * 0.78 * 2.15);
    constexpr std::array<CornerCase, 11> cases { {
        { "zone ladder", 1, 0, 0, -12.0412 },
        { "circuit 4-pole", 6, 0, 0, nan },
        { "circuit 2-pole", 5, 0, 1, nan },
        { "switched capacitor", 2, 1, 0, -3.0103 },
        { "six-pole", 4, 2, 0, -0.8615 },
        { "cem", 7, 3, 0, -12.0412 },
        { "cem variant", 7, 4, 0, -12.0412 },
        { "dual ota 4-pole", 8, 5, 0, -12.0412 },
        { "dual ota 2-pole", 8, 5, 1, -6.0206 },
        { "biquad chip", 9, 6, 0, -0.8615 },
        { "svf chip", 10, 7, 0, -0.8615 },
    } };
    // Ties the literal table values to the derivations above.
    EXPECT_NEAR (ladder4, -12.0412, 1.0e-4);
    EXPECT_NEAR (sixPole, -0.8615, 1.0e-4);

    constexpr double cutoff = 5000.0; // above the six-pole's 4 kHz floor, and the switched-capacitor clock stays well above every rate
    for (double rate : rates)
        for (const auto& k : cases)
        {
            auto profile = withKind (k.hw, k.kind);
            auto params = quietParams();
            params.cutoff = cutoff;
            params.twoPole = k.twoPole;

            double at = cutoff;
            // The switched-capacitor kind's corner is the planned clock divided by its ratio,
            // capped at 0.465 of the rate; the plan's blend must be exactly 1 for the measured
            // response to be this filter's alone.
            if (k.kind == 1)
            {
                const auto plan = Mf6ScfFilter::planClock (cutoff, params.mf6Ratio, rate);
                ASSERT_EQ (plan.blend, 1.0);
                at = std::min (0.465 * rate, plan.clockHz / plan.ratio);
            }
            // Kinds 6 and 7 use a fixed corner: at 44100 Hz, 0.46 × 44100 = 20286 is above 18500,
            // so the corner is 18500.
            if (k.kind == 6 || k.kind == 7)
                at = std::min (0.46 * rate, 18500.0);

            double expected = k.expectedDb;
            // The circuit routes are checked against the small-signal response of the circuit at
            // the same corner, cutoff, pole count and rate.
            if (std::isnan (expected))
                expected = toDecibels (std::abs (circuitSmallSignalResponse ({ at, cutoff, 0.0, k.twoPole != 0, rate, true })));

            OutputFilterBank bank;
            bank.prepare (rate, 11);
            const double gain = measureSineGain ([&] (double x) { return bank.process (x, profile, params); }, at, rate, 0.02, 0.2, 0.03);
            // Every corner must land within 0.01 dB of its expected gain, on every rate.
            EXPECT_NEAR (toDecibels (gain), expected, 0.01) << k.name << " at " << rate << " Hz, corner " << at;
        }
}

// Sweeping cutoff from 500 to 6490 Hz and resonance from 0 to 0.9 while requiring bit-exact
// agreement with a standalone SixPoleLowpass proves both parameters are ignored; at 176400 Hz the
// corner is 18500, at 32000 Hz it is 14720.
TEST (OutputFilterBankTest, DigitalChipKindsFilterAtTheFixedAntiImagingCorner)
{
    // Kinds 6 and 7 ignore the cutoff and resonance: 18500 Hz, or 0.46 of a low working rate.
    for (double rate : { 176400.0, 32000.0 })
        for (uint8_t hw : { uint8_t { 9 }, uint8_t { 10 } })
        {
            const double corner = std::min (0.46 * rate, 18500.0);
            OutputFilterBank bank;
            bank.prepare (rate, 3);
            SixPoleLowpass reference;
            reference.prepare (rate);

            EngineParams p;
            for (int n = 0; n < 600; ++n)
            {
                p.cutoff = 500.0 + 10.0 * n;
                p.res = (n % 10) / 10.0;
                const double x = testSignal (n);
                ASSERT_EQ (bank.process (x, converterProfiles[hw], p), reference.process (x, corner)) << rate << " " << n;
            }
        }
    // Pins the low-rate corner: 0.46 × 32000 = 14720 is below 18500.
    EXPECT_DOUBLE_EQ (std::min (0.46 * 32000.0, 18500.0), 14720.0);
}

// With chanMode 3 on profile 1 the output must be exactly softClip with ±4.5 limits and knee 0.25;
// scaling by 8 gives peaks near 12.8, well into the clip region.
TEST (OutputFilterBankTest, RawChannelZoneOnlySoftClips)
{
    OutputFilterBank bank;
    bank.prepare (48000.0, 5);
    EngineParams p;
    p.chanMode = 3;
    for (int n = 0; n < 400; ++n)
    {
        const double x = 8.0 * testSignal (n);
        ASSERT_EQ (bank.process (x, converterProfiles[1], p), softClip (x, -4.5, 4.5, 0.25));
    }
}

// All three banks share rate and seed; kind 4 on row 7 must equal kind 3 with s440 set bit for
// bit, and must differ from plain kind 3 by more than 1e-3 at some sample.
TEST (OutputFilterBankTest, KindFourIsTheCemLadderWithItsVariantAlwaysOn)
{
    OutputFilterBank four, threeVariant, threePlain;
    for (auto* b : { &four, &threeVariant, &threePlain })
        b->prepare (96000.0, 9);

    EngineParams p, variant;
    variant.s440 = 1;
    double difference = 0.0;
    for (int n = 0; n < 1000; ++n)
    {
        const double x = 2.5 * testSignal (n);
        const double y = four.process (x, withKind (7, 4), p);
        ASSERT_EQ (y, threeVariant.process (x, converterProfiles[7], variant));
        difference = std::max (difference, std::abs (y - threePlain.process (x, converterProfiles[7], p)));
    }
    EXPECT_GT (difference, 1.0e-3); // the plain board scales its input differently, so it saturates differently
}

// Cutoffs of 15, -1 and NaN must each behave exactly like the profile's own outputCornerHz, while
// 15.5 must behave like 18 because this profile raises its corner to at least 18 Hz.
TEST (OutputFilterBankTest, CutoffOfFifteenOrLessSelectsTheProfileCorner)
{
    // Profile 7 (kind 3) clamps its corner to 18 Hz and up: 15.5 Hz is passed on, 15 Hz is not.
    const auto& profile = converterProfiles[7];
    struct Pair { double given; double same; };
    for (const auto& pair : { Pair { 15.0, profile.outputCornerHz }, Pair { -1.0, profile.outputCornerHz }, Pair { nan, profile.outputCornerHz }, Pair { 15.5, 18.0 } })
    {
        OutputFilterBank a, b;
        a.prepare (48000.0, 2);
        b.prepare (48000.0, 2);
        EngineParams pa, pb;
        pa.cutoff = pair.given;
        pb.cutoff = pair.same;
        for (int n = 0; n < 300; ++n)
            ASSERT_EQ (a.process (testSignal (n), profile, pa), b.process (testSignal (n), profile, pb)) << pair.given;
    }
}

// After 400 warm-up samples, NaN and infinity each yield 0, and the next 300 samples must match a
// fresh bank, so a non-finite input clears every model's state.
TEST (OutputFilterBankTest, NonFiniteSampleGivesZeroAndRestartsFromClearedState)
{
    for (const auto& r : everyRoute())
    {
        OutputFilterBank bank, fresh;
        bank.prepare (96000.0, 4);
        fresh.prepare (96000.0, 4);

        for (int n = 0; n < 400; ++n)
            bank.process (testSignal (n), r.profile, r.params);
        EXPECT_EQ (bank.process (nan, r.profile, r.params), 0.0) << r.name;
        EXPECT_EQ (bank.process (std::numeric_limits<double>::infinity(), r.profile, r.params), 0.0) << r.name;

        for (int n = 0; n < 300; ++n)
            ASSERT_EQ (bank.process (testSignal (n), r.profile, r.params), fresh.process (testSignal (n), r.profile, r.params)) << r.name << " " << n;
    }

    // Even an unprepared bank in bypass returns 0 rather than passing NaN through.
    OutputFilterBank bank;
    EngineParams bypassed;
    bypassed.bypPost = 1;
    EXPECT_EQ (bank.process (nan, converterProfiles[0], bypassed), 0.0);
}

// Between the two profile-7 runs, 300 samples go through six other hardware rows; profile 7 then
// continuing bit for bit with the steady bank proves those calls never touched its state.
TEST (OutputFilterBankTest, OnlyTheSelectedModelAdvances)
{
    // Switching hardware between samples continues each model from where it stopped.
    OutputFilterBank switching, steady;
    switching.prepare (48000.0, 8);
    steady.prepare (48000.0, 8);
    const EngineParams p;
    for (int n = 0; n < 300; ++n)
        ASSERT_EQ (switching.process (testSignal (n), converterProfiles[7], p), steady.process (testSignal (n), converterProfiles[7], p));
    for (int n = 0; n < 300; ++n)
        for (uint8_t hw : { uint8_t { 1 }, uint8_t { 2 }, uint8_t { 4 }, uint8_t { 5 }, uint8_t { 8 }, uint8_t { 9 } })
            switching.process (testSignal (n), converterProfiles[hw], p);
    for (int n = 300; n < 600; ++n)
        ASSERT_EQ (switching.process (testSignal (n), converterProfiles[7], p), steady.process (testSignal (n), converterProfiles[7], p)) << n;
}

// The two chip filters are also driven directly through their accessors, so the reset must clear
// them as well as the routed models.
TEST (OutputFilterBankTest, ResetClearsEveryModelAndBothChips)
{
    for (const auto& r : everyRoute())
    {
        OutputFilterBank bank, fresh;
        bank.prepare (44100.0, 6);
        fresh.prepare (44100.0, 6);
        for (int n = 0; n < 300; ++n)
        {
            bank.process (testSignal (n), r.profile, r.params);
            bank.ymBiquad().process (testSignal (n), 3000.0, 0.7, 44100.0);
            bank.tvfSvf().process (testSignal (n), 3000.0, 0.7, 44100.0);
        }
        bank.reset();
        for (int n = 0; n < 300; ++n)
        {
            ASSERT_EQ (bank.process (testSignal (n), r.profile, r.params), fresh.process (testSignal (n), r.profile, r.params)) << r.name;
            ASSERT_EQ (bank.ymBiquad().process (testSignal (n), 3000.0, 0.7, 44100.0), fresh.ymBiquad().process (testSignal (n), 3000.0, 0.7, 44100.0));
            ASSERT_EQ (bank.tvfSvf().process (testSignal (n), 3000.0, 0.7, 44100.0), fresh.tvfSvf().process (testSignal (n), 3000.0, 0.7, 44100.0));
        }
    }
}

// An unprepared bank reports 192000 Hz and gives finite output on every route; after NaN,
// infinity, negative, zero or 4000 Hz, the rate must fall back to 48000 or 8000.
TEST (OutputFilterBankTest, WorkingRateIsValidBeforePrepareAndCannotBePoisoned)
{
    OutputFilterBank unprepared;
    EXPECT_EQ (unprepared.sampleRate(), 192000.0);
    for (const auto& r : everyRoute())
        for (int n = 0; n < 200; ++n)
            ASSERT_TRUE (std::isfinite (unprepared.process (testSignal (n), r.profile, r.params))) << r.name;

    for (double bad : { nan, std::numeric_limits<double>::infinity(), -1.0, 0.0, 4000.0 })
    {
        OutputFilterBank bank;
        bank.prepare (bad, 1);
        EXPECT_TRUE (bank.sampleRate() == 48000.0 || bank.sampleRate() == 8000.0) << bad;
        for (const auto& r : everyRoute())
            for (int n = 0; n < 200; ++n)
                ASSERT_TRUE (std::isfinite (bank.process (testSignal (n), r.profile, r.params))) << r.name << " " << bad;
    }
}

TEST (OutputFilterBankTest, CircuitPathIsBoundedAndFollowsTheUnitTolerance)
{
    OutputFilterBank nominal, spread;
    nominal.prepare (96000.0, 1);
    spread.prepare (96000.0, 1);
    EngineParams p0, p1;
    p0.convTol = 0.0;
    p1.convTol = 2.5; // 0.4 x 2.5 = 1, the largest tolerance the model takes
    p0.res = p1.res = 0.9;

    double difference = 0.0;
    for (int n = 0; n < 3000; ++n)
    {
        const double x = 50.0 * testSignal (n);
        const double a = nominal.process (x, converterProfiles[6], p0);
        const double b = spread.process (x, converterProfiles[6], p1);
        ASSERT_LE (std::abs (a), 4.5);
        ASSERT_LE (std::abs (b), 4.5);
        difference = std::max (difference, std::abs (a - b));
    }
    EXPECT_GT (difference, 1.0e-3);
}

} // namespace
} // namespace quillmarsh::tz48
