/*
 * Captures, compares and perturbs the saved state of a Tz48AudioProcessor for round-trip tests.
 * takeSnapshot copies every parameter, the four slot records and seeds, the eight pads with their
 * 16-step grid rows, and the pattern, program, audition and last-active-slot values into a
 * StateSnapshot. expectIdenticalSnapshots then checks two snapshots field by field, labelling each
 * failure with a caller-given prefix. scrambleState pushes a processor into a state far from its
 * defaults, built from seeded draws so the same salt always gives the same state. The remaining
 * helpers move state between the processor, its state block and the XML text, and TempFolder gives
 * a scoped scratch folder.
 */
#pragma once

#include "ProcessorTestHelpers.h"
#include "UniqueTempFolder.h"

#include "files/Tz48SafeXml.h"
#include "processor/Tz48State.h"

#include <array>
#include <cstdint>
#include <string>

namespace tz48test
{

/** Everything the saved state covers, read back from a processor. */
struct StateSnapshot
{
    // Indexed in the same order as tz48params::ids, which both takeSnapshot and
    // expectIdenticalSnapshots walk.
    std::array<float, tz48params::numParameters> parameters {};
    // One record per slot, as storedSlot returns it; each slot's seed is kept apart in seeds.
    std::array<SlotSettings, 4> slots;
    std::array<uint64_t, 4> seeds {};
    // Per-pad values: index i matches pad i of padDeck's arrays, 0 to 7.
    std::array<float, 8> tune {}, tuneRatio {}, chopStart {}, chopEnd {}, gainDb {}, gainLinear {};
    std::array<bool, 8> reverse {};
    // grid[pad][step]: 8 rows of 16 steps, compared a whole row at a time.
    std::array<std::array<uint8_t, 16>, 8> grid {};
    int pattern = 0;
    int program = 0;
    int auditionSource = 0;
    int lastActiveSlot = 0;
};

// Reads each value with a single load() from the live atomics, so the returned snapshot can be
// compared later without touching the processor again.
inline StateSnapshot takeSnapshot (Tz48AudioProcessor& p)
{
    StateSnapshot s;
    for (int i = 0; i < tz48params::numParameters; ++i)
        s.parameters[(size_t) i] = plainValue (p, tz48params::ids[(size_t) i]);
    for (int i = 0; i < 4; ++i)
    {
        s.slots[(size_t) i] = storedSlot (p, i);
        // The seed is read from slotSeeds rather than from the record, so a seed difference is
        // reported on its own line.
        s.seeds[(size_t) i] = p.slotSeeds[(size_t) i].load();
    }
    auto& d = p.padDeck;
    for (size_t i = 0; i < 8; ++i)
    {
        s.tune[i] = d.padTuneSemitones[i].load();
        s.tuneRatio[i] = d.padTuneRatio[i].load();
        s.chopStart[i] = d.padChopStart[i].load();
        s.chopEnd[i] = d.padChopEnd[i].load();
        s.gainDb[i] = d.padGainDb[i].load();
        s.gainLinear[i] = d.padGainLinear[i].load();
        s.reverse[i] = d.padReverse[i].load();
        for (size_t step = 0; step < 16; ++step)
            s.grid[i][step] = d.stepGrid[i][step].load();
    }
    // These four values sit outside the pads and slots and are read last.
    s.pattern = d.patternIndex.load();
    s.program = p.currentProgram.load();
    s.auditionSource = p.auditionSource.load();
    s.lastActiveSlot = p.lastActiveSlot.load();
    return s;
}

/** Every field of two records bit for bit (crosstalkIn is never stored and not compared). */
inline void expectIdenticalRecords (const SlotSettings& a, const SlotSettings& b, const std::string& where)
{
    // engine is a uint8_t; the casts make gtest print it as a number rather than as a character.
    EXPECT_EQ ((int) a.engine, (int) b.engine) << where << ": engine";
    // realFields and flagFields pair a member pointer with a name, so each field is reached
    // through .* and named in the failure message.
    for (const auto& f : realFields)
        EXPECT_EQ (a.params.*(f.field), b.params.*(f.field)) << where << ": " << f.name;
    for (const auto& f : flagFields)
        EXPECT_EQ ((int) (a.params.*(f.field)), (int) (b.params.*(f.field))) << where << ": " << f.name;
    EXPECT_EQ (a.params.modWave, b.params.modWave) << where << ": modWave";
    EXPECT_EQ (a.params.noteRpt, b.params.noteRpt) << where << ": noteRpt";
    EXPECT_EQ (a.params.unitSeed, b.params.unitSeed) << where << ": unitSeed";
}

/** The two snapshots agree exactly in every saved field. */
inline void expectIdenticalSnapshots (const StateSnapshot& a, const StateSnapshot& b, const std::string& where)
{
    // EXPECT_EQ on floats is exact, so a round trip that changes even the last bit of a value
    // fails here, and the message names the parameter id.
    for (int i = 0; i < tz48params::numParameters; ++i)
        EXPECT_EQ (a.parameters[(size_t) i], b.parameters[(size_t) i]) << where << ": " << tz48params::ids[(size_t) i];
    for (size_t i = 0; i < 4; ++i)
    {
        // The label grows per slot, for example "after load: slot 2".
        expectIdenticalRecords (a.slots[i], b.slots[i], where + ": slot " + std::to_string (i));
        EXPECT_EQ (a.seeds[i], b.seeds[i]) << where << ": seed " << i;
    }
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (a.tune[i], b.tune[i]) << where << ": tune " << i;
        EXPECT_EQ (a.tuneRatio[i], b.tuneRatio[i]) << where << ": tune ratio " << i;
        EXPECT_EQ (a.chopStart[i], b.chopStart[i]) << where << ": chop start " << i;
        EXPECT_EQ (a.chopEnd[i], b.chopEnd[i]) << where << ": chop end " << i;
        EXPECT_EQ (a.gainDb[i], b.gainDb[i]) << where << ": gain " << i;
        EXPECT_EQ (a.gainLinear[i], b.gainLinear[i]) << where << ": linear gain " << i;
        EXPECT_EQ (a.reverse[i], b.reverse[i]) << where << ": reverse " << i;
        // std::array equality compares all 16 steps of the row at once.
        EXPECT_EQ (a.grid[i], b.grid[i]) << where << ": grid row " << i;
    }
    EXPECT_EQ (a.pattern, b.pattern) << where << ": pattern";
    EXPECT_EQ (a.program, b.program) << where << ": program";
    EXPECT_EQ (a.auditionSource, b.auditionSource) << where << ": audition source";
    EXPECT_EQ (a.lastActiveSlot, b.lastActiveSlot) << where << ": last active slot";
}

/** A slot record with every field moved away from the defaults, in double precision. */
inline SlotSettings unusualRecord (uint64_t salt)
{
    // u(k) is a deterministic draw under this salt, and each field uses its own key k, from 0 to
    // 27, so no two fields share a draw.
    auto u = [salt] (int k) { return quillmarsh::tz48::unitDraw (salt, (uint64_t) k); };
    SlotSettings s;
    auto& p = s.params;
    s.engine = (uint8_t) (salt % 12); // never 12, whose capture depends on the subspace mixes
    p.hw = (uint8_t) (salt % 11);
    // Setting bit 63 makes the seed nonzero whatever the draw returns.
    p.unitSeed = quillmarsh::tz48::splitMix64Draw (salt, 99) | (1ull << 63);
    // Each real field is an offset plus a width times a draw; with u(0) = 0.5, driveDb = -18 + 21
    // = 3.0.
    p.driveDb = -18.0 + 42.0 * u (0);
    p.outTrimDb = -24.0 + 36.0 * u (1);
    p.srOver = 500.0 + 50000.0 * u (2);
    p.pitchSt = -24.0 + 36.0 * u (3);
    // The boolean fields take separate bits of salt (bits 0 to 6), so salts that differ in their
    // low seven bits give different flag combinations.
    p.hot45 = salt & 1;
    p.convTol = 2.5 * u (4);
    p.jitter = 3.0 * u (5);
    p.glitch = 3.0 * u (6);
    p.bleed = 3.0 * u (7);
    p.bypAaf = (salt >> 1) & 1;
    p.bypPost = (salt >> 2) & 1;
    // When salt is a multiple of 5, cutoff takes the fixed -1.0 instead of a drawn value, so that
    // value is round-tripped as well.
    p.cutoff = (salt % 5 == 0) ? -1.0 : 25.0 + 19000.0 * u (8);
    p.res = u (9);
    p.chanMode = (uint8_t) (salt % 4);
    p.s440 = (salt >> 3) & 1;
    p.twoPole = (salt >> 4) & 1;
    p.noise = 2.0 * u (10);
    p.detLock = (salt >> 5) & 1;
    p.msbTrim = -8.0 + 16.0 * u (11);
    p.mf6Ratio = 12.0 + 88.0 * u (12);
    p.opSlew = 25.0 * u (13);
    p.mix = u (14);
    p.autoComp = (salt >> 6) & 1;
    p.envFilterSt = -48.0 + 96.0 * u (15);
    p.envRelMs = 20.0 + 780.0 * u (16);
    p.decayGrit = -1.0 + 2.0 * u (17);
    p.modRate = 0.05 + 15.0 * u (18);
    p.modDepth = -1.0 + 2.0 * u (19);
    p.modWave = (int) (salt % 4);
    p.seqSwing = 50.0 + 25.0 * u (20);
    p.noteRpt = (int) (salt % 6);
    p.phClean = 3.0 * u (21);
    p.phSinc = 2.0 * u (22);
    p.phFold = 2.5 * u (23);
    p.phQuant = 3.0 * u (24);
    p.phGlitch = 3.0 * u (25);
    p.phMorph = u (26);
    p.phBits = 4.0 + 12.0 * u (27);
    return s;
}

/** Moves every saved part of a processor's state: all parameters, the four slots and their seeds,
    the pads and the grid, the program and the audition source. The salt picks one of many such
    states. */
inline void scrambleState (Tz48AudioProcessor& p, uint64_t salt)
{
    // The active slot follows from the salt: salt 6 makes slot 2 active.
    const int active = (int) (salt % 4);
    // Selecting the active slot first lets the loop below fill only the other three slots
    // directly.
    p.setActiveSlot (active);
    for (int slot = 0; slot < 4; ++slot)
        if (slot != active)
            p.setSlotSettings (slot, unusualRecord (salt * 7 + (uint64_t) slot));

    // The active slot through its parameters, the way a listener sets it.
    auto live = unusualRecord (salt * 13 + 5);
    live.params.unitSeed = p.getActiveSlotSeed();
    // The active slot's seed is then overwritten with a fresh draw, so it also moves away from its
    // starting value.
    p.applySlotToParameters (live);
    p.slotSeeds[(size_t) active].store (quillmarsh::tz48::splitMix64Draw (salt, 7));
    // The reference slot is the active slot plus an offset of 1 to 3, mod 4, so it never equals
    // the active slot. Salt 6 gives active 2 and offset 1, so the reference slot is 3.
    automate (p, "tz48_ref_slot", (float) ((active + 1 + (int) (salt % 3)) % 4));
    automate (p, "tz48_listen_mode", (float) (salt % 7));
    automate (p, "tz48_auto_gain", (float) (salt & 1));
    automate (p, "tz48_slot_morph", (float) quillmarsh::tz48::unitDraw (salt, 3));

    auto& d = p.padDeck;
    for (int i = 0; i < 8; ++i)
    {
        // Pad draws use the key 8k + i, so every pad and field pair gets its own key: pad 3, field
        // 2 uses key 19.
        auto u = [salt, i] (int k) { return (float) quillmarsh::tz48::unitDraw (salt + 1000, (uint64_t) (8 * k + i)); };
        d.setPadTune (i, -24.0f + 36.0f * u (0));
        // With draws between 0 and 1, the start stays at or below 0.5 and the end at or above
        // 0.55, so the start is always before the end.
        d.setPadChop (i, 0.5f * u (1), 0.55f + 0.45f * u (2));
        d.setPadGain (i, -24.0f + 30.0f * u (3));
        d.setPadReverse (i, u (4) > 0.5f);
    }
    // All 128 grid cells are overwritten right after this call, so the preset only shapes whatever
    // else it sets on the deck.
    d.loadPatternPreset ((int) (salt % 5));
    for (size_t r = 0; r < 8; ++r)
        for (size_t step = 0; step < 16; ++step)
            d.stepGrid[r][step].store ((uint8_t) (quillmarsh::tz48::splitMix64Draw (salt, 16 * r + step) % 128));

    // Program is 0 to 39 and audition source is 0 to 6; lastActiveSlot is not set directly here.
    p.currentProgram.store ((int) (salt % 40));
    p.auditionSource.store ((int) (salt % 7));
}

/** The processor's state block. */
inline juce::MemoryBlock saveState (Tz48AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** Packs a document the way the framework packs a state block. */
inline juce::MemoryBlock blockFromText (const std::string& text)
{
    juce::MemoryBlock block;
    // With false, the stream writes from the start of the empty block instead of appending.
    juce::MemoryOutputStream out (block, false);
    // Layout: a fixed int, the text length as an int, the text, then a zero byte. stateText strips
    // exactly this framing.
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    out.flush();
    return block;
}

inline void loadText (Tz48AudioProcessor& p, const std::string& text)
{
    const auto block = blockFromText (text);
    // The packed block reaches the processor by the same entry point a host uses.
    p.setStateInformation (block.getData(), (int) block.getSize());
}

/** The XML text of a processor's state block. */
inline std::string stateText (Tz48AudioProcessor& p)
{
    const auto block = saveState (p);
    // This skips the two 4-byte ints and drops the trailing zero byte. A 10-character document
    // makes a 19-byte block, and 19 - 9 = 10 bytes are read from offset 8.
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}

/** A unique empty folder for files, removed when the test ends. */
struct TempFolder
{
    TempFolder()
        : folder (makeUniqueTempFolder ("tz48_state_test"))
    {
    }
    ~TempFolder()
    {
        // A default juce::File names no path, so nothing is deleted in that case.
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    // Only names a path inside the folder; nothing is created on disk.
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File folder;
};

} // namespace tz48test
