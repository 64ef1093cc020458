/*
 * Tests Tz48EngineRack on its own. configure builds an active and a reference engine from two
 * SlotSettings, with a flag to run the reference, a morph amount and a seed offset. processSample
 * returns a RackSample with the active output, the reference output and the input delayed to the
 * rack latency. The tests check factory engine choice, exact pass-through at zero latency, click
 * alignment, the idle reference, wet/dry mix, seed offset and morph, and the cleaning of bad slot
 * values.
 */
#include "processor/core/Tz48EngineRack.h"

#include "engines/EngineFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillmarsh::tz48
{
namespace
{

// E01 holding every sample (hold length 1 at 48 kHz) reproduces a value on the 12-bit grid exactly.
SlotSettings transparentE01()
{
    SlotSettings s;
    s.engine = engineE01;
    s.params.srOver = 55000.0;
    return s;
}

// Only the engine type is set, so every engine runs with its default parameters.
SlotSettings slotOfType (uint8_t type)
{
    SlotSettings s;
    s.engine = type;
    return s;
}

// Returns -1 when every value is zero, so a click that never arrives fails the equality checks.
int firstNonZero (const std::vector<double>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0)
            return static_cast<int> (i);
    return -1;
}

struct ClickRun
{
    std::vector<double> active, ref, dry;
    int latency = 0;
};

// A 0.5 click at sample 0, with 96 samples of run that outlast the 60-sample latency limit.
ClickRun runClick (Tz48EngineRack& rack, const SlotSettings& a, const SlotSettings& r, int length = 96)
{
    rack.prepare (48000.0, 64);
    rack.configure (a, r, true, 0.0, 0);
    ClickRun run;
    run.latency = rack.getLatencySamples();
    for (int i = 0; i < length; ++i)
    {
        const RackSample s = rack.processSample (i == 0 ? 0.5 : 0.0, 0.0, 0.0);
        run.active.push_back (s.activeOut);
        run.ref.push_back (s.refOut);
        run.dry.push_back (s.dryAligned);
    }
    return run;
}

TEST (Tz48EngineRack, ConfigureChoosesTheFactoryEngineOfEachType)
{
    Tz48EngineRack rack;
    rack.prepare (48000.0, 128);
    for (int t = 0; t < numEngineTypes; ++t)
    {
        const auto type = static_cast<uint8_t> (t);
        // The reference gets the types in reverse order, so the two sides usually differ.
        rack.configure (slotOfType (type), slotOfType (static_cast<uint8_t> (numEngineTypes - 1 - t)), true, 0.0, 0);
        EXPECT_EQ (rack.activeEngine().engineId(), createEngine (type)->engineId());
        EXPECT_EQ (rack.referenceEngine().engineId(), createEngine (static_cast<uint8_t> (numEngineTypes - 1 - t))->engineId());
    }
    // Out-of-table types play what the factory builds for them.
    rack.configure (slotOfType (200), slotOfType (200), true, 0.0, 0);
    EXPECT_EQ (rack.activeEngine().engineId(), createEngine (200)->engineId());
}

TEST (Tz48EngineRack, ZeroLatencyOutputsAreTheCurrentSamples)
{
    Tz48EngineRack rack;
    rack.prepare (48000.0, 64);
    rack.configure (transparentE01(), transparentE01(), true, 0.0, 0);
    ASSERT_EQ (rack.getLatencySamples(), 0);
    for (int i = 0; i < 200; ++i)
    {
        // x is an integer divided by 2048, a value on the 12-bit grid, so the transparent E01 must
        // return it unchanged.
        const double x = std::round (std::sin (i * 0.1) * 1000.0) / 2048.0;
        const RackSample s = rack.processSample (x, 0.0, 0.0);
        ASSERT_EQ (s.activeOut, x);
        ASSERT_EQ (s.refOut, x);
        ASSERT_EQ (s.dryAligned, x);
    }
}

// For every engine type on one side against a latency-free engine on the other, the click of the
// latency-free side and of the dry path arrive at the rack's latency, i.e. with the slower engine.
TEST (Tz48EngineRack, ClickAlignsBothSidesAndDryToTheSlowerEngine)
{
    Tz48EngineRack rack;
    for (int t = 0; t < numEngineTypes; ++t)
    {
        const auto type = static_cast<uint8_t> (t);
        const ClickRun refSlow = runClick (rack, transparentE01(), slotOfType (type));
        EXPECT_GE (refSlow.latency, 0);
        EXPECT_LE (refSlow.latency, Tz48EngineRack::maxLatencySamples);
        // The latency-free active side is delayed to the rack latency, which the slower reference
        // sets.
        EXPECT_EQ (firstNonZero (refSlow.active), refSlow.latency) << "type " << t;
        EXPECT_EQ (refSlow.active[static_cast<size_t> (refSlow.latency)], 0.5);
        EXPECT_EQ (firstNonZero (refSlow.dry), refSlow.latency) << "type " << t;

        const ClickRun activeSlow = runClick (rack, slotOfType (type), transparentE01());
        // The rack latency depends only on the slower engine, not on which side it sits.
        EXPECT_EQ (activeSlow.latency, refSlow.latency) << "type " << t;
        EXPECT_EQ (firstNonZero (activeSlow.ref), activeSlow.latency) << "type " << t;
        EXPECT_EQ (firstNonZero (activeSlow.dry), activeSlow.latency) << "type " << t;
    }
}

TEST (Tz48EngineRack, IdleReferenceSideCarriesTheActiveSignal)
{
    Tz48EngineRack rack;
    rack.prepare (48000.0, 64);
    SlotSettings a = slotOfType (engineQM03);
    a.params.mix = 0.6;
    SlotSettings r = transparentE01();
    r.params.mix = 0.1;
    rack.configure (a, r, false, 0.0, 0);
    EXPECT_FALSE (rack.isReferenceRunning());
    // With the reference stopped, the latency comes from the active engine alone, clamped to
    // 0..60.
    EXPECT_EQ (rack.getLatencySamples(), std::clamp (rack.activeEngine().latencySamples(), 0, 60));
    for (int i = 0; i < 300; ++i)
    {
        const RackSample s = rack.processSample (0.3 * std::sin (i * 0.05), 0.0, 0.0);
        ASSERT_EQ (s.activeOut, s.refOut);
        ASSERT_TRUE (std::isfinite (s.activeOut));
    }
}

TEST (Tz48EngineRack, MixBlendsWetWithAlignedDry)
{
    Tz48EngineRack rack;
    rack.prepare (48000.0, 64);
    SlotSettings a = transparentE01();
    a.params.outTrimDb = -6.0;
    a.params.mix = 0.25;
    SlotSettings r = transparentE01();
    r.params.mix = 0.0;
    rack.configure (a, r, true, 0.0, 0);
    const double x = 1000.0 / 2048.0;
    const RackSample s = rack.processSample (x, 0.0, 0.0);
    // 25% wet (trimmed by -6 dB) plus 75% aligned dry. With x ≈ 0.488 this gives 0.0612 + 0.3662 ≈
    // 0.427. The reference has mix 0, so it is exactly the dry input.
    EXPECT_NEAR (s.activeOut, 0.25 * x * std::pow (10.0, -6.0 / 20.0) + 0.75 * x, 1e-12);
    EXPECT_EQ (s.refOut, x);
}

TEST (Tz48EngineRack, SeedOffsetAndMorphShapeTheSettings)
{
    Tz48EngineRack rack;
    rack.prepare (48000.0, 64);
    SlotSettings a;
    a.params.unitSeed = 0x1111;
    a.params.driveDb = 2.0;
    SlotSettings r;
    r.params.unitSeed = 0x2222;
    r.params.driveDb = 6.0;

    // A morph of 0.5 moves the active drive halfway from 2 to 6, giving 4. The reference is never
    // morphed, and both seeds get the offset XORed in.
    rack.configure (a, r, true, 0.5, 0x5249474854ull);
    EXPECT_EQ (rack.getParamsA().unitSeed, 0x1111ull ^ 0x5249474854ull);
    EXPECT_EQ (rack.getParamsB().unitSeed, 0x2222ull ^ 0x5249474854ull);
    EXPECT_NEAR (rack.getParamsA().driveDb, 4.0, 1e-12);
    EXPECT_EQ (rack.getParamsB().driveDb, 6.0);

    // At or below 1e-5 the active slot is taken as it is.
    rack.configure (a, r, true, 1.0e-5, 0);
    EXPECT_EQ (rack.getParamsA().driveDb, 2.0);
    // cutoff keeps the slot's default of -1.0 as well.
    EXPECT_EQ (rack.getParamsA().cutoff, -1.0);
}

TEST (Tz48EngineRack, UnsafeSlotValuesAreMadeSafeBeforeUse)
{
    Tz48EngineRack rack;
    rack.prepare (48000.0, 64);
    SlotSettings a = transparentE01();
    a.params.mix = std::nan ("");
    a.params.envFilterSt = INFINITY;
    a.params.driveDb = std::nan ("");
    // NaN values in the mix, drive and morph, together with infinite envFilterSt and extreme
    // modulation values, must still give finite output.
    rack.configure (a, a, true, std::nan (""), 0);
    rack.applyModulation (1.0, 1.0, 1.0, -1.0);
    for (int i = 0; i < 64; ++i)
    {
        const RackSample s = rack.processSample (0.25, 0.0, 0.0);
        ASSERT_TRUE (std::isfinite (s.activeOut));
        ASSERT_TRUE (std::isfinite (s.refOut));
    }
}

} // namespace
} // namespace quillmarsh::tz48
