#include "processor/Tz48ParameterLayout.h"

#include "engines/EngineParams.h"

#include <cmath>

namespace tz48params
{

const std::array<const char*, numParameters> ids {
    "tz48_hardware", "tz48_engine", "tz48_pitch_st", "tz48_hot45_fx", "tz48_sr_override", "tz48_cutoff_hz",
    "tz48_resonance", "tz48_env_filter_st", "tz48_chan_zone", "tz48_drive_db", "tz48_drive_comp", "tz48_mix",
    "tz48_out_trim_db", "tz48_fold_mix", "tz48_quant_mix", "tz48_glitch_mix", "tz48_sinc_mix", "tz48_clock_morph",
    "tz48_bit_depth", "tz48_decay_grit", "tz48_msb_trim_lsb", "tz48_mf6_ratio", "tz48_conv_tol", "tz48_tdm_bleed",
    "tz48_op_slew", "tz48_jitter", "tz48_noise", "tz48_env_release_ms", "tz48_mod_rate", "tz48_mod_depth",
    "tz48_mod_wave", "tz48_seq_swing", "tz48_note_repeat", "tz48_variant_alt", "tz48_bypass_aaf", "tz48_det_lock",
    "tz48_active_slot", "tz48_ref_slot", "tz48_listen_mode", "tz48_auto_gain", "tz48_slot_morph",
};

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

const std::array<const char*, 7> listenModeNames {
    "Active Slot", "Ref Slot", "Split L | R", "Delta (0 dB)", "Delta (+18 dB)", "Delta (+36 dB)", "Blind ABX (X)",
};

namespace
{
    juce::String fixed (float x, int decimals) { return juce::String (x, decimals); }
}

juce::String percentText (float x) { return juce::String (juce::roundToInt (100.0f * x)) + "%"; }

juce::String signedPercentText (float x)
{
    const int p = juce::roundToInt (100.0f * x);
    return (p > 0 ? "+" : "") + juce::String (p) + "%";
}

juce::String signedDbText (float x) { return (x > 0.05f ? "+" : "") + fixed (x, 1) + " dB"; }

juce::String pitchText (float x) { return (x > 0.05f ? "+" : "") + fixed (x, 1) + " st"; }

juce::String semitoneText (float x)
{
    if (std::abs (x) < 0.05f)
        return "0.0 st";
    return (x > 0.0f ? "+" : "") + fixed (x, 1) + " st";
}

juce::String msbTrimText (float x) { return (x > 0.005f ? "+" : "") + fixed (x, 2) + " LSB"; }

juce::String bitDepthText (float x) { return fixed (x, 2) + " bit"; }

juce::String mf6RatioText (float x) { return fixed (x, 1) + ":1"; }

juce::String convTolText (float x) { return fixed (x, 2) + "x"; }

juce::String opSlewText (float x) { return x <= 0.05f ? juce::String ("STOCK") : fixed (x, 1) + " V/us"; }

juce::String sampleClockText (float x) { return x < 500.0f ? juce::String ("STOCK") : fixed (x / 1000.0f, 2) + " kHz"; }

juce::String cutoffText (float x)
{
    if (x >= 1000.0f)
        return fixed (x / 1000.0f, x >= 10000.0f ? 1 : 2) + " kHz";
    return juce::String (juce::roundToInt (x)) + " Hz";
}

juce::String envReleaseText (float x) { return juce::String (juce::roundToInt (x)) + " ms"; }

juce::String modRateText (float x) { return fixed (x, 2) + " Hz"; }

juce::String swingText (float x) { return fixed (x, 1) + "%"; }

juce::NormalisableRange<float> makeGeometricCentreRange (float start, float end)
{
    const float centre = std::sqrt (start * end);
    const float skew = std::log (0.5f) / std::log ((centre - start) / (end - start));
    return { start, end, 0.0f, skew, false };
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id, const juce::String& name,
                                                               juce::NormalisableRange<float> range, float defaultValue,
                                                               juce::String (*textFunction) (float))
{
    auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction (
        [textFunction] (float value, int) { return textFunction (value); });
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue, attributes);
}

} // namespace tz48params

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using namespace tz48params;
    using Range = juce::NormalisableRange<float>;

    juce::StringArray hardwareLabels;
    for (const auto& profile : quillmarsh::tz48::converterProfiles)
        hardwareLabels.add (profile.label);

    juce::StringArray engines;
    for (auto* name : engineNames)
        engines.add (name);

    juce::StringArray listenModes;
    for (auto* name : listenModeNames)
        listenModes.add (name);

    const juce::StringArray slotNames { "Slot A", "Slot B", "Slot C", "Slot D" };

    auto choice = [] (const char* id, const char* name, const juce::StringArray& choices, int defaultIndex) {
        return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex);
    };
    auto toggle = [] (const char* id, const char* name, bool defaultValue) {
        return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue);
    };
    auto linear = [] (float start, float end) { return Range { start, end, 0.0f, 1.0f, false }; };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (choice ("tz48_hardware", "Converter Lineage", hardwareLabels, 1),
                choice ("tz48_engine", "Engine Paradigm", engines, 14),
                makeFloatParameter ("tz48_pitch_st", "Pitch / Clock", linear (-24.0f, 12.0f), -5.0f, pitchText),
                toggle ("tz48_hot45_fx", "Live +45 RPM FX", true),
                makeFloatParameter ("tz48_sr_override", "Sample Clock Override", linear (0.0f, 55000.0f), 0.0f, sampleClockText),
                makeFloatParameter ("tz48_cutoff_hz", "Filter Cutoff", makeGeometricCentreRange (25.0f, 20000.0f), 7600.0f, cutoffText),
                makeFloatParameter ("tz48_resonance", "Filter Resonance", linear (0.0f, 1.0f), 0.16f, percentText),
                makeFloatParameter ("tz48_env_filter_st", "Env -> Filter", linear (-48.0f, 48.0f), 0.0f, semitoneText),
                choice ("tz48_chan_zone", "Filter Channel Zone",
                        { "Ch 1-2 Dynamic Ladder", "Ch 3-4 Static Dark RC", "Ch 5-6 Static Warm RC", "Ch 7-8 Raw Unfiltered" }, 0),
                makeFloatParameter ("tz48_drive_db", "Preamp Drive", linear (-18.0f, 24.0f), 3.5f, signedDbText));
    layout.add (toggle ("tz48_drive_comp", "Auto Drive Gain-Comp", true),
                makeFloatParameter ("tz48_mix", "Parallel Mix", linear (0.0f, 1.0f), 1.0f, percentText),
                makeFloatParameter ("tz48_out_trim_db", "Output Trim", linear (-24.0f, 12.0f), 0.0f, signedDbText),
                makeFloatParameter ("tz48_fold_mix", "Nyquist Alias Fold", linear (0.0f, 2.5f), 1.0f, percentText),
                makeFloatParameter ("tz48_quant_mix", "12-Bit Quant Grit", linear (0.0f, 3.0f), 1.0f, percentText),
                makeFloatParameter ("tz48_glitch_mix", "Major-Carry Glitch", linear (0.0f, 3.0f), 1.0f, percentText),
                makeFloatParameter ("tz48_sinc_mix", "ZOH Sinc Air Tilt", linear (0.0f, 2.0f), 1.0f, percentText),
                makeFloatParameter ("tz48_clock_morph", "Drop <-> Timer Morph", linear (0.0f, 1.0f), 0.0f, percentText),
                makeFloatParameter ("tz48_bit_depth", "Continuous Bit Taper", linear (4.0f, 16.0f), 12.0f, bitDepthText),
                makeFloatParameter ("tz48_decay_grit", "Decay -> 12b Grit", linear (-1.0f, 1.0f), 0.0f, signedPercentText));
    layout.add (makeFloatParameter ("tz48_msb_trim_lsb", "SAR/DAC MSB Trim", linear (-8.0f, 8.0f), 0.0f, msbTrimText),
                makeFloatParameter ("tz48_mf6_ratio", "MF6 SCF Clock Ratio", linear (12.0f, 100.0f), 50.0f, mf6RatioText),
                makeFloatParameter ("tz48_conv_tol", "Silicon Trim Tolerance", linear (0.0f, 2.5f), 1.0f, convTolText),
                makeFloatParameter ("tz48_tdm_bleed", "TDM Bus Bleed", linear (0.0f, 3.0f), 1.0f, percentText),
                makeFloatParameter ("tz48_op_slew", "Op-Amp Slew Override", linear (0.0f, 25.0f), 0.0f, opSlewText),
                makeFloatParameter ("tz48_jitter", "Crystal & PSU Jitter", linear (0.0f, 3.0f), 1.0f, percentText),
                makeFloatParameter ("tz48_noise", "Analog Thermal Floor", linear (0.0f, 2.0f), 1.0f, percentText),
                makeFloatParameter ("tz48_env_release_ms", "Env Release", makeGeometricCentreRange (20.0f, 800.0f), 140.0f, envReleaseText),
                makeFloatParameter ("tz48_mod_rate", "Modulator Rate", makeGeometricCentreRange (0.05f, 16.0f), 1.2f, modRateText),
                makeFloatParameter ("tz48_mod_depth", "Mod -> Filter/Grit", linear (-1.0f, 1.0f), 0.0f, signedPercentText));
    layout.add (choice ("tz48_mod_wave", "Modulator Waveform", { "Sine", "Triangle", "Stepped S&H", "BPM Sync S&H" }, 0),
                makeFloatParameter ("tz48_seq_swing", "DUR-8 Groove Swing", linear (50.0f, 75.0f), 50.0f, swingText),
                choice ("tz48_note_repeat", "DUR-8 Note Repeat",
                        { "Off", "1/8 Swung", "1/8T Triplet", "1/16 Swung", "1/16T Triplet", "1/32 Roll" }, 0),
                toggle ("tz48_variant_alt", "Alt Silicon Voicing", false),
                toggle ("tz48_bypass_aaf", "Input AAF Bypass", false),
                toggle ("tz48_det_lock", "Deterministic Bounce", true),
                choice ("tz48_active_slot", "Active Arena Slot", slotNames, 0),
                choice ("tz48_ref_slot", "Reference Arena Slot", slotNames, 1),
                choice ("tz48_listen_mode", "Arena Monitor Mode", listenModes, 0),
                toggle ("tz48_auto_gain", "Auto-RMS Loudness Match", false),
                makeFloatParameter ("tz48_slot_morph", "Active <-> Ref Morph", linear (0.0f, 1.0f), 0.0f, percentText));
    return layout;
}
