/*
 * Pins the parameter layout as a host sees it: the count and order of parameters, their IDs,
 * names, ranges, defaults and version hints, the skew of the geometric controls, the texts shown
 * at chosen values and thresholds, and the kinds of parameter together with the tables their
 * choice lists come from. Each test builds a fresh ParameterHost, so none depends on another's
 * changes.
 */
#include "ParameterHost.h"

#include "engines/EngineParams.h"

#include <gtest/gtest.h>

namespace
{
    // Converts a plain value to the normalised position getText expects, allowing up to 64
    // characters; an unknown id leaves p null and is not checked.
    juce::String textAt (juce::AudioProcessorValueTreeState& tree, const char* id, float plain)
    {
        auto* p = tree.getParameter (id);
        return p->getText (p->convertTo0to1 (plain), 64);
    }
}

TEST (ParameterLayout, FortyOneParametersInHostOrder)
{
    ParameterHost host;
    const auto& params = host.getParameters();
    // A host addresses parameters by index, so both the count and the positions below are part of
    // the saved layout.
    ASSERT_EQ (params.size(), 41);

    // The cast assumes every parameter carries an ID; a null result here would crash rather than
    // fail.
    auto idOf = [&] (int i) { return dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i])->paramID; };
    EXPECT_EQ (idOf (0), "tz48_hardware");
    EXPECT_EQ (idOf (1), "tz48_engine");
    EXPECT_EQ (idOf (35), "tz48_det_lock");
    EXPECT_EQ (idOf (40), "tz48_slot_morph");

    for (auto* p : params)
        EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID.startsWith ("tz48_"), true);
}

TEST (ParameterLayout, NamesRangesAndDefaults)
{
    ParameterHost host;
    auto& t = host.tree;

    struct Case { const char* id; const char* name; float start, end, def; };
    // Start, end and default are in plain units; the default is stored normalised and converted
    // back before comparing, within 1e-3.
    const Case cases[] = {
        { "tz48_pitch_st", "Pitch / Clock", -24.0f, 12.0f, -5.0f },
        { "tz48_sr_override", "Sample Clock Override", 0.0f, 55000.0f, 0.0f },
        { "tz48_cutoff_hz", "Filter Cutoff", 25.0f, 20000.0f, 7600.0f },
        { "tz48_drive_db", "Preamp Drive", -18.0f, 24.0f, 3.5f },
        { "tz48_bit_depth", "Continuous Bit Taper", 4.0f, 16.0f, 12.0f },
        { "tz48_mf6_ratio", "MF6 SCF Clock Ratio", 12.0f, 100.0f, 50.0f },
        { "tz48_env_release_ms", "Env Release", 20.0f, 800.0f, 140.0f },
        { "tz48_mod_rate", "Modulator Rate", 0.05f, 16.0f, 1.2f },
        { "tz48_seq_swing", "DUR-8 Groove Swing", 50.0f, 75.0f, 50.0f },
        { "tz48_slot_morph", "Active <-> Ref Morph", 0.0f, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (t.getParameter (c.id));
        ASSERT_NE (p, nullptr) << c.id;
        EXPECT_EQ (p->getName (100), c.name);
        EXPECT_EQ (p->getNormalisableRange().start, c.start) << c.id;
        EXPECT_EQ (p->getNormalisableRange().end, c.end) << c.id;
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), c.def, 1e-3f) << c.id;
        EXPECT_EQ (p->getVersionHint(), 1);
    }

    EXPECT_EQ (t.getParameter ("tz48_engine")->getCurrentValueAsText(), "QM03 Overtonia-12 (QM-PHASOR12)");
    EXPECT_EQ (t.getParameter ("tz48_hardware")->getCurrentValueAsText(), "26K TDM LADDER");
    EXPECT_EQ (t.getParameter ("tz48_ref_slot")->getCurrentValueAsText(), "Slot B");
    // A choice parameter has one step per entry, matching the seven listen modes listed at the end
    // of the file.
    EXPECT_EQ (t.getParameter ("tz48_listen_mode")->getNumSteps(), 7);
}

TEST (ParameterLayout, GeometricControlsCentreOnTheMean)
{
    ParameterHost host;
    auto mid = [&] (const char* id) {
        return dynamic_cast<juce::RangedAudioParameter*> (host.tree.getParameter (id))->convertFrom0to1 (0.5f);
    };
    // Each midpoint is the geometric mean of its range, for example sqrt(25 * 20000) = 707.1 Hz,
    // sqrt(20 * 800) = 126.49 ms and sqrt(0.05 * 16) = 0.8944 Hz.
    EXPECT_NEAR (mid ("tz48_cutoff_hz"), 707.1f, 0.1f);
    EXPECT_NEAR (mid ("tz48_env_release_ms"), 126.49f, 0.05f);
    EXPECT_NEAR (mid ("tz48_mod_rate"), 0.8944f, 0.001f);
    // The skew follows from that: (707.1 - 25) / 19975 = 0.03415 must equal 0.5 to the power 1 /
    // skew, which gives a skew of about 0.2053.
    EXPECT_NEAR (dynamic_cast<juce::RangedAudioParameter*> (host.tree.getParameter ("tz48_cutoff_hz"))->getNormalisableRange().skew,
                 0.20525f, 1e-4f);
}

TEST (ParameterLayout, DisplayedTexts)
{
    ParameterHost host;
    auto& t = host.tree;

    struct Case { const char* id; float value; const char* text; };
    // The bands are chosen from the value, not from the rounded text: 9999 Hz is still below 10
    // kHz, so it shows two decimals as "10.00 kHz", while 10001 Hz shows one. Signed texts drop
    // the sign when the value rounds to zero, so ±0.04 st shows "0.0 st" and 0.004 LSB shows "0.00
    // LSB".
    const Case cases[] = {
        { "tz48_pitch_st", -5.0f, "-5.0 st" },
        { "tz48_sr_override", 0.0f, "STOCK" },
        { "tz48_sr_override", 499.0f, "STOCK" },
        { "tz48_sr_override", 501.0f, "0.50 kHz" },
        { "tz48_sr_override", 26040.0f, "26.04 kHz" },
        { "tz48_cutoff_hz", 7600.0f, "7.60 kHz" },
        { "tz48_cutoff_hz", 999.4f, "999 Hz" },
        { "tz48_cutoff_hz", 1001.0f, "1.00 kHz" },
        { "tz48_cutoff_hz", 9999.0f, "10.00 kHz" },
        { "tz48_cutoff_hz", 10001.0f, "10.0 kHz" },
        { "tz48_cutoff_hz", 20000.0f, "20.0 kHz" },
        { "tz48_resonance", 0.16f, "16%" },
        { "tz48_env_filter_st", 0.0f, "0.0 st" },
        { "tz48_env_filter_st", 0.04f, "0.0 st" },
        { "tz48_env_filter_st", -0.04f, "0.0 st" },
        { "tz48_env_filter_st", 0.06f, "+0.1 st" },
        { "tz48_env_filter_st", -12.0f, "-12.0 st" },
        { "tz48_drive_db", 3.5f, "+3.5 dB" },
        { "tz48_mix", 1.0f, "100%" },
        { "tz48_out_trim_db", 0.0f, "0.0 dB" },
        { "tz48_bit_depth", 12.0f, "12.00 bit" },
        { "tz48_msb_trim_lsb", 0.0f, "0.00 LSB" },
        { "tz48_msb_trim_lsb", 0.004f, "0.00 LSB" },
        { "tz48_msb_trim_lsb", 0.01f, "+0.01 LSB" },
        { "tz48_msb_trim_lsb", -8.0f, "-8.00 LSB" },
        { "tz48_mf6_ratio", 50.0f, "50.0:1" },
        { "tz48_conv_tol", 1.0f, "1.00x" },
        { "tz48_op_slew", 0.0f, "STOCK" },
        { "tz48_op_slew", 12.0f, "12.0 V/us" },
        { "tz48_env_release_ms", 140.0f, "140 ms" },
        { "tz48_mod_rate", 1.2f, "1.20 Hz" },
        { "tz48_seq_swing", 50.0f, "50.0%" },
        { "tz48_decay_grit", 0.0f, "0%" },
        { "tz48_decay_grit", 0.004f, "0%" },
        { "tz48_decay_grit", 0.006f, "+1%" },
        { "tz48_mod_depth", -0.5f, "-50%" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (textAt (t, c.id, c.value), c.text) << c.id << " at " << c.value;

    // Exact thresholds, straight through the text functions.
    EXPECT_EQ (tz48params::cutoffText (10000.0f), "10.0 kHz");
    // 1000 Hz exactly falls in the kHz band, and 10000 Hz exactly in the one-decimal band.
    EXPECT_EQ (tz48params::cutoffText (1000.0f), "1.00 kHz");
    EXPECT_EQ (tz48params::sampleClockText (500.0f), "0.50 kHz");
    // 0.05 V/us is still shown as STOCK, so the stock band includes its upper edge.
    EXPECT_EQ (tz48params::opSlewText (0.05f), "STOCK");
}

TEST (ParameterLayout, KindsAndVersionHints)
{
    ParameterHost host;
    // The three kinds must add up to the 41 parameters counted above.
    int choices = 0, switches = 0, floats = 0;
    for (auto* p : host.getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getVersionHint(), 1) << withId->paramID;
        if (dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr)
            ++choices;
        else if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
            ++switches;
        else if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (p))
        {
            ++floats;
            // Float parameters neither snap to an interval nor skew symmetrically, which the
            // geometric midpoints above rely on.
            EXPECT_EQ (f->range.interval, 0.0f) << withId->paramID;
            EXPECT_FALSE (f->range.symmetricSkew) << withId->paramID;
        }
    }
    EXPECT_EQ (choices, 8);
    EXPECT_EQ (switches, 6);
    EXPECT_EQ (floats, 27);

    // Choice lists read from the tables they name.
    auto* hardware = dynamic_cast<juce::AudioParameterChoice*> (host.tree.getParameter ("tz48_hardware"));
    ASSERT_EQ (hardware->choices.size(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ (hardware->choices[i], quillmarsh::tz48::converterProfiles[(size_t) i].label);
    auto* engine = dynamic_cast<juce::AudioParameterChoice*> (host.tree.getParameter ("tz48_engine"));
    EXPECT_EQ (engine->choices.size(), 15);
    EXPECT_EQ (engine->choices[0], "E01 Naive Host Integer Crush");
    EXPECT_EQ (engine->choices[11], "E12 FPGA Fixed-Point RTL Bus Sim");
    auto* listen = dynamic_cast<juce::AudioParameterChoice*> (host.tree.getParameter ("tz48_listen_mode"));
    // "Split L | R" itself contains the separator, so the list is compared as one joined string.
    EXPECT_EQ (listen->choices.joinIntoString ("|"),
               "Active Slot|Ref Slot|Split L | R|Delta (0 dB)|Delta (+18 dB)|Delta (+36 dB)|Blind ABX (X)");
}
