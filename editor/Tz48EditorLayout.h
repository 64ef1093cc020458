#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** The panel's controls as data: texts, bounds in the 1320 x 880 design space and tints. The editor
    builds and places its controls from these tables (Tz48EditorLayout.cpp). */
namespace tz48layout
{
/** x, y, width, height in design units. */
struct Box
{
    int x, y, width, height;
};

inline juce::Rectangle<int> toRectangle (Box b) noexcept { return { b.x, b.y, b.width, b.height }; }

/** A button's initial text, bounds and whether the look-and-feel draws it in the second accent. */
struct ButtonRow
{
    const char* text;
    Box bounds;
    bool altTint;
};

/** A slider's parameter and the label the look-and-feel draws (its component name). */
struct SliderRow
{
    const char* parameterId;
    const char* label;
};

// Arena: active-slot buttons and reference-slot buttons, added in pairs A, rA, B, rB, ...
inline constexpr std::array<const char*, 4> slotTexts { "A", "B", "C", "D" };
inline constexpr std::array<const char*, 4> refSlotTexts { "rA", "rB", "rC", "rD" };
constexpr Box slotBox (int i) noexcept { return { 406 + 37 * i, 23, 35, 26 }; }
constexpr Box refSlotBox (int i) noexcept { return { 584 + 31 * i, 23, 29, 26 }; }

inline constexpr ButtonRow copyToRef { "COPY->REF", { 712, 23, 70, 26 }, false };
inline constexpr ButtonRow swap { "SWAP", { 785, 23, 62, 26 }, false };
inline constexpr ButtonRow abx { "BLIND ABX", { 850, 23, 60, 26 }, true };

/** Monitor modes, indexed by the listen-mode value. */
inline constexpr std::array<ButtonRow, 7> listenButtons { {
    { "ACT", { 371, 56, 42, 26 }, false },
    { "REF", { 416, 56, 38, 26 }, true },
    { "SPLIT", { 457, 56, 50, 26 }, true },
    { "d0", { 510, 56, 38, 26 }, true },
    { "d+18", { 551, 56, 44, 26 }, true },
    { "d+36", { 598, 56, 44, 26 }, true },
    { "X", { 645, 56, 32, 26 }, true },
} };

inline constexpr ButtonRow autoGain { "AUTO-GAIN", { 682, 56, 78, 26 }, true };
inline constexpr SliderRow morphRow { "tz48_slot_morph", "MORPH" };
inline constexpr Box morphBox { 764, 55, 146, 28 };

// Programs and audition.
inline constexpr ButtonRow prevPreset { "<", { 922, 23, 24, 26 }, false };
inline constexpr Box presetComboBox { 948, 23, 168, 26 };
inline constexpr ButtonRow nextPreset { ">", { 1118, 23, 24, 26 }, false };
inline constexpr ButtonRow savePreset { "SAVE", { 1145, 23, 38, 26 }, false };
inline constexpr ButtonRow openPreset { "OPEN", { 1185, 23, 38, 26 }, false };
inline constexpr Box sourceComboBox { 922, 56, 122, 26 };
inline constexpr ButtonRow play { "PLAY", { 1047, 56, 50, 26 }, true };
inline constexpr ButtonRow loadWav { "LOAD WAV", { 1100, 56, 66, 26 }, false };
inline constexpr ButtonRow bounce { "BOUNCE", { 1169, 56, 62, 26 }, false };
inline constexpr ButtonRow stems { "STEMS", { 1234, 56, 58, 26 }, true };

/** Audition programs, indexed by the audition source. */
inline constexpr std::array<const char*, 7> sourceItems { "EXT DAW IN", "93BPM BREAK", "808 + HATS", "MIN9 CHORD",
                                                          "SINE PROBE", "WAV LOOP", "DUR-8 KIT" };

/** Hardware buttons: six wide ones over five wider ones. */
constexpr Box hardwareBox (int i) noexcept
{
    return i < 6 ? Box { 30 + 130 * i, 133, 126, 26 } : Box { 30 + 156 * (i - 6), 163, 152, 26 };
}

// Converter voicing.
constexpr Box mainSliderBox (int i) noexcept { return { 30 + 111 * i, 232, 108, 224 }; }
inline constexpr ButtonRow hot45 { "LIVE +45 RPM", { 30, 462, 126, 26 }, false };
inline constexpr std::array<const char*, 4> chanZoneTexts { "CH 1-2 DYN", "CH 3-4 DARK", "CH 5-6 WARM", "CH 7-8 RAW" };
constexpr Box chanZoneBox (int j) noexcept { return { 164 + 102 * j, 462, 98, 26 }; }
inline constexpr ButtonRow altSilicon { "ALT SILICON", { 578, 462, 114, 26 }, false };
inline constexpr ButtonRow driveComp { "DRIVE COMP", { 698, 462, 110, 26 }, false };
constexpr Box subspaceSliderBox (int i) noexcept { return { 30 + 111 * i, 534, 108, 148 }; }
inline constexpr ButtonRow unityReset { "UNITY 100% RESET", { 678, 508, 130, 20 }, true };

/** Shortcut buttons to the maker's three engines: text and engine index. */
struct QuickEngineRow
{
    const char* text;
    int engine;
};
inline constexpr std::array<QuickEngineRow, 3> quickEngines { { { "QM03 PHASOR", 14 }, { "QM01 TIKLOM", 12 }, { "QM02 SPICE", 13 } } };
constexpr Box quickEngineBox (int q) noexcept { return { 838 + 86 * q, 133, 82, 25 }; }
inline constexpr Box engineComboBox { 1098, 133, 190, 25 };

// Pad deck and the displays.
inline constexpr ButtonRow rec { "REC 2.5S", { 838, 162, 68, 22 }, true };
inline constexpr ButtonRow factory { "FACTORY", { 909, 162, 66, 22 }, false };

/** Main CRT view tabs, indexed by the view. */
inline constexpr std::array<ButtonRow, 6> viewButtons { {
    { "SCOPE", { 978, 162, 52, 22 }, true },
    { "FFT", { 1032, 162, 47, 22 }, true },
    { "BODE", { 1081, 162, 49, 22 }, true },
    { "PADS", { 1132, 162, 49, 22 }, true },
    { "SEQ", { 1183, 162, 47, 22 }, true },
    { "CHOP", { 1232, 162, 56, 22 }, true },
} };

inline constexpr Box mainCrtBox { 838, 188, 450, 290 };
inline constexpr Box telemetryCrtBox { 838, 486, 450, 194 };

constexpr Box knobBox (int i) noexcept { return { 30 + 105 * i, 726, 101, 114 }; }
inline constexpr ButtonRow noteRepeat { "RPT: OFF", { 714, 700, 114, 21 }, true };
inline constexpr ButtonRow modWave { "MOD: SINE", { 834, 700, 112, 21 }, true };
inline constexpr ButtonRow newDie { "NEW DIE", { 952, 700, 102, 21 }, true };
inline constexpr ButtonRow aafBypass { "AAF BYPASS", { 1060, 700, 108, 21 }, false };
inline constexpr ButtonRow detLock { "DET LOCK", { 1174, 700, 114, 21 }, false };

// Sliders and knobs, in index order.
inline constexpr std::array<SliderRow, 7> mainSliderTable { {
    { "tz48_pitch_st", "PITCH / CLOCK" },
    { "tz48_sr_override", "SAMPLE RATE" },
    { "tz48_cutoff_hz", "FILTER CUTOFF" },
    { "tz48_resonance", "RESONANCE" },
    { "tz48_env_filter_st", "ENV -> FILTER" },
    { "tz48_drive_db", "PREAMP DRIVE" },
    { "tz48_mix", "PARALLEL MIX" },
} };

inline constexpr std::array<SliderRow, 7> subspaceSliderTable { {
    { "tz48_fold_mix", "NYQUIST FOLD" },
    { "tz48_quant_mix", "12B QUANT GRIT" },
    { "tz48_glitch_mix", "CARRY GLITCH" },
    { "tz48_sinc_mix", "ZOH SINC AIR" },
    { "tz48_clock_morph", "DROP<->TIMER" },
    { "tz48_bit_depth", "BIT TAPER" },
    { "tz48_decay_grit", "DECAY -> GRIT" },
} };

inline constexpr std::array<SliderRow, 12> knobTable { {
    { "tz48_msb_trim_lsb", "MSB TRIM" },
    { "tz48_mf6_ratio", "MF6 RATIO" },
    { "tz48_conv_tol", "SILICON TOL" },
    { "tz48_tdm_bleed", "TDM BLEED" },
    { "tz48_op_slew", "OP-AMP SLEW" },
    { "tz48_jitter", "XTAL JITTER" },
    { "tz48_noise", "ANALOG FLR" },
    { "tz48_env_release_ms", "ENV REL" },
    { "tz48_mod_rate", "MOD RATE" },
    { "tz48_mod_depth", "MOD DEPTH" },
    { "tz48_seq_swing", "SEQ SWING" },
    { "tz48_out_trim_db", "OUT LEVEL" },
} };

/** Texts the note-repeat and modulator buttons show, indexed by the parameter value. */
inline constexpr std::array<const char*, 6> noteRepeatLabels { "RPT: OFF", "RPT: 1/8", "RPT: 1/8T",
                                                               "RPT: 1/16", "RPT: 1/16T", "RPT: 1/32" };
inline constexpr std::array<const char*, 4> modWaveLabels { "MOD: SINE", "MOD: TRI", "MOD: S&H", "MOD: BPM S&H" };

/** Component property keys the look-and-feel reads. */
inline constexpr const char* altTintProperty = "altTint";
inline constexpr const char* subspaceProperty = "subspace";
} // namespace tz48layout
