/*
 * Builds the processor's 41 host parameters and the text they show and read. Each float parameter
 * pairs a value-to-text formatter with a reader that inverts it (a TextForm). FormFloatParameter
 * clamps a typed value to its range, then picks a normalised value whose display matches the typed
 * text. Choice and switch parameters read their words in any case. Every class answers
 * TextReadingParameter::normalisedForText with nothing when the text cannot be read, while the
 * framework's own text hooks fall back to the current value. createParameterLayout adds the
 * parameters in the same order as ids and Index.
 */
#include "processor/Tz48ParameterLayout.h"

#include "engines/EngineParams.h"
#include "processor/Tz48TextReadingParameter.h"

#include <algorithm>
#include <cmath>

namespace tz48params
{

// Kept in Index order; createParameterLayout adds the parameters in this same order.
const std::array<const char*, numParameters> ids {
    "tz48_hardware", "tz48_engine", "tz48_pitch_st", "tz48_hot45_fx", "tz48_sr_override", "tz48_cutoff_hz",
    "tz48_resonance", "tz48_env_filter_st", "tz48_chan_zone", "tz48_drive_db", "tz48_drive_comp", "tz48_mix",
    "tz48_out_trim_db", "tz48_fold_mix", "tz48_quant_mix", "tz48_glitch_mix", "tz48_sinc_mix", "tz48_clock_morph",
    "tz48_bit_depth", "tz48_decay_grit", "tz48_msb_trim_lsb", "tz48_mf6_ratio", "tz48_conv_tol", "tz48_tdm_bleed",
    "tz48_op_slew", "tz48_jitter", "tz48_noise", "tz48_env_release_ms", "tz48_mod_rate", "tz48_mod_depth",
    "tz48_mod_wave", "tz48_seq_swing", "tz48_note_repeat", "tz48_variant_alt", "tz48_bypass_aaf", "tz48_det_lock",
    "tz48_active_slot", "tz48_ref_slot", "tz48_listen_mode", "tz48_auto_gain", "tz48_slot_morph",
};

// The engine choice index is the position here, so its default of 14 selects the last entry.
const std::array<const char*, 15> engineNames {
    "E01 Naive Host Integer Crush",
    "E02 Host-Grid Frac S/H + Biquad",
    "E03 Static IR Conv + Quantizer",
    "E04 5th-Order Diagonal Volterra",
    "E05 RT-Neural GRU-8 Baseline",
    "E06 16x Oversampled Decimator",
    "E07 Behavioral Unit Strip",
    "E08 Static 4096-Code INL/DNL LUT",
    "E09 Academic Ideal BLEP/BLAMP ZOH",
    "E10 Clean-Room Cycle-Exact Bus",
    "E11 Naive Fixed-Step SPICE-MNA",
    "E12 FPGA Fixed-Point RTL Bus Sim",
    "QM01 Tickloom-12 (QM-TZ48)",
    "QM02 Waferfen-12 (QM-MNA12)",
    "QM03 Overtonia-12 (QM-PHASOR12)",
};

// Position here is the listen-mode choice index.
const std::array<const char*, 7> listenModeNames {
    "Active Slot", "Ref Slot", "Split L | R", "Delta (0 dB)", "Delta (+18 dB)", "Delta (+36 dB)", "Blind ABX (X)",
};

namespace
{
    juce::String fixed (float x, int decimals) { return juce::String (x, decimals); }
}

// A value of 0.16 shows "16%"; ranges that go past 1, such as 0 to 2.5, show up to "250%".
juce::String percentText (float x) { return juce::String (juce::roundToInt (100.0f * x)) + "%"; }

juce::String signedPercentText (float x)
{
    const int p = juce::roundToInt (100.0f * x);
    // Only a positive rounded percent gets a plus: 0.25 shows "+25%", -0.4 shows "-40%", and 0.004
    // shows "0%".
    return (p > 0 ? "+" : "") + juce::String (p) + "%";
}

juce::String signedDbText (float x) { return (x > 0.05f ? "+" : "") + fixed (x, 1) + " dB"; }

juce::String pitchText (float x) { return (x > 0.05f ? "+" : "") + fixed (x, 1) + " st"; }

juce::String semitoneText (float x)
{
    // Near zero the text is fixed, so -0.04 shows "0.0 st" whatever its sign.
    if (std::abs (x) < 0.05f)
        return "0.0 st";
    return (x > 0.0f ? "+" : "") + fixed (x, 1) + " st";
}

// The 0.005 threshold matches the two decimals shown.
juce::String msbTrimText (float x) { return (x > 0.005f ? "+" : "") + fixed (x, 2) + " LSB"; }

juce::String bitDepthText (float x) { return fixed (x, 2) + " bit"; }

juce::String mf6RatioText (float x) { return fixed (x, 1) + ":1"; }

juce::String convTolText (float x) { return fixed (x, 2) + "x"; }

// Values up to 0.05 show "STOCK", which opSlewValue reads back as 0.
juce::String opSlewText (float x) { return x <= 0.05f ? juce::String ("STOCK") : fixed (x, 1) + " V/us"; }

// Values below 500 Hz show "STOCK"; 44100 shows "44.10 kHz".
juce::String sampleClockText (float x) { return x < 500.0f ? juce::String ("STOCK") : fixed (x / 1000.0f, 2) + " kHz"; }

juce::String cutoffText (float x)
{
    // 7600 shows "7.60 kHz", 12000 shows "12.0 kHz", and 440 shows "440 Hz".
    if (x >= 1000.0f)
        return fixed (x / 1000.0f, x >= 10000.0f ? 1 : 2) + " kHz";
    return juce::String (juce::roundToInt (x)) + " Hz";
}

juce::String envReleaseText (float x) { return juce::String (juce::roundToInt (x)) + " ms"; }

juce::String modRateText (float x) { return fixed (x, 2) + " Hz"; }

juce::String swingText (float x) { return fixed (x, 1) + "%"; }

namespace
{
    /** The number a typed text starts with and what follows it. */
    struct LeadingNumber
    {
        // Clamped to plus or minus 1e30.
        double value;
        // The trimmed text after the number: "7.6 kHz" gives "kHz".
        juce::String unit;
    };

    /** Reads the number at the start of the text: spaces, an optional sign, then digits or a point
        and digits. Nothing when the text does not start so ("abc", "", "+", "STOCK"). */
    std::optional<LeadingNumber> leadingNumber (const juce::String& text)
    {
        auto start = text.getCharPointer().findEndOfWhitespace();
        auto digits = start;
        // A sign and then a leading point are skipped only to find a digit, so ".5" and "-.5"
        // read, while "+" and "-x" do not.
        if (*digits == '+' || *digits == '-')
            ++digits;
        if (*digits == '.')
            ++digits;
        if (! digits.isDigit())
            return std::nullopt;

        // The framework's reader is independent of the locale; a long run of digits or a large
        // exponent may reach infinity, which is held far outside every range so it clamps there.
        const auto value = juce::CharacterFunctions::readDoubleValue (start);
        // readDoubleValue has moved start past the number, so the unit holds only what follows it.
        return LeadingNumber { std::clamp (value, -1.0e30, 1.0e30), juce::String (start).trim() };
    }

    std::optional<float> scaled (const std::optional<LeadingNumber>& number, double scale)
    {
        if (! number)
            return std::nullopt;
        // With a scale of 0.01, "16%" becomes 0.16.
        return static_cast<float> (number->value * scale);
    }

    bool isStock (const juce::String& text) { return text.trim().equalsIgnoreCase ("STOCK"); }
} // namespace

std::optional<float> percentValue (const juce::String& text) { return scaled (leadingNumber (text), 0.01); }

std::optional<float> numberValue (const juce::String& text) { return scaled (leadingNumber (text), 1.0); }

std::optional<float> opSlewValue (const juce::String& text)
{
    return isStock (text) ? std::optional<float> (0.0f) : numberValue (text);
}

std::optional<float> cutoffValue (const juce::String& text)
{
    const auto number = leadingNumber (text);
    // Any unit starting with k counts: "7.6k" and "7.6 kHz" both give 7600, and "7600 Hz" gives
    // 7600.
    const bool kilohertz = number && number->unit.startsWithIgnoreCase ("k");
    return scaled (number, kilohertz ? 1000.0 : 1.0);
}

std::optional<float> sampleClockValue (const juce::String& text)
{
    // "stock" gives 0 and "44.1k" gives 44100.
    return isStock (text) ? std::optional<float> (0.0f) : cutoffValue (text);
}

juce::NormalisableRange<float> makeGeometricCentreRange (float start, float end)
{
    // Needs 0 < start < end so that the ratio in the log lies strictly between 0 and 1.
    const float centre = std::sqrt (start * end);
    // The skew makes proportion 0.5 land on the centre. For 25 to 20000 Hz, the centre is about
    // 707 Hz, the ratio is about 0.0341, and the skew is ln 0.5 / ln 0.0341, about 0.205.
    const float skew = std::log (0.5f) / std::log ((centre - start) / (end - start));
    return { start, end, 0.0f, skew, false };
}

namespace
{
    /** A float parameter showing and reading text in one of the forms above. A text it cannot read
        leaves the value where it is. */
    class FormFloatParameter final : public juce::AudioParameterFloat, public TextReadingParameter
    {
    public:
        // The display lambda captures only the function pointer; the whole form is kept for
        // reading text.
        FormFloatParameter (const juce::String& id, const juce::String& name, juce::NormalisableRange<float> range,
                            float defaultValue, TextForm textForm)
            : juce::AudioParameterFloat (
                juce::ParameterID { id, 1 }, name, range, defaultValue,
                juce::AudioParameterFloatAttributes().withStringFromValueFunction (
                    [toText = textForm.toText] (float value, int) { return toText (value); })),
              form (textForm)
        {
        }

        std::optional<float> normalisedForText (const juce::String& text) const override
        {
            // The value is clamped before normalising: "30 kHz" on the cutoff becomes 20000.
            if (const auto plain = form.toValue (text))
                return normalisedShowing (text.trim(), juce::jlimit (range.start, range.end, *plain));
            return std::nullopt;
        }

        // Taken over from the framework, which would normalise the plain value once more and lose
        // the choice made in normalisedShowing.
        float getValueForText (const juce::String& text) const override
        {
            // Unreadable text returns the current normalised value, so the parameter stays where
            // it is.
            return normalisedForText (text).value_or (convertTo0to1 (get()));
        }

    private:
        /** The normalised value for a value read from typed text. Normalising in single precision
            can land a hair across a step of the display: 500 Hz comes back as 499.99997 Hz, which
            shows "STOCK", and 1000 Hz as 999.99994 Hz, which shows "1000 Hz". So the neighbouring
            normalised values are tried for one that shows the typed text itself, or else the text
            the value shows. */
        float normalisedShowing (const juce::String& typed, float plain) const
        {
            const float exact = convertTo0to1 (plain);
            constexpr int maxSteps = 4;

            // The first pass looks for the trimmed typed text and the second for the text the
            // clamped value shows. Typing "500" on the sample clock fails the first pass, since
            // that value displays as "0.50 kHz". In the second pass the exact value shows "STOCK",
            // but one step up shows "0.50 kHz" and is returned.
            for (const auto& wanted : { typed, form.toText (plain) })
            {
                for (int steps = 0; steps <= maxSteps; ++steps)
                {
                    // Each distance is tried upward before downward, so the nearest matching
                    // neighbour wins and ties go up.
                    for (const float towards : { 1.0f, 0.0f })
                    {
                        float candidate = exact;
                        for (int i = 0; i < steps; ++i)
                            candidate = std::nextafter (candidate, towards);
                        if (form.toText (convertFrom0to1 (candidate)) == wanted)
                            return candidate;
                    }
                }
            }
            // If nothing within four steps matches, the plain normalisation is used.
            return exact;
        }

        const TextForm form;
    };

    /** A choice parameter that reads its choice texts in any case; any other text leaves the choice
        where it is. */
    class ChoiceParameter final : public juce::AudioParameterChoice, public TextReadingParameter
    {
    public:
        // The framework's text hook falls back to the current index, so unreadable text leaves the
        // choice unchanged.
        ChoiceParameter (const char* id, const char* name, const juce::StringArray& choiceTexts, int defaultIndex)
            : juce::AudioParameterChoice (
                juce::ParameterID { id, 1 }, name, choiceTexts, defaultIndex,
                juce::AudioParameterChoiceAttributes().withValueFromStringFunction (
                    [this] (const juce::String& text) { return indexForText (text).value_or (getIndex()); }))
        {
        }

        std::optional<float> normalisedForText (const juce::String& text) const override
        {
            if (const auto index = indexForText (text))
                return convertTo0to1 (static_cast<float> (*index));
            return std::nullopt;
        }

    private:
        std::optional<int> indexForText (const juce::String& text) const
        {
            // The whole choice text must match, ignoring case: "slot b" gives 1, but "B" gives
            // nothing.
            const int index = choices.indexOf (text.trim(), true);
            return index >= 0 ? std::optional<int> (index) : std::nullopt;
        }
    };

    /** A switch showing the framework's "On" and "Off". It reads on/off, yes/no and true/false in any
        case, and a number as on unless its whole part is 0; any other text leaves it where it is. */
    class SwitchParameter final : public juce::AudioParameterBool, public TextReadingParameter
    {
    public:
        SwitchParameter (const char* id, const char* name, bool defaultValue)
            : juce::AudioParameterBool (
                juce::ParameterID { id, 1 }, name, defaultValue,
                juce::AudioParameterBoolAttributes().withValueFromStringFunction (
                    [this] (const juce::String& text) { return stateForText (text).value_or (get()); }))
        {
        }

        std::optional<float> normalisedForText (const juce::String& text) const override
        {
            if (const auto on = stateForText (text))
                return *on ? 1.0f : 0.0f;
            return std::nullopt;
        }

    private:
        static std::optional<bool> stateForText (const juce::String& text)
        {
            const auto word = text.trim();
            // Words are checked before numbers, so these six words always win.
            for (auto* on : { "on", "yes", "true" })
                if (word.equalsIgnoreCase (on))
                    return true;
            for (auto* off : { "off", "no", "false" })
                if (word.equalsIgnoreCase (off))
                    return false;
            // Only the magnitude counts: "0.5" is off, while "2", "-1" and "1x" are on.
            if (const auto number = leadingNumber (text))
                return std::abs (number->value) >= 1.0;
            return std::nullopt;
        }
    };
} // namespace

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id, const juce::String& name,
                                                               juce::NormalisableRange<float> range, float defaultValue,
                                                               TextForm form)
{
    // Returned as the framework type; the form is copied into the parameter.
    return std::make_unique<FormFloatParameter> (id, name, range, defaultValue, form);
}

} // namespace tz48params

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using namespace tz48params;
    using Range = juce::NormalisableRange<float>;

    juce::StringArray hardwareLabels;
    // One choice per converter profile, in profile order; the default index 1 selects the second.
    for (const auto& profile : quillmarsh::tz48::converterProfiles)
        hardwareLabels.add (profile.label);

    juce::StringArray engines;
    for (auto* name : engineNames)
        engines.add (name);

    juce::StringArray listenModes;
    for (auto* name : listenModeNames)
        listenModes.add (name);

    const juce::StringArray slotNames { "Slot A", "Slot B", "Slot C", "Slot D" };

    // The choice and toggle helpers return the text-reading classes above.
    auto choice = [] (const char* id, const char* name, const juce::StringArray& choices, int defaultIndex) {
        return std::make_unique<ChoiceParameter> (id, name, choices, defaultIndex);
    };
    auto toggle = [] (const char* id, const char* name, bool defaultValue) {
        return std::make_unique<SwitchParameter> (id, name, defaultValue);
    };
    // A skew of 1 maps the control linearly, with no step interval.
    auto linear = [] (float start, float end) { return Range { start, end, 0.0f, 1.0f, false }; };

    // The text forms: what each float parameter shows and how it reads what is typed.
    const TextForm percent { percentText, percentValue };
    // The signed form reads through percentValue too, since a leading sign is part of the number.
    const TextForm signedPercent { signedPercentText, percentValue };
    const TextForm signedDb { signedDbText, numberValue };
    const TextForm pitch { pitchText, numberValue };
    const TextForm semitones { semitoneText, numberValue };
    const TextForm msbTrim { msbTrimText, numberValue };
    const TextForm bitDepth { bitDepthText, numberValue };
    const TextForm mf6Ratio { mf6RatioText, numberValue };
    const TextForm convTol { convTolText, numberValue };
    const TextForm opSlew { opSlewText, opSlewValue };
    // The default of 0 shows "STOCK".
    const TextForm sampleClock { sampleClockText, sampleClockValue };
    const TextForm cutoff { cutoffText, cutoffValue };
    const TextForm envRelease { envReleaseText, numberValue };
    const TextForm modRate { modRateText, numberValue };
    const TextForm swing { swingText, numberValue };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Added in groups, in Index order; the engine default 14 selects the last engine.
    layout.add (choice ("tz48_hardware", "Converter Lineage", hardwareLabels, 1),
                choice ("tz48_engine", "Engine Paradigm", engines, 14),
                makeFloatParameter ("tz48_pitch_st", "Pitch / Clock", linear (-24.0f, 12.0f), -5.0f, pitch),
                toggle ("tz48_hot45_fx", "Live +45 RPM FX", true),
                makeFloatParameter ("tz48_sr_override", "Sample Clock Override", linear (0.0f, 55000.0f), 0.0f, sampleClock),
                makeFloatParameter ("tz48_cutoff_hz", "Filter Cutoff", makeGeometricCentreRange (25.0f, 20000.0f), 7600.0f, cutoff),
                makeFloatParameter ("tz48_resonance", "Filter Resonance", linear (0.0f, 1.0f), 0.16f, percent),
                makeFloatParameter ("tz48_env_filter_st", "Env -> Filter", linear (-48.0f, 48.0f), 0.0f, semitones),
                choice ("tz48_chan_zone", "Filter Channel Zone",
                        { "Ch 1-2 Dynamic Ladder", "Ch 3-4 Static Dark RC", "Ch 5-6 Static Warm RC", "Ch 7-8 Raw Unfiltered" }, 0),
                makeFloatParameter ("tz48_drive_db", "Preamp Drive", linear (-18.0f, 24.0f), 3.5f, signedDb));
    layout.add (toggle ("tz48_drive_comp", "Auto Drive Gain-Comp", true),
                makeFloatParameter ("tz48_mix", "Parallel Mix", linear (0.0f, 1.0f), 1.0f, percent),
                makeFloatParameter ("tz48_out_trim_db", "Output Trim", linear (-24.0f, 12.0f), 0.0f, signedDb),
                makeFloatParameter ("tz48_fold_mix", "Nyquist Alias Fold", linear (0.0f, 2.5f), 1.0f, percent),
                makeFloatParameter ("tz48_quant_mix", "12-Bit Quant Grit", linear (0.0f, 3.0f), 1.0f, percent),
                makeFloatParameter ("tz48_glitch_mix", "Major-Carry Glitch", linear (0.0f, 3.0f), 1.0f, percent),
                makeFloatParameter ("tz48_sinc_mix", "ZOH Sinc Air Tilt", linear (0.0f, 2.0f), 1.0f, percent),
                makeFloatParameter ("tz48_clock_morph", "Drop <-> Timer Morph", linear (0.0f, 1.0f), 0.0f, percent),
                makeFloatParameter ("tz48_bit_depth", "Continuous Bit Taper", linear (4.0f, 16.0f), 12.0f, bitDepth),
                makeFloatParameter ("tz48_decay_grit", "Decay -> 12b Grit", linear (-1.0f, 1.0f), 0.0f, signedPercent));
    layout.add (makeFloatParameter ("tz48_msb_trim_lsb", "SAR/DAC MSB Trim", linear (-8.0f, 8.0f), 0.0f, msbTrim),
                makeFloatParameter ("tz48_mf6_ratio", "MF6 SCF Clock Ratio", linear (12.0f, 100.0f), 50.0f, mf6Ratio),
                makeFloatParameter ("tz48_conv_tol", "Silicon Trim Tolerance", linear (0.0f, 2.5f), 1.0f, convTol),
                makeFloatParameter ("tz48_tdm_bleed", "TDM Bus Bleed", linear (0.0f, 3.0f), 1.0f, percent),
                makeFloatParameter ("tz48_op_slew", "Op-Amp Slew Override", linear (0.0f, 25.0f), 0.0f, opSlew),
                makeFloatParameter ("tz48_jitter", "Crystal & PSU Jitter", linear (0.0f, 3.0f), 1.0f, percent),
                makeFloatParameter ("tz48_noise", "Analog Thermal Floor", linear (0.0f, 2.0f), 1.0f, percent),
                makeFloatParameter ("tz48_env_release_ms", "Env Release", makeGeometricCentreRange (20.0f, 800.0f), 140.0f, envRelease),
                makeFloatParameter ("tz48_mod_rate", "Modulator Rate", makeGeometricCentreRange (0.05f, 16.0f), 1.2f, modRate),
                makeFloatParameter ("tz48_mod_depth", "Mod -> Filter/Grit", linear (-1.0f, 1.0f), 0.0f, signedPercent));
    layout.add (choice ("tz48_mod_wave", "Modulator Waveform", { "Sine", "Triangle", "Stepped S&H", "BPM Sync S&H" }, 0),
                makeFloatParameter ("tz48_seq_swing", "DUR-8 Groove Swing", linear (50.0f, 75.0f), 50.0f, swing),
                choice ("tz48_note_repeat", "DUR-8 Note Repeat",
                        { "Off", "1/8 Swung", "1/8T Triplet", "1/16 Swung", "1/16T Triplet", "1/32 Roll" }, 0),
                toggle ("tz48_variant_alt", "Alt Silicon Voicing", false),
                toggle ("tz48_bypass_aaf", "Input AAF Bypass", false),
                toggle ("tz48_det_lock", "Deterministic Bounce", true),
                choice ("tz48_active_slot", "Active Arena Slot", slotNames, 0),
                choice ("tz48_ref_slot", "Reference Arena Slot", slotNames, 1),
                choice ("tz48_listen_mode", "Arena Monitor Mode", listenModes, 0),
                toggle ("tz48_auto_gain", "Auto-RMS Loudness Match", false),
                makeFloatParameter ("tz48_slot_morph", "Active <-> Ref Morph", linear (0.0f, 1.0f), 0.0f, percent));
    return layout;
}
