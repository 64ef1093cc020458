/*
 * Checks the slot morph used when the active slot blends toward the reference: logInterpolate, a
 * geometric blend, and morphEngineParams, which moves continuous settings from the active record
 * toward the reference record by t and keeps the active record's switches. activeSide and
 * referenceSide differ on two machines and in nearly every field, so each blended or kept field
 * has a distinct value on each side.
 */
#include "processor/core/SlotMorph.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmarsh::tz48
{
namespace
{

// Sets the switch-like fields (hot45, autoComp, modWave, seqSwing, noteRpt, unitSeed) to values
// the reference side does not share.
EngineParams activeSide()
{
    EngineParams p;
    p.hw = 1;
    p.driveDb = 3.5;
    p.pitchSt = -5.0;
    p.hot45 = 1;
    p.cutoff = 7600.0;
    p.res = 0.16;
    p.autoComp = 1;
    p.modRate = 0.5;
    p.modWave = 1;
    p.seqSwing = 60.0;
    p.noteRpt = 2;
    p.unitSeed = 0x1234;
    return p;
}

EngineParams referenceSide()
{
    EngineParams p;
    p.hw = 3;
    p.driveDb = 5.0;
    p.outTrimDb = -4.0;
    p.pitchSt = -3.0;
    p.cutoff = 1850.0;
    p.res = 0.1;
    p.mix = 0.4;
    p.phBits = 8.0;
    p.modDepth = 0.3;
    p.modRate = 8.0;
    p.opSlew = 20.0;
    p.bypAaf = 1;
    p.chanMode = 2;
    p.modWave = 3;
    p.unitSeed = 0x9999;
    return p;
}

TEST (LogInterpolate, EndpointsMidpointAndClamps)
{
    EXPECT_NEAR (logInterpolate (100.0, 10000.0, 0.0), 100.0, 1e-9);
    EXPECT_NEAR (logInterpolate (100.0, 10000.0, 1.0), 10000.0, 1e-7);
    EXPECT_NEAR (logInterpolate (100.0, 10000.0, 0.5), 1000.0, 1e-9);
    // Endpoints outside 20..60000 are clamped before blending, so 1 and 1e6 come back as 20 and
    // 60000.
    EXPECT_NEAR (logInterpolate (1.0, 1.0e6, 0.0), 20.0, 1e-9);
    EXPECT_NEAR (logInterpolate (1.0, 1.0e6, 1.0), 60000.0, 1e-6);
    // t is not clamped: it extrapolates.
    EXPECT_NEAR (logInterpolate (100.0, 1000.0, 2.0), 10000.0, 1e-7);
    EXPECT_TRUE (std::isfinite (logInterpolate (std::nan (""), 1000.0, 0.5)));
}

TEST (MorphEngineParams, ZeroAndTinyMorphReturnTheActiveSlotUntouched)
{
    const EngineParams a = activeSide();
    EngineParams stock = a;
    stock.cutoff = -1.0;
    // A t of 0, a tiny 1e-6, a negative value and NaN all return the active side unchanged,
    // including the stock markers cutoff -1 and srOver 0.
    for (double t : { 0.0, 1.0e-6, -3.0, std::nan ("") })
    {
        const EngineParams p = morphEngineParams (stock, referenceSide(), t);
        EXPECT_EQ (p.cutoff, -1.0) << t;
        EXPECT_EQ (p.driveDb, a.driveDb) << t;
        EXPECT_EQ (p.srOver, 0.0) << t;
    }
}

TEST (MorphEngineParams, FullMorphTakesContinuousValuesAndKeepsSwitches)
{
    const EngineParams a = activeSide();
    const EngineParams b = referenceSide();
    // A t above 1 gives the same continuous values as 1.
    for (double t : { 1.0, 1.5 })
    {
        const EngineParams p = morphEngineParams (a, b, t);
        EXPECT_NEAR (p.driveDb, b.driveDb, 1e-12);
        EXPECT_NEAR (p.outTrimDb, b.outTrimDb, 1e-12);
        EXPECT_NEAR (p.pitchSt, b.pitchSt, 1e-12);
        EXPECT_NEAR (p.res, b.res, 1e-12);
        EXPECT_NEAR (p.mix, b.mix, 1e-12);
        EXPECT_NEAR (p.phBits, b.phBits, 1e-12);
        EXPECT_NEAR (p.modDepth, b.modDepth, 1e-12);
        EXPECT_NEAR (p.cutoff, b.cutoff, 1e-6);
        EXPECT_NEAR (p.modRate, b.modRate, 1e-9);
        EXPECT_NEAR (p.opSlew, b.opSlew, 1e-12);
        // Different machines: the rate becomes the reference machine's stock rate, explicitly.
        EXPECT_NEAR (p.srOver, converterProfiles[3].nativeRateHz, 1e-6);

        EXPECT_EQ (p.hw, a.hw);
        EXPECT_EQ (p.hot45, a.hot45);
        EXPECT_EQ (p.bypAaf, a.bypAaf);
        EXPECT_EQ (p.chanMode, a.chanMode);
        EXPECT_EQ (p.autoComp, a.autoComp);
        EXPECT_EQ (p.unitSeed, a.unitSeed);
        EXPECT_EQ (p.modWave, a.modWave);
        EXPECT_EQ (p.seqSwing, a.seqSwing);
        EXPECT_EQ (p.noteRpt, a.noteRpt);
    }
}

TEST (MorphEngineParams, HalfwayBlendsLinearAndGeometric)
{
    const EngineParams p = morphEngineParams (activeSide(), referenceSide(), 0.5);
    // Drive blends linearly, (3.5 + 5) / 2 = 4.25; the cutoff and the modulator rate blend
    // geometrically, sqrt (7600 * 1850) ≈ 3750 Hz and sqrt (0.5 * 8) = 2.
    EXPECT_NEAR (p.driveDb, 4.25, 1e-12);
    EXPECT_NEAR (p.cutoff, std::sqrt (7600.0 * 1850.0), 1e-6);
    EXPECT_NEAR (p.modRate, std::sqrt (0.5 * 8.0), 1e-9);
    // Active side's slew is stock: its profile's slew blends with the override.
    EXPECT_NEAR (p.opSlew, (converterProfiles[1].opAmpSlew + 20.0) * 0.5, 1e-12);
}

TEST (MorphEngineParams, StockMarkersSurviveBetweenTwoStockSlotsOfOneMachine)
{
    EngineParams a;
    EngineParams b;
    b.driveDb = 6.0;
    const EngineParams p = morphEngineParams (a, b, 0.7);
    EXPECT_EQ (p.srOver, 0.0);
    EXPECT_EQ (p.opSlew, 0.0);
    // The corner always becomes explicit: both at the stock corner of profile 1.
    EXPECT_NEAR (p.cutoff, converterProfiles[1].outputCornerHz, 1e-6);
    // With drive from 0 to 6 at t 0.7, the blend is 4.2, while the stock markers srOver and opSlew
    // stay 0.
    EXPECT_NEAR (p.driveDb, 4.2, 1e-12);
}

TEST (MorphEngineParams, RateOverrideOnOneSideBlendsFromTheOtherStockRate)
{
    EngineParams a;
    EngineParams b;
    b.srOver = 8000.0;
    const EngineParams p = morphEngineParams (a, b, 0.5);
    // The stock side stands in with profile 1's native rate, blended geometrically with the 8000
    // Hz override.
    EXPECT_NEAR (p.srOver, std::sqrt (converterProfiles[1].nativeRateHz * 8000.0), 1e-6);
}

} // namespace
} // namespace quillmarsh::tz48
