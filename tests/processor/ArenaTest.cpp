/*
 * Tests the processor's four-slot arena. applySlotToParameters writes a record into the
 * parameters, and captureSlotFromParameters reads the live parameters back into a record.
 * setActiveSlot, swapActiveAndRefSlots, copyActiveToSlot and setSlotSettings move records between
 * the stored slots and the parameters. Each slot also carries its own unit seed. Audio blocks
 * store the live values into the active slot under slotLock. storedSlot shows the stored record,
 * which can lag the live values until a block or an arena operation stores them. getSlotSettings
 * reads the live values for the active slot instead. Slot indexes 0 to 3 are named A to D.
 */
#include "ProcessorTestHelpers.h"

#include "engines/blocks/RandomStream.h"

#include <cmath>
#include <limits>

using namespace tz48test;
using quillmarsh::tz48::converterProfiles;

TEST (Arena, DefaultArena)
{
    const auto arena = makeDefaultArena();
    struct Row { int engine, hw; double drive, pitch, cutoff, res; };
    // One row per slot, A to D: engine, hardware profile, drive in dB, pitch in semitones, cutoff
    // in Hz and resonance. The loop also checks the fields that every slot shares.
    const Row rows[4] = {
        { 14, 1, 3.5, -5.0, 7600.0, 0.16 },
        { 14, 3, 5.0, -3.0, 1850.0, 0.1 },
        { 12, 4, 4.0, 0.0, 17500.0, 0.08 },
        { 14, 1, 4.5, -4.0, 11200.0, 0.22 },
    };
    const EngineParams defaults;
    for (int i = 0; i < 4; ++i)
    {
        const auto& s = arena[(size_t) i];
        const auto& r = rows[i];
        EXPECT_EQ (s.engine, r.engine) << i;
        EXPECT_EQ (s.params.hw, r.hw) << i;
        EXPECT_DOUBLE_EQ (s.params.driveDb, r.drive) << i;
        EXPECT_DOUBLE_EQ (s.params.pitchSt, r.pitch) << i;
        EXPECT_DOUBLE_EQ (s.params.cutoff, r.cutoff) << i;
        EXPECT_DOUBLE_EQ (s.params.res, r.res) << i;
        EXPECT_EQ (s.params.hot45, 1) << i;
        EXPECT_EQ (s.params.autoComp, 1) << i;
        EXPECT_EQ (s.params.unitSeed, 0x7D4E0059ull) << i;
        EXPECT_DOUBLE_EQ (s.params.mix, 1.0) << i;
        // Slots A to C keep the default channel mode and quantise amount; slot D's subspace
        // settings are checked one by one after the loop.
        if (i < 3)
        {
            EXPECT_EQ (s.params.chanMode, defaults.chanMode) << i;
            EXPECT_DOUBLE_EQ (s.params.phQuant, defaults.phQuant) << i;
        }
    }
    const auto& d = arena[3].params;
    EXPECT_EQ (d.chanMode, 2);
    EXPECT_DOUBLE_EQ (d.msbTrim, 0.85);
    EXPECT_DOUBLE_EQ (d.phSinc, 0.35);
    EXPECT_DOUBLE_EQ (d.phFold, 0.0);
    EXPECT_DOUBLE_EQ (d.phQuant, 2.2);
    EXPECT_DOUBLE_EQ (d.phGlitch, 1.9);
    EXPECT_DOUBLE_EQ (d.glitch, 1.0);
}

TEST (Arena, SelectingSlotCWritesItIntoTheParameters)
{
    Tz48AudioProcessor p;
    automate (p, "tz48_drive_db", 9.0f);
    // Selecting C first stores the live values, including the 9 dB drive edit, into A. It then
    // writes C's record into the parameters.
    p.setActiveSlot (2);

    EXPECT_EQ (plainValue (p, "tz48_engine"), 12.0f);
    EXPECT_EQ (plainValue (p, "tz48_hardware"), 4.0f);
    EXPECT_NEAR (plainValue (p, "tz48_drive_db"), 4.0f, 1e-4f);
    EXPECT_NEAR (plainValue (p, "tz48_cutoff_hz"), 17500.0f, 0.1f);
    EXPECT_NEAR (plainValue (p, "tz48_resonance"), 0.08f, 1e-5f);
    EXPECT_EQ (p.getActiveSlot(), 2);
    EXPECT_EQ (p.lastActiveSlot.load(), 2);
    // The write of C's record has finished, so no loading state is left behind.
    EXPECT_FALSE (p.isLoadingState());

    // The edit made while A was active went back into A.
    EXPECT_NEAR (storedSlot (p, 0).params.driveDb, 9.0, 1e-4);
    expectSameSettings (p.captureSlotFromParameters(), makeDefaultArena()[2], "live values after selecting C");

    // Back to A: the edit returns with it.
    p.setActiveSlot (0);
    EXPECT_NEAR (plainValue (p, "tz48_drive_db"), 9.0f, 1e-4f);
}

TEST (Arena, SelectingTheActiveSlotKeepsTheLiveValues)
{
    Tz48AudioProcessor p;
    automate (p, "tz48_pitch_st", 7.0f);
    const auto before = p.captureSlotFromParameters();
    // Selecting the slot that is already active stores the live values into it and writes nothing
    // back. Both the live values and slot A therefore match the capture taken before.
    p.setActiveSlot (0);
    expectSameSettings (p.captureSlotFromParameters(), before, "live values");
    expectSameSettings (storedSlot (p, 0), before, "slot A");
}

TEST (Arena, SlotIndexesAreClamped)
{
    Tz48AudioProcessor p;
    // Out-of-range indexes clamp to 0..3 for the active slot, the reference slot and
    // getSlotSettings alike.
    p.setActiveSlot (9);
    EXPECT_EQ (p.getActiveSlot(), 3);
    p.setActiveSlot (-4);
    EXPECT_EQ (p.getActiveSlot(), 0);
    p.setRefSlot (7);
    EXPECT_EQ (p.getRefSlot(), 3);
    p.setRefSlot (-1);
    EXPECT_EQ (p.getRefSlot(), 0);
    expectSameSettings (p.getSlotSettings (12), storedSlot (p, 3), "slot 12 reads slot D");
}

TEST (Arena, EngineTwelveFallsBackWhenTheSubspaceControlsMove)
{
    struct Case { const char* id; float value; int engine; };
    // Engine 12 holds only while the subspace controls stay within a narrow band. Fold mix 1.004
    // keeps it, but 0.99 and 1.2 fall back to 14. Clock morph 0.004 keeps it, but 0.006 falls
    // back. Glitch mix, bit depth and resonance never cause the fall-back.
    const Case cases[] = {
        { "tz48_fold_mix", 1.2f, 14 },
        { "tz48_fold_mix", 1.004f, 12 },
        { "tz48_fold_mix", 0.99f, 14 },
        { "tz48_quant_mix", 1.01f, 14 },
        { "tz48_sinc_mix", 0.5f, 14 },
        { "tz48_clock_morph", 0.006f, 14 },
        { "tz48_clock_morph", 0.004f, 12 },
        { "tz48_decay_grit", -0.01f, 14 },
        { "tz48_mod_depth", 0.3f, 14 },
        { "tz48_glitch_mix", 2.0f, 12 },
        { "tz48_bit_depth", 8.0f, 12 },
        { "tz48_resonance", 0.9f, 12 },
    };
    for (const auto& c : cases)
    {
        Tz48AudioProcessor p;
        automate (p, "tz48_engine", 12.0f);
        // Before any subspace control moves, the capture keeps engine 12.
        ASSERT_EQ (p.captureSlotFromParameters().engine, 12);
        automate (p, c.id, c.value);
        EXPECT_EQ (p.captureSlotFromParameters().engine, c.engine) << c.id << " at " << c.value;
    }

    // The fall-back applies only to engine 12.
    Tz48AudioProcessor p;
    automate (p, "tz48_engine", 11.0f);
    automate (p, "tz48_fold_mix", 2.0f);
    EXPECT_EQ (p.captureSlotFromParameters().engine, 11);
}

TEST (Arena, CaptureRules)
{
    Tz48AudioProcessor p;

    // The rate override counts from 500 Hz; below it the converter runs at its stock rate. The
    // parameter cannot hold 500.0 exactly: its nearest values are 499.99997 and 500.00003.
    p.setParameterPlain ("tz48_sr_override", 400.0f);
    // 400 Hz is under the 500 Hz threshold, so the capture records 0, the stock rate.
    EXPECT_EQ (p.captureSlotFromParameters().params.srOver, 0.0);
    p.setParameterPlain ("tz48_sr_override", 500.0f);
    // setParameterPlain lands on the representable value just above 500, so the capture keeps the
    // override.
    EXPECT_GE (plainValue (p, "tz48_sr_override"), 500.0f);
    EXPECT_NEAR (p.captureSlotFromParameters().params.srOver, 500.0, 1e-3);
    // 499.99 falls under the threshold and captures as 0.
    automate (p, "tz48_sr_override", 499.99f);
    EXPECT_EQ (p.captureSlotFromParameters().params.srOver, 0.0);
    automate (p, "tz48_sr_override", 26040.0f);
    EXPECT_NEAR (p.captureSlotFromParameters().params.srOver, 26040.0, 0.01);

    // A record's 500 Hz override survives being written into the parameters.
    auto rec = makeDefaultArena()[0];
    rec.params.srOver = 500.0;
    // applySlotToParameters must round 500 upward, or the next capture would read it as the stock
    // rate.
    p.applySlotToParameters (rec);
    EXPECT_NEAR (p.captureSlotFromParameters().params.srOver, 500.0, 1e-3);

    for (int zone = 0; zone < 4; ++zone)
    {
        automate (p, "tz48_chan_zone", (float) zone);
        const auto s = p.captureSlotFromParameters();
        EXPECT_EQ (s.params.chanMode, zone);
        // Zone 3 captures as a bypassed channel zone, with chanMode 3 and bypPost 1; zones 0 to 2
        // leave bypPost at 0.
        EXPECT_EQ (s.params.bypPost, zone == 3 ? 1 : 0);
    }

    automate (p, "tz48_glitch_mix", 2.5f);
    automate (p, "tz48_variant_alt", 1.0f);
    automate (p, "tz48_mod_wave", 3.0f);
    automate (p, "tz48_note_repeat", 5.0f);
    automate (p, "tz48_hardware", 10.0f);
    automate (p, "tz48_det_lock", 0.0f);
    // One glitch mix control fills both glitch fields. The alternative-voicing switch sets both
    // s440 and twoPole. phClean and crosstalkIn take fixed values in a capture, and the seed comes
    // from the active slot rather than from any parameter.
    const auto s = p.captureSlotFromParameters();
    EXPECT_NEAR (s.params.glitch, 2.5, 1e-5);
    EXPECT_NEAR (s.params.phGlitch, 2.5, 1e-5);
    EXPECT_EQ (s.params.s440, 1);
    EXPECT_EQ (s.params.twoPole, 1);
    EXPECT_EQ (s.params.modWave, 3);
    EXPECT_EQ (s.params.noteRpt, 5);
    EXPECT_EQ (s.params.hw, 10);
    EXPECT_EQ (s.params.detLock, 0);
    EXPECT_EQ (s.params.phClean, 1.0);
    EXPECT_EQ (s.params.crosstalkIn, 0.0);
    EXPECT_EQ (s.params.unitSeed, p.getActiveSlotSeed());
}

TEST (Arena, ApplyRules)
{
    Tz48AudioProcessor p;

    // A record whose channel zone is bypassed writes zone 3 whatever its mode says.
    auto rec = makeDefaultArena()[0];
    rec.params.bypPost = 1;
    rec.params.chanMode = 1;
    // bypPost wins over chanMode: mode 1 with the bypass set still writes zone 3.
    p.applySlotToParameters (rec);
    EXPECT_EQ (plainValue (p, "tz48_chan_zone"), 3.0f);
    rec.params.bypPost = 0;
    rec.params.chanMode = 7;
    // A mode outside 0..3, such as 7, also writes zone 3.
    p.applySlotToParameters (rec);
    EXPECT_EQ (plainValue (p, "tz48_chan_zone"), 3.0f);
    rec.params.chanMode = 1;
    p.applySlotToParameters (rec);
    EXPECT_EQ (plainValue (p, "tz48_chan_zone"), 1.0f);

    // An unset cutoff (-1, or anything up to 15 Hz) writes the profile's output corner.
    for (int hw : { 0, 4, 10, 200 })
    {
        // Hardware indexes above 10 clamp to profile 10, so 200 behaves as 10.
        rec.params.hw = (uint8_t) hw;
        rec.params.cutoff = -1.0;
        p.applySlotToParameters (rec);
        const float corner = (float) converterProfiles[(size_t) juce::jmin (hw, 10)].outputCornerHz;
        // The written cutoff is the profile's output corner, clamped to the cutoff range of 25 to
        // 20000 Hz.
        EXPECT_NEAR (plainValue (p, "tz48_cutoff_hz"), juce::jlimit (25.0f, 20000.0f, corner), 0.05f) << hw;
        EXPECT_EQ (plainValue (p, "tz48_hardware"), (float) juce::jmin (hw, 10));
    }
    rec.params.hw = 2;
    // 15 Hz still counts as unset, so profile 2's corner is written.
    rec.params.cutoff = 15.0;
    p.applySlotToParameters (rec);
    EXPECT_NEAR (plainValue (p, "tz48_cutoff_hz"), (float) converterProfiles[2].outputCornerHz, 0.05f);

    // A rate override under 500 Hz is the stock clock.
    rec.params.srOver = 499.0;
    // An override under 500 Hz writes 0, the stock clock.
    p.applySlotToParameters (rec);
    EXPECT_EQ (plainValue (p, "tz48_sr_override"), 0.0f);

    // Either alternative-voicing flag switches the voicing on.
    rec.params.s440 = 0;
    rec.params.twoPole = 1;
    p.applySlotToParameters (rec);
    EXPECT_EQ (plainValue (p, "tz48_variant_alt"), 1.0f);

    // Out-of-range selectors land on the last choice.
    rec.params.modWave = 9;
    rec.params.noteRpt = -3;
    rec.engine = 40;
    // modWave 9 writes 3, and engine 40 writes 14; a negative note repeat writes 0.
    p.applySlotToParameters (rec);
    EXPECT_EQ (plainValue (p, "tz48_mod_wave"), 3.0f);
    EXPECT_EQ (plainValue (p, "tz48_note_repeat"), 0.0f);
    EXPECT_EQ (plainValue (p, "tz48_engine"), 14.0f);
    EXPECT_FALSE (p.isLoadingState());
}

TEST (Arena, ApplyWritesNoArenaControlAndNoSeed)
{
    Tz48AudioProcessor p;
    p.setRefSlot (3);
    automate (p, "tz48_listen_mode", 4.0f);
    automate (p, "tz48_slot_morph", 0.3f);
    auto rec = makeDefaultArena()[2];
    rec.params.unitSeed = 1234;
    // The record's unitSeed of 1234 is not applied. The seed, both slot indexes, the listen mode
    // and the slot morph all stay as they were.
    p.applySlotToParameters (rec);
    EXPECT_EQ (p.getActiveSlot(), 0);
    EXPECT_EQ (p.getRefSlot(), 3);
    EXPECT_EQ (plainValue (p, "tz48_listen_mode"), 4.0f);
    EXPECT_NEAR (plainValue (p, "tz48_slot_morph"), 0.3f, 1e-6f);
    EXPECT_EQ (p.getActiveSlotSeed(), 0x7D4E0059ull);
}

TEST (Arena, SetParameterPlain)
{
    Tz48AudioProcessor p;
    HostNotificationCounter host;
    p.addListener (&host);

    // Plain values clamp to the parameter range: drive to 24 and -18 dB. Engine 3.7 rounds to 4.
    // Each of these three writes notifies the host once.
    p.setParameterPlain ("tz48_drive_db", 100.0f);
    EXPECT_EQ (plainValue (p, "tz48_drive_db"), 24.0f);
    p.setParameterPlain ("tz48_drive_db", -100.0f);
    EXPECT_EQ (plainValue (p, "tz48_drive_db"), -18.0f);
    p.setParameterPlain ("tz48_engine", 3.7f);
    EXPECT_EQ (plainValue (p, "tz48_engine"), 4.0f);
    EXPECT_EQ (host.parameterChanges, 3);

    // Unknown ids are skipped; a value that is not a number leaves the parameter as it was.
    p.setParameterPlain ("tz48_no_such_thing", 1.0f);
    // An unknown id, NaN or infinity sends no notification. Pitch therefore keeps slot A's -5
    // semitones, and the count stays at 3.
    p.setParameterPlain ("tz48_pitch_st", std::numeric_limits<float>::quiet_NaN());
    p.setParameterPlain ("tz48_pitch_st", std::numeric_limits<float>::infinity());
    EXPECT_EQ (plainValue (p, "tz48_pitch_st"), -5.0f);
    EXPECT_EQ (host.parameterChanges, 3);
    p.removeListener (&host);
}

TEST (Arena, RecordWithNonFiniteValuesKeepsTheParametersFinite)
{
    Tz48AudioProcessor p;
    auto rec = makeDefaultArena()[1];
    rec.params.driveDb = std::numeric_limits<double>::quiet_NaN();
    rec.params.res = std::numeric_limits<double>::infinity();
    rec.params.cutoff = std::numeric_limits<double>::quiet_NaN();
    // Writing slot 0 while it is active writes the parameters. A NaN cutoff counts as unset and
    // takes the corner of the record's hardware profile 3. No non-finite value reaches a parameter
    // or the audio.
    p.setSlotSettings (0, rec);
    for (auto* param : p.getParameters())
        EXPECT_TRUE (std::isfinite (param->getValue())) << param->getName (64);
    EXPECT_NEAR (plainValue (p, "tz48_cutoff_hz"), (float) converterProfiles[3].outputCornerHz, 0.05f);
    p.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (processBlocks (p, 4, 256));
}

TEST (Arena, GetAndSetSlotSettings)
{
    Tz48AudioProcessor p;

    // The active slot reads the live values, before any block has stored them.
    automate (p, "tz48_out_trim_db", -6.0f);
    // The active slot reads the live -6 dB trim, while its stored record still holds 0 because no
    // block has run.
    EXPECT_NEAR (p.getSlotSettings (0).params.outTrimDb, -6.0, 1e-4);
    EXPECT_NEAR (storedSlot (p, 0).params.outTrimDb, 0.0, 1e-9);

    // Writing another slot leaves the parameters alone.
    auto rec = makeDefaultArena()[3];
    rec.params.driveDb = -12.0;
    rec.params.unitSeed = 0xABCDEFull;
    // Writing slot C also sets C's seed from the record's unitSeed.
    p.setSlotSettings (2, rec);
    expectSameSettings (p.getSlotSettings (2), rec, "slot C");
    EXPECT_EQ (p.slotSeeds[2].load(), 0xABCDEFull);
    EXPECT_NEAR (plainValue (p, "tz48_out_trim_db"), -6.0f, 1e-4f);

    // Writing the active slot writes the parameters too.
    rec.params.driveDb = 2.0;
    p.setSlotSettings (0, rec);
    EXPECT_NEAR (plainValue (p, "tz48_drive_db"), 2.0f, 1e-4f);
    // asCaptured turns the record into what a capture would read back from the parameters, since
    // the round trip normalises some fields.
    expectSameSettings (p.captureSlotFromParameters(), asCaptured (rec), "live after writing the active slot");
    EXPECT_EQ (p.getActiveSlotSeed(), 0xABCDEFull);
}

TEST (Arena, Swap)
{
    Tz48AudioProcessor p;
    const auto arena = makeDefaultArena();

    // Active equals reference: nothing moves.
    p.setRefSlot (0);
    automate (p, "tz48_drive_db", 11.0f);
    // With the reference equal to the active slot, the swap stores nothing, not even A's live 11
    // dB drive; every stored slot keeps its default.
    p.swapActiveAndRefSlots();
    EXPECT_NEAR (plainValue (p, "tz48_drive_db"), 11.0f, 1e-4f);
    for (int i = 0; i < 4; ++i)
        expectSameSettings (storedSlot (p, i), arena[(size_t) i], "slot " + std::to_string (i));

    // A active, B reference: A keeps the active index and plays B's former settings; B holds the
    // live values A had.
    p.setRefSlot (1);
    const auto liveA = p.captureSlotFromParameters();
    // A keeps the active index but its stored record and the parameters take B's former record. B
    // receives the live values A had.
    p.swapActiveAndRefSlots();
    EXPECT_EQ (p.getActiveSlot(), 0);
    EXPECT_EQ (p.getRefSlot(), 1);
    expectSameSettings (p.captureSlotFromParameters(), arena[1], "live values after the swap");
    expectSameSettings (storedSlot (p, 0), arena[1], "slot A after the swap");
    expectSameSettings (storedSlot (p, 1), liveA, "slot B after the swap");
    EXPECT_FALSE (p.isLoadingState());
}

TEST (Arena, SwapCarriesTheUnitSeeds)
{
    Tz48AudioProcessor p;
    p.setActiveSlot (1);
    p.rollNewUnitSeed();
    const uint64_t seedB = p.getActiveSlotSeed();
    p.setActiveSlot (0);
    p.setRefSlot (1);
    // The seeds travel with the records: A gets B's rolled seed, B gets A's default seed, and the
    // live capture carries the seed A now holds.
    p.swapActiveAndRefSlots();
    EXPECT_EQ (p.slotSeeds[0].load(), seedB);
    EXPECT_EQ (p.slotSeeds[1].load(), 0x7D4E0059ull);
    EXPECT_EQ (p.captureSlotFromParameters().params.unitSeed, seedB);
}

TEST (Arena, CopyActiveToSlotTakesTheSeedToo)
{
    Tz48AudioProcessor p;
    p.rollNewUnitSeed();
    const uint64_t seedA = p.getActiveSlotSeed();
    ASSERT_NE (seedA, 0x7D4E0059ull);

    automate (p, "tz48_noise", 1.75f);
    // Copying stores the live values into both the target D and the active slot A, and D also
    // takes A's seed.
    p.copyActiveToSlot (3);
    const auto live = p.captureSlotFromParameters();
    expectSameSettings (storedSlot (p, 3), live, "slot D");
    expectSameSettings (storedSlot (p, 0), live, "slot A");
    EXPECT_EQ (p.slotSeeds[3].load(), seedA);
    EXPECT_EQ (storedSlot (p, 3).params.unitSeed, seedA);

    // Copying the active slot onto itself stores the live values and nothing else.
    automate (p, "tz48_noise", 0.5f);
    // Copying onto the active slot only refreshes its stored record; D keeps its earlier 1.75
    // noise.
    p.copyActiveToSlot (0);
    EXPECT_NEAR (storedSlot (p, 0).params.noise, 0.5, 1e-5);
    EXPECT_NEAR (storedSlot (p, 3).params.noise, 1.75, 1e-5);
}

TEST (Arena, RollNewUnitSeed)
{
    Tz48AudioProcessor p;
    constexpr uint64_t gamma = 0x9E3779B97F4A7C15ull;
    const uint64_t start = 0x5111c0de1987ull;

    // Each roll advances one shared counter by gamma from its start value and mixes it with
    // splitMix64Mix. The full 64-bit result becomes the active slot's seed, and the low 16 bits
    // are returned; the first roll uses start + gamma.
    const uint16_t first = p.rollNewUnitSeed();
    const uint64_t z1 = quillmarsh::tz48::splitMix64Mix (start + gamma);
    EXPECT_EQ (first, (uint16_t) (z1 & 0xFFFFu));
    EXPECT_EQ (p.slotSeeds[0].load(), z1);
    EXPECT_EQ (storedSlot (p, 0).params.unitSeed, z1);
    EXPECT_EQ (p.getActiveSlotSeed(), z1);

    const uint16_t second = p.rollNewUnitSeed();
    const uint64_t z2 = quillmarsh::tz48::splitMix64Mix (start + 2 * gamma);
    EXPECT_NE (z1, z2);
    EXPECT_EQ (second, (uint16_t) (z2 & 0xFFFFu));
    EXPECT_EQ (p.slotSeeds[0].load(), z2);

    // One counter for all slots.
    p.setActiveSlot (2);
    // The third roll, now on slot C, uses start + 3·gamma, since the counter is shared by every
    // slot. Switching away from A stored A's record with seed z2.
    p.rollNewUnitSeed();
    EXPECT_EQ (p.slotSeeds[2].load(), quillmarsh::tz48::splitMix64Mix (start + 3 * gamma));
    EXPECT_EQ (p.slotSeeds[0].load(), z2);
    EXPECT_EQ (storedSlot (p, 0).params.unitSeed, z2);

    // The next capture carries the new seed.
    EXPECT_EQ (p.captureSlotFromParameters().params.unitSeed, p.slotSeeds[2].load());
}

TEST (Arena, AudioBlocksStoreTheLiveValuesIntoTheActiveSlot)
{
    Tz48AudioProcessor p;
    p.prepareToPlay (48000.0, 128);
    automate (p, "tz48_jitter", 2.5f);
    // One block stores the live jitter of 2.5 into the active slot A.
    ASSERT_TRUE (processBlocks (p, 1, 128));
    EXPECT_NEAR (storedSlot (p, 0).params.jitter, 2.5, 1e-5);

    // The reference copy follows the reference slot at every successful exchange.
    p.setRefSlot (3);
    // The next block that takes the lock refreshes cachedRefSlot from the new reference slot D.
    ASSERT_TRUE (processBlocks (p, 1, 128));
    expectSameSettings (p.cachedRefSlot, storedSlot (p, 3), "cached reference");
}

TEST (Arena, BusySlotLockNeverBlocksTheAudioThread)
{
    Tz48AudioProcessor p;
    p.prepareToPlay (48000.0, 128);
    ASSERT_TRUE (processBlocks (p, 1, 128));

    // The message thread holds the lock across several blocks.
    ASSERT_TRUE (p.slotLock.tryLock());
    automate (p, "tz48_jitter", 2.5f);
    EXPECT_TRUE (processBlocks (p, 3, 128));
    EXPECT_NEAR (p.slots[0].params.jitter, 1.0, 1e-9) << "nothing stored while the lock is busy";
    p.slotLock.unlock();

    // Once the lock is free, the next block stores the pending edit.
    ASSERT_TRUE (processBlocks (p, 1, 128));
    EXPECT_NEAR (storedSlot (p, 0).params.jitter, 2.5, 1e-5);
}
