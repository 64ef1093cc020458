#pragma once

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** One emulated machine: its converter, clocks and analog corners. */
struct ConverterProfile
{
    uint8_t index;
    const char* id;
    const char* label;
    const char* displayName;
    double masterClockHz;
    double nativeRateHz;
    double aaCornerHz;
    double outputCornerHz;
    double opAmpSlew;
    uint8_t encoderKind;
    uint8_t clockMode;
    uint8_t filterKind;
    uint8_t crosstalk;
};

inline constexpr int numConverterProfiles = 11;

// index, id, label, machine, master clock, native rate, AA corner, output corner, slew V/us,
// encoder, clock mode, output filter, crosstalk
inline constexpr std::array<ConverterProfile, numConverterProfiles> converterProfiles { {
    { 0, "QM.emu.sp12.rev1", "27.5K BIPOLAR-SAR", "E-mu SP-12 (1985)", 11000000.0, 27500.0, 12200.0, 9500.0, 9.0, 1, 0, 0, 1 },
    { 1, "QM.emu.sp1200.rev1", "26K TDM LADDER", "E-mu SP-1200 (7030, 1987)", 10000000.0, 26041.666667, 11800.0, 8800.0, 12.0, 0, 0, 0, 1 },
    { 2, "QM.akai.s900.voice", "40K VAR-CLK SCF", "Akai S900 (1986)", 8000000.0, 32000.0, 14500.0, 12800.0, 8.0, 0, 1, 1, 0 },
    { 3, "QM.akai.s950.voice", "48K VAR-CLK SCF", "Akai S950 (1988)", 8000000.0, 40000.0, 18200.0, 15500.0, 10.0, 0, 1, 1, 0 },
    { 4, "QM.akai.mpc60.l4003", "40K FLOAT-12", "Akai / Linn MPC60 (1988)", 35840000.0, 40000.0, 18000.0, 18000.0, 11.0, 2, 2, 2, 0 },
    { 5, "QM.emu.eii.compand", "27.7K LOG-8/14B", "E-mu Emulator II (1984)", 8000000.0, 27777.777778, 12500.0, 9800.0, 7.5, 3, 1, 0, 0 },
    { 6, "QM.emu.emax1.echip", "42K E-CHIP LADDER", "E-mu Emax I (1986)", 10000000.0, 41666.666667, 17800.0, 11500.0, 9.0, 4, 1, 0, 0 },
    { 7, "QM.seq.p2000.cem", "41.7K CURTIS-12", "Sequential Prophet 2000 / S440 (1985)", 8000000.0, 31250.0, 14000.0, 11500.0, 8.5, 0, 1, 3, 0 },
    { 8, "QM.korg.dss1.njm2069", "48K DUAL-OTA", "Korg DSS-1 / DSM-1 (1986)", 12288000.0, 32000.0, 14800.0, 12000.0, 7.0, 0, 1, 5, 0 },
    { 9, "QM.yamaha.tx16w.ym", "50K YM-FLT400K", "Yamaha TX16W (1987)", 16000000.0, 33333.333333, 15500.0, 13500.0, 13.0, 5, 2, 6, 0 },
    { 10, "QM.roland.s550.tvf", "30K FIXED-TVF", "Roland S-50 / S-550 / W-30 (1987)", 12000000.0, 30000.0, 13800.0, 11800.0, 10.0, 0, 2, 7, 0 },
} };

/** Per-profile component values of the converter output circuit and the glitch model.
    Columns: R0 feedback (ohm), C1..C4 (F), R5 series (ohm), R6 op-amp output (ohm),
    carry-glitch seconds per unit, demux re-close delay (s), glitch energy scale, DAC settling spread. */
inline constexpr std::array<std::array<double, 11>, numConverterProfiles> componentSets { {
    { 10000, 3.3e-11, 1.4e-11, 1e-09, 5.2e-12, 220000, 62, 1.8e-08, 4.1e-07, 0.42, 0.15 },
    { 10000, 2.7e-11, 1.2e-11, 1e-09, 4.5e-12, 220000, 55, 3.94e-08, 3.8e-07, 1.0, 1.0 },
    { 10000, 3.9e-11, 8e-12, 8.2e-10, 7.5e-12, 180000, 75, 3.2e-08, 0, 0.85, 0.85 },
    { 10000, 3e-11, 8e-12, 8.2e-10, 6e-12, 180000, 68, 2.8e-08, 0, 0.78, 0.8 },
    { 5000, 2.2e-11, 6e-12, 6.8e-10, 2.5e-12, 250000, 38, 7.5e-09, 0, 0.16, 0.1 },
    { 10000, 4.7e-11, 1e-11, 1e-09, 9e-12, 200000, 78, 2.4e-08, 0, 0.55, 0.45 },
    { 10000, 3.3e-11, 1e-11, 1e-09, 6.5e-12, 210000, 70, 2.2e-08, 0, 0.5, 0.45 },
    { 10000, 3.3e-11, 1e-11, 1e-09, 5.5e-12, 220000, 58, 3e-08, 0, 0.82, 0.75 },
    { 10000, 4.7e-11, 1e-11, 1e-09, 8e-12, 190000, 82, 3.4e-08, 0, 0.88, 0.8 },
    { 10000, 1.8e-11, 5e-12, 5.6e-10, 2e-12, 260000, 42, 5e-09, 0, 0.12, 0.05 },
    { 10000, 2.4e-11, 6e-12, 6.8e-10, 3e-12, 240000, 48, 9e-09, 0, 0.2, 0.12 },
} };

/** Row of the profile table for a hardware index; indices past the table select the last row. */
constexpr const ConverterProfile& profileFor (uint8_t hw) noexcept
{
    return converterProfiles[hw < numConverterProfiles ? hw : numConverterProfiles - 1];
}

/** Component row for a hardware index, clamped like the profile lookup. */
constexpr const std::array<double, 11>& componentsFor (uint8_t hw) noexcept
{
    return componentSets[hw < numConverterProfiles ? hw : numConverterProfiles - 1];
}

inline constexpr uint64_t defaultUnitSeed = 0x7D4E0059ull;

/** The settings block of one engine; field names match the slot's stored attributes. */
struct EngineParams
{
    uint8_t hw = 1;
    double driveDb = 0.0;
    double outTrimDb = 0.0;
    double srOver = 0.0;
    double pitchSt = 0.0;
    uint8_t hot45 = 0;
    double convTol = 1.0;
    double jitter = 1.0;
    double glitch = 1.0;
    double crosstalkIn = 0.0;
    double bleed = 1.0;
    uint8_t bypAaf = 0;
    uint8_t bypPost = 0;
    double cutoff = -1.0;
    double res = 0.08;
    uint8_t chanMode = 0;
    uint8_t s440 = 0;
    uint8_t twoPole = 0;
    double noise = 1.0;
    uint8_t detLock = 1;
    uint64_t unitSeed = defaultUnitSeed;
    double msbTrim = 0.0;
    double mf6Ratio = 50.0;
    double opSlew = 0.0;
    double mix = 1.0;
    uint8_t autoComp = 0;
    double envFilterSt = 0.0;
    double envRelMs = 140.0;
    double decayGrit = 0.0;
    double modRate = 1.2;
    double modDepth = 0.0;
    int32_t modWave = 0;
    double seqSwing = 50.0;
    int32_t noteRpt = 0;
    double phClean = 1.0;
    double phSinc = 1.0;
    double phFold = 1.0;
    double phQuant = 1.0;
    double phGlitch = 1.0;
    double phMorph = 0.0;
    double phBits = 12.0;
};

/** Makes a settings block from an untrusted source safe for every engine.

    Settings arrive from host state, preset files, automation and modulation. A field that is not
    finite takes its default; reals are bounded widely enough to keep every legitimate value (the
    parameter ranges, their morphs and modulation) unchanged, yet tightly enough that no engine can
    hang, overflow or divide by zero. The "unset" markers (cutoff -1, rate override 0) survive.
    Flags are normalised to 0 or 1 and the selector fields to their ranges. */
EngineParams sanitiseEngineParams (const EngineParams& in) noexcept;

/** Clamp that is defined for any bounds order and maps NaN to the fallback. */
constexpr double clampFinite (double x, double lo, double hi, double fallback) noexcept
{
    if (! (x == x) || x - x != 0.0) // NaN or infinity, without <cmath> in a constexpr
        return fallback;
    return x < lo ? lo : (x > hi ? hi : x);
}

} // namespace quillmarsh::tz48
