/*
 * Checks that each of the 40 factory programs writes exactly the record its table row describes
 * into the active slot and into the parameters. expectedRecord builds that record from three
 * sources: two parallel 40-row tables (mainColumns and converterColumns) and the CommonValue maps,
 * which hold one usual value plus the programs that differ. expectExactRecord then compares it
 * field by field with what the processor stored. Further tests cover program names, indices out of
 * range, zone 3 bypassing the post filter, a slot keeping its unit seed, and how a program's
 * parameter reports reach a listener across later blocks and reportToHost calls.
 */
#include "ProcessorTestHelpers.h"

#include "processor/Tz48FactoryPrograms.h"

#include <climits>
#include <functional>
#include <map>
#include <thread>

using namespace tz48test;

namespace
{
    // The program table in its published shape: the columns that vary most, then the converter
    // amounts, then the few fields that differ from a common value.
    struct MainColumns
    {
        int index;
        const char* name;
        // hw goes to params.hw and engine to SlotSettings.engine, both narrowed to uint8_t.
        int hw, engine;
        float pitchSt, cutoff, res;
        // zone becomes chanMode, and a zone of 3 also sets bypPost to 1.
        int zone;
        float driveDb, mix, envFilterSt, envRelMs;
    };

    // Row i is program i, and its name must match getProgramName (i) character for character.
    const MainColumns mainColumns[40] = {
        { 0, "01 // 26K Queensbridge Break (-5st +45RPM)", 1, 14, -5, 7400, 0.18, 0, 4, 1, 0, 140 },
        { 1, "02 // 26K Ch 3-4 Dark Basement Sub", 1, 14, -7, 3400, 0.1, 1, 6.5, 1, 0, 160 },
        { 2, "03 // 26K Ch 7-8 Raw Unfiltered Bite", 1, 14, -3, 18000, 0.05, 3, 3.5, 1, 0, 120 },
        { 3, "04 // 27.5K Early Bipolar SAR Crunch", 0, 14, -4, 8600, 0.22, 0, 5, 1, 6, 130 },
        { 4, "05 // 48K S-Series Jungle Lowpass (MF6)", 3, 14, -4, 1450, 0.1, 0, 6, 1, 0, 150 },
        { 5, "06 // 40K Rackmount 12kHz Lo-Bandwidth", 2, 14, -6, 4800, 0.12, 0, 5.5, 1, 0, 140 },
        { 6, "07 // 40K Float-12 Drum Bus Knock", 4, 12, 0, 17500, 0.08, 0, 5, 0.85, 0, 100 },
        { 7, "08 // 27.7K Companded Log-8 Synth Velvet", 5, 14, -2, 6200, 0.34, 0, 3, 1, 0, 220 },
        { 8, "09 // 42K Delta-Chip Dusty Chord Loop", 6, 14, -5, 5400, 0.28, 0, 4, 1, 8, 180 },
        { 9, "10 // 41.7K Curtis CEM3379 Resonant Bark", 7, 14, -3, 2800, 0.62, 0, 4.5, 1, 14, 150 },
        { 10, "11 // Studio 440 CEM3328 4-Pole House", 7, 14, -2, 3600, 0.54, 0, 5, 1, 0, 140 },
        { 11, "12 // 48K Dual-OTA 12dB Silky Fizz", 8, 14, -3, 4900, 0.48, 0, 3.5, 1, 10, 170 },
        { 12, "13 // 50K YM 14-Bit Fixed-Point Crunch", 9, 14, -4, 3900, 0.58, 0, 4, 1, 12, 140 },
        { 13, "14 // 30K Saturating 20-Bit TVF Snap", 10, 14, -2, 3100, 0.66, 0, 6, 1, 18, 115 },
        { 14, "15 // Waferfen-12 Coupled TR-BDF2 SPICE", 1, 13, -5, 8200, 0.2, 0, 4.5, 1, 0, 140 },
        { 15, "16 // Waferfen-12 Worn B-Grade Unit", 1, 13, -6, 6800, 0.26, 2, 7, 1, 0, 140 },
        { 16, "17 // IMPOSSIBLE: Zero-Alias Pure 12b Grit", 1, 14, -4, 14500, 0.14, 0, 4.5, 1, 0, 140 },
        { 17, "18 // IMPOSSIBLE: Missing-Code 808 Tail Gate", 1, 14, 0, 6500, 0.15, 2, 3, 1, 0, 180 },
        { 18, "19 // IMPOSSIBLE: MF6 14:1 Clock Alias Growl", 3, 14, -2, 1650, 0.15, 0, 7.5, 1, 0, 140 },
        { 19, "20 // IMPOSSIBLE: Drop <-> Timer 50% Hybrid", 1, 14, -7, 8800, 0.24, 0, 4, 1, 0, 140 },
        { 20, "21 // IMPOSSIBLE: 240% Nyquist Metallic Perc", 1, 14, -8, 15500, 0.3, 3, 2.5, 0.8, 0, 140 },
        { 21, "22 // IMPOSSIBLE: Starved 1.1 V/us Slew Glue", 4, 14, 0, 12000, 0.12, 0, 9, 0.75, 0, 140 },
        { 22, "23 // IMPOSSIBLE: 6.8-Bit Smooth R-2R Taper", 1, 14, -3, 7900, 0.28, 0, 3.5, 0.7, 0, 140 },
        { 23, "24 // IMPOSSIBLE: Pure Major-Carry Fuzz Air", 0, 14, 0, 16500, 0.1, 0, 2, 1, 0, 140 },
        { 24, "25 // DYNAMIC: Ch 1-2 SSM2044 Env Pluck", 1, 14, -5, 850, 0.64, 0, 5, 1, 32, 110 },
        { 25, "26 // DYNAMIC: Clean Attack -> 6b Fizz Tail", 1, 14, -4, 9600, 0.2, 0, 4, 1, 8, 185 },
        { 26, "27 // DYNAMIC: MF6 Env Dub Siren Sweep", 3, 14, -3, 520, 0.18, 0, 6.5, 1, 36, 210 },
        { 27, "28 // DYNAMIC: Transient Crush / Silky Tail", 4, 14, 0, 14000, 0.12, 0, 5.5, 0.9, 6, 85 },
        { 28, "29 // DUR-8: 1987 4-Zone Coupled Kit Bus", 1, 14, -4, 6800, 0.24, 0, 4.5, 1, 12, 125 },
        { 29, "30 // RHYTHM: BPM Sync S&H Filter Stepper", 1, 14, -5, 1150, 0.62, 0, 4.5, 1, 8, 130 },
        { 30, "31 // RHYTHM: S950 MF6 Dub LFO Wobble", 3, 14, -3, 720, 0.16, 0, 6, 1, 10, 160 },
        { 31, "32 // RHYTHM: Stepped S&H Glitch & Bit Drift", 7, 14, -2, 2400, 0.56, 0, 4, 1, 6, 145 },
        { 32, "33 // SWING: 63% Queensbridge Pocket (DUR-8)", 1, 14, -5, 6200, 0.22, 0, 5, 1, 14, 130 },
        { 33, "34 // SWING: 66.7% MPC60 Triplet Bounce", 4, 14, 0, 16500, 0.1, 0, 5.5, 0.9, 6, 110 },
        { 34, "35 // SWING: 58% S950 Dusty Chop Groove", 3, 14, -4, 1850, 0.14, 0, 6, 1, 16, 155 },
        { 35, "36 // SWING: 68% Detroit 4-Pole House Shuffle", 7, 14, -2, 2900, 0.6, 0, 5, 1, 18, 140 },
        { 36, "37 // REPEAT: 63% Swung 1/16 Hat/Snare Roll", 1, 14, -4, 7200, 0.2, 0, 4.5, 1, 10, 120 },
        { 37, "38 // REPEAT: 1/16T Triplet 808 & Hi-Hat Roll", 4, 14, 0, 16800, 0.1, 0, 5.5, 0.92, 6, 105 },
        { 38, "39 // REPEAT: 1/32 Jungle Snare Rush (S950)", 3, 14, -3, 2400, 0.16, 0, 6.5, 1, 20, 135 },
        { 39, "40 // CHOPPER: 26K Reverse Vocal/EP Swell", 1, 14, -6, 5800, 0.32, 0, 5, 1, 18, 190 },
    };

    // Each field is copied into the field of the same name, except phGlitch, which also fills
    // params.glitch.
    struct ConverterColumns
    {
        float convTol, bleed, noise, jitter, phFold, phQuant, phGlitch, phSinc, phMorph, decayGrit;
    };

    // Row i pairs with mainColumns[i]. decayGrit can be negative, as in row 27 (-0.78).
    const ConverterColumns converterColumns[40] = {
        { 1, 1, 1, 1, 1, 1, 1, 1, 0, 0 },
        { 1.2, 1.4, 1, 1, 1, 1.1, 1.2, 1.1, 0, 0 },
        { 1, 1.2, 1, 1, 1, 1, 1, 1, 0, 0 },
        { 1.1, 1, 1, 1, 1, 1, 1, 1, 0, 0 },
        { 1, 0, 1, 1, 1, 1, 1, 1, 1, 0 },
        { 1.1, 0, 1, 1, 1, 1, 1, 1, 1, 0 },
        { 1, 0, 0.8, 1, 1, 1, 1, 1, 0, 0 },
        { 1, 0, 1, 1, 1, 1, 1, 1, 1, 0 },
        { 1.1, 0, 1, 1, 1, 1, 1, 1, 1, 0 },
        { 1, 0, 1, 1, 1, 1, 1, 1, 1, 0 },
        { 1, 0, 1, 1, 1, 1, 1, 1, 1, 0 },
        { 1, 0, 1, 1, 1, 1, 1, 1, 1, 0 },
        { 1, 0, 0.7, 1, 1, 1, 1, 1, 0, 0 },
        { 1, 0, 0.8, 1, 1, 1, 1, 1, 0, 0 },
        { 1.2, 1.5, 1, 1, 1, 1, 1, 1, 0, 0 },
        { 2.2, 2.2, 1.4, 1.8, 1, 1, 1, 1, 0, 0 },
        { 1.3, 0.8, 0.5, 0.5, 0, 2.35, 1.6, 0.25, 0, 0 },
        { 1.8, 1, 0.2, 0.8, 0.3, 2.1, 2.5, 0.8, 0, 0 },
        { 1.5, 0, 1, 1.2, 1.2, 1.2, 1, 1, 1, 0 },
        { 1.1, 1, 0.8, 1, 1.3, 1.3, 1.2, 0.9, 0.52, 0 },
        { 1, 0.5, 0.4, 1, 2.4, 0.4, 0.5, 0.5, 0, 0 },
        { 1.2, 0, 0.6, 0.6, 0.5, 1.4, 1.2, 1.2, 0, 0 },
        { 1.4, 1, 0.5, 1, 0.8, 1.5, 1.8, 1, 0.25, 0 },
        { 1.8, 1.5, 0.2, 0.5, 0, 0.35, 3, 0, 0, 0 },
        { 1.2, 1.6, 0.8, 1, 1, 1.2, 1.15, 1, 0, 0 },
        { 1.3, 1.2, 0.4, 0.8, 0.6, 1.4, 1.5, 0.8, 0, 0.82 },
        { 1.2, 0, 0.8, 1, 1.2, 1.1, 1, 1, 1, 0.35 },
        { 1.1, 0, 0.4, 0.8, 1, 1.2, 1.2, 0.9, 0, -0.78 },
        { 1.2, 1.65, 1, 1, 1, 1.15, 1.25, 1, 0, 0.15 },
        { 1.1, 1.2, 0.8, 1, 1.1, 1.2, 1.15, 1, 0, 0 },
        { 1.1, 0, 0.8, 1, 1.2, 1.05, 1, 1, 1, 0.2 },
        { 1.3, 0, 0.7, 1.2, 1, 1.35, 1.6, 1, 1, 0.3 },
        { 1.25, 1.8, 1, 1, 1, 1.2, 1.3, 1, 0, 0.22 },
        { 1.05, 0, 0.7, 0.8, 1, 1.15, 1.1, 1, 0, 0 },
        { 1.15, 0, 0.9, 1, 1.15, 1.1, 1, 1, 1, 0.18 },
        { 1.1, 0, 0.8, 1, 1, 1.1, 1.1, 1, 1, 0.1 },
        { 1.2, 1.65, 1, 1, 1, 1.15, 1.25, 1, 0, 0.15 },
        { 1.05, 0, 0.7, 0.8, 1, 1.15, 1.1, 1, 0, 0.12 },
        { 1.15, 0, 0.8, 1, 1.2, 1.1, 1, 1, 1, 0.25 },
        { 1.3, 1.75, 1, 1.1, 1.1, 1.25, 1.35, 1, 0, 0.3 },
    };

    /** A field that holds one value in every program but the listed ones. */
    struct CommonValue
    {
        // Returned for every program index that has no entry in exceptions.
        float common;
        // Keys are 0-based program indices, not the 1-based numbers in the names. For example,
        // mf6Ratio's {18, 14} belongs to "19 // ... MF6 14:1 ...".
        std::map<int, float> exceptions;
        // A lookup by program index: an exception if one is listed, otherwise common. For example,
        // srOver.at (5) gives 14000, and any other index gives 0.
        float at (int program) const
        {
            const auto it = exceptions.find (program);
            return it == exceptions.end() ? common : it->second;
        }
    };

    const CommonValue srOver { 0.0f, { { 5, 14000.0f } } };
    const CommonValue phBits { 12.0f, { { 17, 11.2f }, { 22, 6.8f }, { 31, 11.4f } } };
    const CommonValue msbTrim { 0.0f, { { 15, 0.45f }, { 17, 3.6f }, { 22, 0.35f }, { 23, 0.9f }, { 25, 1.4f }, { 31, 0.35f } } };
    const CommonValue mf6Ratio { 50.0f, { { 18, 14.0f }, { 26, 22.0f }, { 30, 28.0f }, { 34, 36.0f }, { 38, 26.0f } } };
    const CommonValue opSlew { 0.0f, { { 15, 3.5f }, { 21, 1.1f } } };
    // A nonzero value sets both s440 and twoPole to 1, so programs 10, 11 and 35 get both flags.
    const CommonValue variant { 0.0f, { { 10, 1.0f }, { 11, 1.0f }, { 35, 1.0f } } };
    const CommonValue modRate { 1.2f, { { 29, 4.2f }, { 30, 2.4f }, { 31, 6.5f }, { 34, 1.8f }, { 35, 3.2f }, { 38, 2.4f }, { 39, 1.5f } } };
    const CommonValue modDepth { 0.0f, { { 29, 0.78f }, { 30, 0.68f }, { 31, 0.72f }, { 34, 0.25f }, { 35, 0.35f }, { 38, 0.3f }, { 39, 0.2f } } };
    // The initializer lists keys out of order. The std::map sorts them, so entry order does not
    // matter here or in seqSwing.
    const CommonValue modWave { 0.0f, { { 29, 3.0f }, { 34, 3.0f }, { 35, 3.0f }, { 38, 3.0f }, { 31, 2.0f } } };
    const CommonValue seqSwing { 50.0f, { { 32, 63.0f }, { 36, 63.0f }, { 33, 66.7f }, { 34, 58.0f }, { 35, 68.0f }, { 39, 61.0f } } };
    const CommonValue noteRpt { 0.0f, { { 36, 3.0f }, { 37, 4.0f }, { 38, 5.0f } } };

    /** The record a program must write, built from the published columns. */
    SlotSettings expectedRecord (int i, uint64_t seed)
    {
        // i must lie in 0..39, because the arrays are indexed without a check.
        const auto& m = mainColumns[i];
        const auto& c = converterColumns[i];
        SlotSettings s;
        auto& p = s.params;
        s.engine = (uint8_t) m.engine;
        p.hw = (uint8_t) m.hw;
        p.pitchSt = m.pitchSt;
        p.cutoff = m.cutoff;
        p.res = m.res;
        p.chanMode = (uint8_t) m.zone;
        // Derived rather than tabled. For example, program 2 has zone 3, so bypPost is 1, which
        // ZoneThreeBypassesThePostFilter confirms.
        p.bypPost = m.zone == 3 ? 1 : 0;
        p.driveDb = m.driveDb;
        p.mix = m.mix;
        p.envFilterSt = m.envFilterSt;
        p.envRelMs = m.envRelMs;
        p.convTol = c.convTol;
        p.bleed = c.bleed;
        p.noise = c.noise;
        p.jitter = c.jitter;
        p.phFold = c.phFold;
        p.phQuant = c.phQuant;
        p.phGlitch = c.phGlitch;
        // Both glitch fields take the same amount. The parameters hold only one, which is why the
        // captured form is compared separately.
        p.glitch = c.phGlitch;
        p.phSinc = c.phSinc;
        p.phMorph = c.phMorph;
        p.decayGrit = c.decayGrit;
        // hot45, autoComp, outTrimDb, phClean, bypAaf and detLock take the same fixed values in
        // every program.
        p.hot45 = 1;
        p.autoComp = 1;
        p.outTrimDb = 0.0;
        p.srOver = srOver.at (i);
        p.phBits = phBits.at (i);
        p.msbTrim = msbTrim.at (i);
        p.mf6Ratio = mf6Ratio.at (i);
        p.opSlew = opSlew.at (i);
        // Chained assignment, so s440 and twoPole are always equal.
        p.s440 = p.twoPole = variant.at (i) != 0.0f ? 1 : 0;
        p.modRate = modRate.at (i);
        p.modDepth = modDepth.at (i);
        // modWave and noteRpt are ints in the record, so the float table values are cast.
        p.modWave = (int) modWave.at (i);
        p.seqSwing = seqSwing.at (i);
        p.noteRpt = (int) noteRpt.at (i);
        p.phClean = 1.0;
        p.bypAaf = 0;
        p.detLock = 1;
        // The seed the caller read before applying the program. A program must keep the slot's
        // unit seed, not replace it.
        p.unitSeed = seed;
        return s;
    }

    // where labels every failure, so a mismatch names the program and the field.
    void expectExactRecord (const SlotSettings& actual, const SlotSettings& expected, const std::string& where)
    {
        EXPECT_EQ ((int) actual.engine, (int) expected.engine) << where;
        // realFields and flagFields pair a field name with a member pointer. EXPECT_EQ is exact,
        // so the stored values must equal the float table values widened without rounding.
        for (const auto& f : realFields)
            EXPECT_EQ (actual.params.*(f.field), expected.params.*(f.field)) << where << ": " << f.name;
        // Flags are cast to int so that a mismatch prints as a number rather than as a character.
        for (const auto& f : flagFields)
            EXPECT_EQ ((int) (actual.params.*(f.field)), (int) (expected.params.*(f.field))) << where << ": " << f.name;
        EXPECT_EQ (actual.params.modWave, expected.params.modWave) << where;
        EXPECT_EQ (actual.params.noteRpt, expected.params.noteRpt) << where;
        EXPECT_EQ (actual.params.unitSeed, expected.params.unitSeed) << where;
        // No table column sets crosstalkIn, so every program must leave it at zero.
        EXPECT_EQ (actual.params.crosstalkIn, 0.0) << where;
    }
}

TEST (FactoryPrograms, ListHasFortyNamedPrograms)
{
    Tz48AudioProcessor p;
    // Exactly one program per table row.
    EXPECT_EQ (p.getNumPrograms(), 40);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ (p.getProgramName (i), juce::String (mainColumns[i].name)) << i;
    // A literal, so the last name is pinned even if the table row itself were edited.
    EXPECT_EQ (p.getProgramName (39), "40 // CHOPPER: 26K Reverse Vocal/EP Swell");
    // Indices just past either end must give an empty name rather than fail.
    EXPECT_TRUE (p.getProgramName (40).isEmpty());
    EXPECT_TRUE (p.getProgramName (-1).isEmpty());
}

TEST (FactoryPrograms, EveryProgramWritesItsRowIntoTheActiveSlotAndParameters)
{
    Tz48AudioProcessor p;
    for (int i = 0; i < 40; ++i)
    {
        const std::string where = "program " + std::to_string (i);
        // Read before the program is applied, because the applied record must still carry this
        // seed.
        const uint64_t seed = p.getActiveSlotSeed();
        p.setCurrentProgram (i);
        EXPECT_EQ (p.getCurrentProgram(), i) << where;

        const auto expected = expectedRecord (i, seed);
        // Slot 0 is the active slot of a fresh processor, so that is where the program must land.
        expectExactRecord (storedSlot (p, 0), expected, where + " (stored record)");

        // What the parameters carry reads back as the same record (one glitch amount for both fields).
        expectSameSettings (p.captureSlotFromParameters(), asCaptured (expected), where + " (parameters)");
    }
}

TEST (FactoryPrograms, OutOfRangeIndexChangesNothing)
{
    Tz48AudioProcessor p;
    // Program 7 first, so the state checked afterwards is distinct from the defaults.
    p.setCurrentProgram (7);
    const auto before = storedSlot (p, 0);
    const float cutoff = plainValue (p, "tz48_cutoff_hz");
    // Indices past both ends, near and far, must leave the current program, the stored slot and
    // the cutoff parameter untouched.
    for (int index : { 40, -1, 1000, INT_MIN })
    {
        p.setCurrentProgram (index);
        EXPECT_EQ (p.getCurrentProgram(), 7) << index;
        EXPECT_TRUE (sameSettings (storedSlot (p, 0), before)) << index;
        EXPECT_EQ (plainValue (p, "tz48_cutoff_hz"), cutoff) << index;
    }
}

TEST (FactoryPrograms, ZoneThreeBypassesThePostFilter)
{
    Tz48AudioProcessor p;
    // Program index 2 is the only row with zone 3.
    p.setCurrentProgram (2);
    auto* zone = p.parameters.getParameter ("tz48_chan_zone");
    // The choice parameter's text confirms that zone 3 reached the parameters as well as the
    // record.
    EXPECT_EQ (zone->getCurrentValueAsText(), "Ch 7-8 Raw Unfiltered");
    EXPECT_EQ (storedSlot (p, 0).params.bypPost, 1);
}

TEST (FactoryPrograms, EngineTwelveSurvivesTheCapture)
{
    Tz48AudioProcessor p;
    // Index 6 is the only row with engine 12 (the others are 13 or 14). Capturing it back from the
    // parameters must not turn it into another engine.
    p.setCurrentProgram (6);
    EXPECT_EQ ((int) p.captureSlotFromParameters().engine, 12);
}

TEST (FactoryPrograms, OnlyTheActiveSlotChangesAndItKeepsItsUnitSeed)
{
    Tz48AudioProcessor p;
    // A slot other than 0, with a freshly rolled seed, so the test can tell a kept seed from a
    // default or a copied one.
    p.setActiveSlot (2);
    p.rollNewUnitSeed();
    const uint64_t seed = p.getActiveSlotSeed();
    const SlotSettings others[] = { storedSlot (p, 0), storedSlot (p, 1), storedSlot (p, 3) };

    p.setCurrentProgram (9);

    EXPECT_EQ (p.getActiveSlotSeed(), seed);
    EXPECT_EQ (storedSlot (p, 2).params.unitSeed, seed);
    // Program index 9 has cutoff 2800, which must land in slot 2 only.
    EXPECT_EQ (storedSlot (p, 2).params.cutoff, (double) 2800.0f);
    EXPECT_TRUE (sameSettings (storedSlot (p, 0), others[0]));
    EXPECT_TRUE (sameSettings (storedSlot (p, 1), others[1]));
    EXPECT_TRUE (sameSettings (storedSlot (p, 3), others[2]));
    // Applying a program must not move the active slot.
    EXPECT_EQ (plainValue (p, "tz48_active_slot"), 2.0f);
    // No load state may be left on after the program has been applied.
    EXPECT_FALSE (p.isLoadingState());
}

namespace
{
    // The last value reported to the host for each parameter index, as a plug-in wrapper keeps it
    // until its next audio call.
    struct LastReports : juce::AudioProcessorListener
    {
        // Keeps only the latest normalized value per parameter index, so a later report overwrites
        // an earlier one.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { last[index] = value; }
        // Other change notices are not needed by these checks.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<int, float> last;
    };
}

TEST (FactoryPrograms, AProgramWhoseReportsWaitInTheWrapperLeavesNoStaleReport)
{
    // Where the wrapper keeps a program's reports for its next audio call: away from the message
    // thread (a host's thread of its own), and on the thread a VST3 host calls in on when that
    // thread also runs the message loop (a host selects a program inside its own call).
    struct Case
    {
        const char* where;
        // Despite the name, the lambdas call setCurrentProgram (6): index 6 is the program named
        // "07 // ...".
        std::function<void (Tz48AudioProcessor&)> selectProgram7;
    };
    // Case 1 selects the program from a separate thread that is joined. Case 2 calls
    // hostIsCallingIn on the calling thread and then selects the program there.
    const Case cases[] = {
        { "a host's thread of its own",
          [] (Tz48AudioProcessor& p) { std::thread hostThread ([&p] { p.setCurrentProgram (6); }); hostThread.join(); } },
        { "the host's thread running the message loop",
          [] (Tz48AudioProcessor& p) { p.hostIsCallingIn(); p.setCurrentProgram (6); } },
    };

    // A fresh processor and listener for each case, so reports from one case cannot leak into the
    // next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        Tz48AudioProcessor p;
        // Prepared so that processBlocks can run audio blocks afterwards.
        p.prepareToPlay (48000.0, 256);
        LastReports reports;
        p.addListener (&reports);

        // A host selects program 7, then restores a saved cutoff before the next block.
        c.selectProgram7 (p);
        auto* cutoff = p.parameters.getParameter ("tz48_cutoff_hz");
        auto* mix = p.parameters.getParameter ("tz48_mix");
        // setValue does not call listeners, unlike setValueNotifyingHost, so LastReports still
        // holds what the program reported.
        cutoff->setValue (0.2f); // as a wrapper applies a host value: no report back
        // at() requires an entry, so the program must already have reported cutoff, and with its
        // own value rather than 0.2.
        EXPECT_NE (reports.last.at (cutoff->getParameterIndex()), 0.2f) << "the program's report is still pending";

        // The next block sends the pending reports again with the values of now.
        ASSERT_TRUE (processBlocks (p, 1, 256));
        // The block resent cutoff with the current value, 0.2, not the program's stale one.
        EXPECT_FLOAT_EQ (reports.last.at (cutoff->getParameterIndex()), 0.2f);
        // Mix is resent with its current normalized value as well.
        EXPECT_FLOAT_EQ (reports.last.at (mix->getParameterIndex()), mix->getValue());
        // Index 6's table row has mix 0.85, so the program's value survives the block.
        EXPECT_NEAR (plainValue (p, "tz48_mix"), 0.85f, 1e-4f);

        // The host's thread announces them once more, still with the values of now; then nothing is left.
        reports.last.clear();
        // Reports are cleared first, so this checks that reportToHost itself announces cutoff
        // again, still with 0.2.
        p.reportToHost();
        EXPECT_FLOAT_EQ (reports.last.at (cutoff->getParameterIndex()), 0.2f);
        reports.last.clear();
        // One more block with nothing new to send, after which reportToHost must report nothing:
        // the pending set is empty.
        ASSERT_TRUE (processBlocks (p, 1, 256));
        p.reportToHost();
        EXPECT_TRUE (reports.last.empty());
        p.removeListener (&reports);
    }
}
