/*
 * Checks that slot records and the processor's parameters convert both ways without loss. For each
 * of the 36 parameters, one processor is automated, its live values are captured into a
 * SlotSettings, and that record is applied to a second processor; afterwards all 36 parameters
 * must agree between the two. A fully filled record applied and captured back must equal its
 * asCaptured form, directly and again after it is stored in slot D and D is selected. Selecting
 * each slot of the default arena must load that slot's values and leave every stored slot as
 * makeDefaultArena built it.
 */
#include "ProcessorTestHelpers.h"

#include <functional>
#include <vector>

using namespace tz48test;

namespace
{
    struct SlotParameter
    {
        const char* id;
        // Chosen to differ from slot A's value, so a parameter that is never carried through
        // cannot pass by matching a default.
        float value;                                   // a legal value away from slot A's
        std::function<double (const SlotSettings&)> field; // where the capture puts it
    };

    std::vector<SlotParameter> slotParameters()
    {
        // These three adapters turn a pointer to a double, uint8_t or int32_t member of
        // EngineParams into a reader returning double, so one table can hold fields of different
        // types.
        auto real = [] (double EngineParams::*f) { return [f] (const SlotSettings& s) { return s.params.*f; }; };
        auto flag = [] (uint8_t EngineParams::*f) { return [f] (const SlotSettings& s) { return (double) (s.params.*f); }; };
        auto integer = [] (int32_t EngineParams::*f) { return [f] (const SlotSettings& s) { return (double) (s.params.*f); }; };

        return {
            { "tz48_hardware", 7.0f, flag (&EngineParams::hw) },
            { "tz48_engine", 6.0f, [] (const SlotSettings& s) { return (double) s.engine; } },
            { "tz48_pitch_st", 3.5f, real (&EngineParams::pitchSt) },
            { "tz48_hot45_fx", 0.0f, flag (&EngineParams::hot45) },
            { "tz48_sr_override", 31000.0f, real (&EngineParams::srOver) },
            { "tz48_cutoff_hz", 440.0f, real (&EngineParams::cutoff) },
            { "tz48_resonance", 0.72f, real (&EngineParams::res) },
            { "tz48_env_filter_st", -19.0f, real (&EngineParams::envFilterSt) },
            { "tz48_chan_zone", 2.0f, flag (&EngineParams::chanMode) },
            { "tz48_drive_db", -9.25f, real (&EngineParams::driveDb) },
            { "tz48_drive_comp", 0.0f, flag (&EngineParams::autoComp) },
            { "tz48_mix", 0.37f, real (&EngineParams::mix) },
            { "tz48_out_trim_db", 6.5f, real (&EngineParams::outTrimDb) },
            { "tz48_fold_mix", 2.1f, real (&EngineParams::phFold) },
            { "tz48_quant_mix", 0.4f, real (&EngineParams::phQuant) },
            { "tz48_glitch_mix", 2.9f, real (&EngineParams::phGlitch) },
            { "tz48_sinc_mix", 1.6f, real (&EngineParams::phSinc) },
            { "tz48_clock_morph", 0.83f, real (&EngineParams::phMorph) },
            { "tz48_bit_depth", 6.5f, real (&EngineParams::phBits) },
            { "tz48_decay_grit", -0.66f, real (&EngineParams::decayGrit) },
            { "tz48_msb_trim_lsb", -3.3f, real (&EngineParams::msbTrim) },
            { "tz48_mf6_ratio", 88.0f, real (&EngineParams::mf6Ratio) },
            { "tz48_conv_tol", 2.2f, real (&EngineParams::convTol) },
            { "tz48_tdm_bleed", 0.15f, real (&EngineParams::bleed) },
            { "tz48_op_slew", 13.0f, real (&EngineParams::opSlew) },
            { "tz48_jitter", 2.75f, real (&EngineParams::jitter) },
            { "tz48_noise", 0.05f, real (&EngineParams::noise) },
            { "tz48_env_release_ms", 610.0f, real (&EngineParams::envRelMs) },
            { "tz48_mod_rate", 9.5f, real (&EngineParams::modRate) },
            { "tz48_mod_depth", 0.45f, real (&EngineParams::modDepth) },
            { "tz48_mod_wave", 2.0f, integer (&EngineParams::modWave) },
            { "tz48_seq_swing", 66.0f, real (&EngineParams::seqSwing) },
            { "tz48_note_repeat", 4.0f, integer (&EngineParams::noteRpt) },
            { "tz48_variant_alt", 1.0f, flag (&EngineParams::s440) },
            { "tz48_bypass_aaf", 1.0f, flag (&EngineParams::bypAaf) },
            { "tz48_det_lock", 0.0f, flag (&EngineParams::detLock) },
        };
    }

    // The tolerance is relative above magnitude 1 and absolute below it. For example, 31000 allows
    // 0.62, while 0.05 allows 2e-5.
    float tolerance (float value) { return 2.0e-5f * juce::jmax (1.0f, std::abs (value)); }
}

TEST (SlotParameterRoundTrip, EveryParameterThroughASlotAndBack)
{
    const auto table = slotParameters();
    // The inner loop over tz48params::ids assumes exactly 36 ids, so the table must list every
    // parameter once.
    ASSERT_EQ (table.size(), 36u);

    for (const auto& entry : table)
    {
        Tz48AudioProcessor source;
        automate (source, entry.id, entry.value);
        const auto rec = source.captureSlotFromParameters();
        // Checks that the capture put this value into the field the table names, not only
        // somewhere in the record.
        EXPECT_NEAR (entry.field (rec), entry.value, tolerance (entry.value)) << entry.id;

        Tz48AudioProcessor target;
        target.setActiveSlot (3); // start from other values, so every parameter really is written
        target.applySlotToParameters (rec);
        for (int i = 0; i < 36; ++i)
        {
            const auto* id = tz48params::ids[(size_t) i];
            // All 36 parameters are compared, not just the changed one, so a value that lands in
            // the wrong field shows up as some other id differing.
            EXPECT_NEAR (plainValue (target, id), plainValue (source, id), tolerance (plainValue (source, id)))
                << entry.id << " changed, " << id << " differs";
        }
    }
}

TEST (SlotParameterRoundTrip, EveryFieldThroughTheParametersAndBack)
{
    SlotSettings rec;
    rec.engine = 9;
    auto& p = rec.params;
    p.hw = 8;
    p.driveDb = 17.5;
    p.outTrimDb = -20.0;
    p.srOver = 12345.0;
    p.pitchSt = -17.25;
    p.hot45 = 0;
    p.convTol = 0.3;
    p.jitter = 0.45;
    p.glitch = 2.2;
    p.phGlitch = 2.2;
    p.bleed = 2.6;
    p.bypAaf = 1;
    p.bypPost = 0;
    p.cutoff = 3210.0;
    p.res = 0.93;
    p.chanMode = 1;
    p.s440 = 1;
    p.twoPole = 1;
    p.noise = 1.9;
    p.detLock = 0;
    p.msbTrim = 6.75;
    p.mf6Ratio = 14.0;
    p.opSlew = 22.0;
    p.mix = 0.61;
    p.autoComp = 0;
    p.envFilterSt = 44.0;
    p.envRelMs = 25.0;
    p.decayGrit = 0.9;
    p.modRate = 0.07;
    p.modDepth = -0.95;
    p.modWave = 3;
    p.seqSwing = 71.0;
    p.noteRpt = 5;
    p.phSinc = 0.1;
    p.phFold = 2.4;
    p.phQuant = 2.95;
    p.phMorph = 0.5;
    p.phBits = 15.5;

    Tz48AudioProcessor processor;
    processor.applySlotToParameters (rec);
    // The expected seed is taken from the processor rather than from rec, because rec's seed was
    // never set.
    auto expected = asCaptured (rec);
    expected.params.unitSeed = processor.getActiveSlotSeed();
    expectSameSettings (processor.captureSlotFromParameters(), expected, "record through the parameters");

    // Through a slot selection as well: store in D, select D, read the live values.
    rec.params.unitSeed = 0x1234567890ull;
    // This time the seed is set explicitly, so the expected record must carry it through storing
    // in slot D and selecting D.
    processor.setSlotSettings (3, rec);
    processor.setActiveSlot (3);
    expected.params.unitSeed = 0x1234567890ull;
    expectSameSettings (processor.captureSlotFromParameters(), expected, "record through slot D");
}

TEST (SlotParameterRoundTrip, TheDefaultArenaSurvivesSelectingEverySlot)
{
    Tz48AudioProcessor p;
    const auto arena = makeDefaultArena();
    // Two passes in the order 1, 2, 3, 0 make each selection follow a different slot. The second
    // pass reselects slots that have already been left once.
    for (int pass = 0; pass < 2; ++pass)
        for (int slot : { 1, 2, 3, 0 })
        {
            p.setActiveSlot (slot);
            expectSameSettings (p.captureSlotFromParameters(), asCaptured (arena[(size_t) slot]),
                                "live values of slot " + std::to_string (slot));
        }
    // After all the selections, the stored records must still equal the arena, so moving between
    // slots does not alter what they hold.
    for (int slot = 0; slot < 4; ++slot)
        expectSameSettings (storedSlot (p, slot), asCaptured (arena[(size_t) slot]), "stored slot " + std::to_string (slot));
}
