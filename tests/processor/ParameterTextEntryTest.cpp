// Typed values: every parameter reads text the way it shows its values, the text it shows reads back
// to itself across the whole range, and a text without a number (or a word the parameter shows)
// leaves the value where it was.

#include "ParameterHost.h"

#include "processor/Tz48TextReadingParameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
    juce::RangedAudioParameter& parameter (ParameterHost& host, const char* id)
    {
        auto* p = host.tree.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error (std::string ("no parameter ") + id);
        return *p;
    }

    const tz48params::TextReadingParameter* reader (juce::RangedAudioParameter& p)
    {
        return dynamic_cast<const tz48params::TextReadingParameter*> (&p);
    }

    /** Half a unit of the last digit a shown text carries, in the parameter's plain unit: how far a
        value read back from its text may lie from the value that showed it. The percent texts show
        fractions of 1, except the swing, whose value is the percentage. */
    double halfStepOf (const juce::String& text, const juce::String& id)
    {
        const auto number = text.initialSectionContainingOnly ("+-.0123456789");
        const int point = number.indexOfChar ('.');
        const int decimals = point < 0 ? 0 : number.length() - point - 1;
        double step = std::pow (10.0, -decimals);
        if (text.endsWith ("%") && id != "tz48_seq_swing")
            step *= 0.01;
        if (text.endsWith ("kHz"))
            step *= 1000.0;
        return 0.5 * step;
    }
} // namespace

TEST (ParameterTextEntry, TypedTextsReadInTheUnitsTheParameterShows)
{
    ParameterHost host;

    struct Case { const char* id; const char* text; float plain; };
    const Case cases[] = {
        // Percent: a bare number is percent, the sign and the "%" optional.
        { "tz48_resonance", "16%", 0.16f },
        { "tz48_resonance", "30", 0.30f },
        { "tz48_resonance", "30%", 0.30f },
        { "tz48_resonance", " +30 % ", 0.30f },
        { "tz48_resonance", "0.5", 0.005f },
        { "tz48_resonance", "250", 1.0f }, // clamps
        { "tz48_mix", "50", 0.5f },
        { "tz48_slot_morph", "50", 0.5f },
        { "tz48_slot_morph", "-10%", 0.0f },
        { "tz48_fold_mix", "100", 1.0f },
        { "tz48_fold_mix", "100%", 1.0f },
        { "tz48_fold_mix", "250%", 2.5f },
        { "tz48_quant_mix", "300%", 3.0f },
        { "tz48_tdm_bleed", "75", 0.75f },
        { "tz48_noise", "400", 2.0f },
        // Signed percent.
        { "tz48_decay_grit", "-40%", -0.4f },
        { "tz48_decay_grit", "-40", -0.4f },
        { "tz48_decay_grit", "+25%", 0.25f },
        { "tz48_decay_grit", "0%", 0.0f },
        { "tz48_mod_depth", "-150%", -1.0f },
        // Cutoff: a bare number is Hz; k, kHz and Hz in any case, with or without a space.
        { "tz48_cutoff_hz", "7.60 kHz", 7600.0f },
        { "tz48_cutoff_hz", "2 kHz", 2000.0f },
        { "tz48_cutoff_hz", "2k", 2000.0f },
        { "tz48_cutoff_hz", "2K", 2000.0f },
        { "tz48_cutoff_hz", "2 k", 2000.0f },
        { "tz48_cutoff_hz", "2khz", 2000.0f },
        { "tz48_cutoff_hz", "2 KHZ", 2000.0f },
        { "tz48_cutoff_hz", "2000", 2000.0f },
        { "tz48_cutoff_hz", "2000 Hz", 2000.0f },
        { "tz48_cutoff_hz", "2000hz", 2000.0f },
        { "tz48_cutoff_hz", "+440", 440.0f },
        { "tz48_cutoff_hz", "999 Hz", 999.0f },
        { "tz48_cutoff_hz", "10.0 kHz", 10000.0f },
        { "tz48_cutoff_hz", ".5k", 500.0f },
        { "tz48_cutoff_hz", "5", 25.0f },
        { "tz48_cutoff_hz", "50 kHz", 20000.0f },
        { "tz48_cutoff_hz", "-2k", 25.0f },
        // Sample clock: the same, and "STOCK" in any case.
        { "tz48_sr_override", "26.04 kHz", 26040.0f },
        { "tz48_sr_override", "26.04khz", 26040.0f },
        { "tz48_sr_override", "26040", 26040.0f },
        { "tz48_sr_override", "44.1k", 44100.0f },
        { "tz48_sr_override", "0.50 kHz", 500.0f },
        { "tz48_sr_override", "STOCK", 0.0f },
        { "tz48_sr_override", "stock", 0.0f },
        { "tz48_sr_override", " Stock ", 0.0f },
        { "tz48_sr_override", "100k", 55000.0f },
        // Semitones.
        { "tz48_pitch_st", "-5.0 st", -5.0f },
        { "tz48_pitch_st", "+7", 7.0f },
        { "tz48_pitch_st", "7 st", 7.0f },
        { "tz48_pitch_st", "-30", -24.0f },
        { "tz48_env_filter_st", "0.0 st", 0.0f },
        { "tz48_env_filter_st", "+12.5 st", 12.5f },
        { "tz48_env_filter_st", "-48", -48.0f },
        // Decibels.
        { "tz48_drive_db", "+3.5 dB", 3.5f },
        { "tz48_drive_db", "3.5", 3.5f },
        { "tz48_drive_db", "-18.0 dB", -18.0f },
        { "tz48_drive_db", "30 dB", 24.0f },
        { "tz48_out_trim_db", "0.0 dB", 0.0f },
        { "tz48_out_trim_db", "-6", -6.0f },
        // LSB, bit, the ratio's first number, the factor.
        { "tz48_msb_trim_lsb", "+0.01 LSB", 0.01f },
        { "tz48_msb_trim_lsb", "-8.00 LSB", -8.0f },
        { "tz48_msb_trim_lsb", "3", 3.0f },
        { "tz48_bit_depth", "12.00 bit", 12.0f },
        { "tz48_bit_depth", "8", 8.0f },
        { "tz48_bit_depth", "2", 4.0f },
        { "tz48_mf6_ratio", "50.0:1", 50.0f },
        { "tz48_mf6_ratio", "25:1", 25.0f },
        { "tz48_mf6_ratio", "75", 75.0f },
        { "tz48_conv_tol", "1.00x", 1.0f },
        { "tz48_conv_tol", "1.5", 1.5f },
        { "tz48_conv_tol", "2.50x", 2.5f },
        // Op-amp slew: "STOCK" or V/us.
        { "tz48_op_slew", "STOCK", 0.0f },
        { "tz48_op_slew", "Stock", 0.0f },
        { "tz48_op_slew", "12.5 V/us", 12.5f },
        { "tz48_op_slew", "12.5", 12.5f },
        // Milliseconds, hertz, swing percent (the value itself).
        { "tz48_env_release_ms", "140 ms", 140.0f },
        { "tz48_env_release_ms", "300", 300.0f },
        { "tz48_env_release_ms", "5", 20.0f },
        { "tz48_mod_rate", "1.20 Hz", 1.2f },
        { "tz48_mod_rate", "4", 4.0f },
        { "tz48_seq_swing", "50.0%", 50.0f },
        { "tz48_seq_swing", "66", 66.0f },
        { "tz48_seq_swing", "+66.5%", 66.5f },
        // Choices: their texts in any case (the plain value is the index).
        { "tz48_hardware", "26K TDM LADDER", 1.0f },
        { "tz48_hardware", "50k ym-flt400k", 9.0f },
        { "tz48_engine", "qm01 tickloom-12 (qm-tz48)", 12.0f },
        { "tz48_listen_mode", "Delta (+18 dB)", 4.0f },
        { "tz48_listen_mode", " blind abx (x) ", 6.0f },
        { "tz48_note_repeat", "1/16 SWUNG", 3.0f },
        { "tz48_active_slot", "slot c", 2.0f },
        { "tz48_chan_zone", "Ch 7-8 Raw Unfiltered", 3.0f },
        { "tz48_mod_wave", "stepped s&h", 2.0f },
        // Switches: their texts in any case, the framework's words, numbers.
        { "tz48_det_lock", "Off", 0.0f },
        { "tz48_det_lock", "ON", 1.0f },
        { "tz48_variant_alt", "yes", 1.0f },
        { "tz48_auto_gain", "True", 1.0f },
        { "tz48_hot45_fx", "false", 0.0f },
        { "tz48_bypass_aaf", "1", 1.0f },
        { "tz48_hot45_fx", "0", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " \"" + c.text + "\"");
        auto& p = parameter (host, c.id);
        const float plain = p.convertFrom0to1 (p.getValueForText (c.text));
        EXPECT_NEAR (plain, c.plain, 1.0e-4f * std::max (1.0f, std::abs (c.plain)));

        // A CLAP host asks the same reader and is told the text was read.
        ASSERT_NE (reader (p), nullptr);
        const auto normalised = reader (p)->normalisedForText (c.text);
        ASSERT_TRUE (normalised.has_value());
        EXPECT_EQ (*normalised, p.getValueForText (c.text));
    }
}

TEST (ParameterTextEntry, ShownTextReadsBackToItselfAcrossEveryRange)
{
    ParameterHost host;

    // The steps and edges of the displays, in plain values, besides an even sweep of every control.
    const std::map<juce::String, std::vector<float>> edges {
        { "tz48_cutoff_hz", { 25.0f, 999.4f, 999.5f, 999.6f, 1000.0f, 1000.4f, 9994.0f, 9995.0f, 9999.0f, 10000.0f, 20000.0f } },
        { "tz48_sr_override", { 0.0f, 499.0f, 499.99f, 500.0f, 500.01f, 504.9f, 26040.0f, 55000.0f } },
        { "tz48_op_slew", { 0.0f, 0.05f, 0.0501f, 0.06f, 25.0f } },
        { "tz48_drive_db", { -0.06f, -0.05f, -0.04f, 0.0f, 0.04f, 0.05f, 0.06f } },
        { "tz48_pitch_st", { -0.06f, -0.04f, 0.0f, 0.04f, 0.06f } },
        { "tz48_env_filter_st", { -0.06f, -0.05f, -0.04f, 0.0f, 0.04f, 0.05f, 0.06f, -12.0f } },
        { "tz48_msb_trim_lsb", { -8.0f, -0.006f, -0.004f, 0.0f, 0.004f, 0.005f, 0.006f, 0.01f, 8.0f } },
        { "tz48_decay_grit", { -0.5f, -0.006f, -0.004f, 0.0f, 0.004f, 0.005f, 0.006f } },
        { "tz48_env_release_ms", { 20.0f, 140.0f, 140.5f, 800.0f } },
    };

    constexpr int positions = 4000;
    for (auto* param : host.getParameters())
    {
        auto& p = *dynamic_cast<juce::RangedAudioParameter*> (param);
        SCOPED_TRACE (p.paramID);

        std::vector<float> normalised;
        for (int i = 0; i <= positions; ++i)
            normalised.push_back ((float) i / (float) positions);
        if (const auto it = edges.find (p.paramID); it != edges.end())
            for (const float plain : it->second)
                normalised.push_back (p.convertTo0to1 (plain));

        int failures = 0;
        for (const float n : normalised)
        {
            const auto shown = p.getText (n, 64);
            const float back = p.getValueForText (shown);
            const auto shownBack = p.getText (back, 64);
            const double value = p.convertFrom0to1 (n), valueBack = p.convertFrom0to1 (back);

            const bool sameText = shownBack == shown;
            const bool closeEnough = shown == "STOCK" || p.isDiscrete()
                                     || std::abs (valueBack - value) <= halfStepOf (shown, p.paramID) * 1.001 + 1.0e-5 * std::abs (value);
            if ((! sameText || ! closeEnough) && ++failures <= 5)
                ADD_FAILURE() << value << " shows \"" << shown << "\", reads back as " << valueBack << " showing \"" << shownBack << "\"";
        }
        EXPECT_EQ (failures, 0);
    }
}

TEST (ParameterTextEntry, TextWithoutANumberOrAShownWordChangesNothing)
{
    ParameterHost host;

    const char* const texts[] = { "abc", "", "   ", "+", "-", ".", "+.", "-.", "%", "k", "kHz", "dB", "st", "x", ":1",
                                  "nan", "inf", "-inf", "NaN%", "Slot E", "maybe", "STOCKS", "ST0CK", "--5", "+-5", "e5" };

    for (auto* param : host.getParameters())
    {
        auto& p = *dynamic_cast<juce::RangedAudioParameter*> (param);
        SCOPED_TRACE (p.paramID);

        // Away from the default and from both ends, so a slip to either end would show.
        const float current = p.isDiscrete() ? p.convertTo0to1 (1.0f) : 0.37f;
        p.setValueNotifyingHost (current);
        const float held = p.getValue();

        for (const char* text : texts)
        {
            // "STOCK" is a word two parameters show; every other parameter refuses it.
            const bool shownWord = juce::String (text) == "STOCK" && p.getText (0.0f, 64) == "STOCK";
            if (shownWord)
                continue;

            EXPECT_EQ (p.getValueForText (text), held) << "\"" << text << "\"";
            ASSERT_NE (reader (p), nullptr);
            EXPECT_FALSE (reader (p)->normalisedForText (text).has_value()) << "\"" << text << "\"";
        }

        // The same holds wherever the value stands: a refused text keeps that value.
        p.setValueNotifyingHost (0.0f);
        EXPECT_EQ (p.getValueForText ("abc"), p.getValue());
        p.setValueNotifyingHost (1.0f);
        EXPECT_EQ (p.getValueForText (""), p.getValue());
    }

    // "STOCK" reads where it is shown and nowhere else.
    for (const char* id : { "tz48_op_slew", "tz48_sr_override" })
        EXPECT_TRUE (reader (parameter (host, id))->normalisedForText ("STOCK").has_value()) << id;
}

TEST (ParameterTextEntry, AnyTypedTextGivesAValueInsideTheRange)
{
    ParameterHost host;
    std::mt19937 random (1234);
    const juce::String alphabet ("0123456789+-.eEkKhHzZ%: xSTOCKstockinfa\xc3\xa9");

    for (auto* param : host.getParameters())
    {
        for (int i = 0; i < 300; ++i)
        {
            juce::String text;
            const int length = (int) (random() % 12);
            for (int k = 0; k < length; ++k)
                text += alphabet[(int) (random() % (unsigned) alphabet.length())];
            if (i % 50 == 0)
                text = juce::String::repeatedString ("9", 400) + "." + juce::String::repeatedString ("9", 400) + "k";

            const float v = param->getValueForText (text);
            ASSERT_TRUE (std::isfinite (v)) << "\"" << text << "\"";
            ASSERT_GE (v, 0.0f) << "\"" << text << "\"";
            ASSERT_LE (v, 1.0f) << "\"" << text << "\"";
        }
    }
}

TEST (ParameterTextEntry, ReadersInvertTheirTextFunctions)
{
    using namespace tz48params;

    EXPECT_EQ (percentValue ("16%"), 0.16f);
    EXPECT_EQ (percentValue ("+1%"), 0.01f);
    EXPECT_EQ (numberValue ("50.0:1"), 50.0f);
    EXPECT_EQ (numberValue ("-12.0 st"), -12.0f);
    EXPECT_EQ (cutoffValue ("7.60 kHz"), 7600.0f);
    EXPECT_EQ (cutoffValue ("999 Hz"), 999.0f);
    EXPECT_EQ (sampleClockValue ("STOCK"), 0.0f);
    EXPECT_EQ (sampleClockValue ("26.04 kHz"), 26040.0f);
    EXPECT_EQ (opSlewValue ("stock"), 0.0f);
    EXPECT_EQ (opSlewValue ("3.0 V/us"), 3.0f);

    // The readers themselves do not clamp: the range does.
    EXPECT_EQ (cutoffValue ("50k"), 50000.0f);

    for (auto* read : { percentValue, numberValue, opSlewValue, cutoffValue, sampleClockValue })
    {
        EXPECT_FALSE (read ("abc").has_value());
        EXPECT_FALSE (read ("").has_value());
        EXPECT_FALSE (read ("k").has_value());
    }
    EXPECT_FALSE (percentValue ("STOCK").has_value());
    EXPECT_FALSE (cutoffValue ("STOCK").has_value());
}
