// The forty factory programs and the processor's program interface.

#include "processor/Tz48FactoryPrograms.h"

#include "processor/Tz48AudioProcessor.h"

#include <algorithm>

namespace quillmarsh::tz48
{

// Row fields in the order of FactoryProgram:
// name, hw, engine, pitchSt, hot45, srOver, cutoff, res, chanZone, driveDb, autoComp, mix, outTrimDb,
//   phFold, phQuant, phGlitch, phSinc, phMorph, phBits, msbTrim, mf6Ratio, convTol, bleed, opSlew, jitter, noise,
//   variant, envFilterSt, envRelMs, decayGrit, modRate, modDepth, modWave, seqSwing, noteRpt
const std::array<FactoryProgram, numFactoryPrograms> factoryPrograms { {
    { "01 // 26K Queensbridge Break (-5st +45RPM)", 1, 14, -5.0f, 1, 0.0f, 7400.0f, 0.18f, 0, 4.0f, 1, 1.0f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f,
      0, 0.0f, 140.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "02 // 26K Ch 3-4 Dark Basement Sub", 1, 14, -7.0f, 1, 0.0f, 3400.0f, 0.1f, 1, 6.5f, 1, 1.0f, 0.0f,
      1.0f, 1.1f, 1.2f, 1.1f, 0.0f, 12.0f, 0.0f, 50.0f, 1.2f, 1.4f, 0.0f, 1.0f, 1.0f,
      0, 0.0f, 160.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "03 // 26K Ch 7-8 Raw Unfiltered Bite", 1, 14, -3.0f, 1, 0.0f, 18000.0f, 0.05f, 3, 3.5f, 1, 1.0f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.0f, 1.2f, 0.0f, 1.0f, 1.0f,
      0, 0.0f, 120.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "04 // 27.5K Early Bipolar SAR Crunch", 0, 14, -4.0f, 1, 0.0f, 8600.0f, 0.22f, 0, 5.0f, 1, 1.0f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.1f, 1.0f, 0.0f, 1.0f, 1.0f,
      0, 6.0f, 130.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "05 // 48K S-Series Jungle Lowpass (MF6)", 3, 14, -4.0f, 1, 0.0f, 1450.0f, 0.1f, 0, 6.0f, 1, 1.0f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 12.0f, 0.0f, 50.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f,
      0, 0.0f, 150.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "06 // 40K Rackmount 12kHz Lo-Bandwidth", 2, 14, -6.0f, 1, 14000.0f, 4800.0f, 0.12f, 0, 5.5f, 1, 1.0f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 12.0f, 0.0f, 50.0f, 1.1f, 0.0f, 0.0f, 1.0f, 1.0f,
      0, 0.0f, 140.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "07 // 40K Float-12 Drum Bus Knock", 4, 12, 0.0f, 1, 0.0f, 17500.0f, 0.08f, 0, 5.0f, 1, 0.85f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.8f,
      0, 0.0f, 100.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "08 // 27.7K Companded Log-8 Synth Velvet", 5, 14, -2.0f, 1, 0.0f, 6200.0f, 0.34f, 0, 3.0f, 1, 1.0f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 12.0f, 0.0f, 50.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f,
      0, 0.0f, 220.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "09 // 42K Delta-Chip Dusty Chord Loop", 6, 14, -5.0f, 1, 0.0f, 5400.0f, 0.28f, 0, 4.0f, 1, 1.0f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 12.0f, 0.0f, 50.0f, 1.1f, 0.0f, 0.0f, 1.0f, 1.0f,
      0, 8.0f, 180.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "10 // 41.7K Curtis CEM3379 Resonant Bark", 7, 14, -3.0f, 1, 0.0f, 2800.0f, 0.62f, 0, 4.5f, 1, 1.0f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 12.0f, 0.0f, 50.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f,
      0, 14.0f, 150.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "11 // Studio 440 CEM3328 4-Pole House", 7, 14, -2.0f, 1, 0.0f, 3600.0f, 0.54f, 0, 5.0f, 1, 1.0f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 12.0f, 0.0f, 50.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f,
      1, 0.0f, 140.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "12 // 48K Dual-OTA 12dB Silky Fizz", 8, 14, -3.0f, 1, 0.0f, 4900.0f, 0.48f, 0, 3.5f, 1, 1.0f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 12.0f, 0.0f, 50.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f,
      1, 10.0f, 170.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "13 // 50K YM 14-Bit Fixed-Point Crunch", 9, 14, -4.0f, 1, 0.0f, 3900.0f, 0.58f, 0, 4.0f, 1, 1.0f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.7f,
      0, 12.0f, 140.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "14 // 30K Saturating 20-Bit TVF Snap", 10, 14, -2.0f, 1, 0.0f, 3100.0f, 0.66f, 0, 6.0f, 1, 1.0f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.8f,
      0, 18.0f, 115.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "15 // Waferfen-12 Coupled TR-BDF2 SPICE", 1, 13, -5.0f, 1, 0.0f, 8200.0f, 0.2f, 0, 4.5f, 1, 1.0f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.2f, 1.5f, 0.0f, 1.0f, 1.0f,
      0, 0.0f, 140.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "16 // Waferfen-12 Worn B-Grade Unit", 1, 13, -6.0f, 1, 0.0f, 6800.0f, 0.26f, 2, 7.0f, 1, 1.0f, 0.0f,
      1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 12.0f, 0.45f, 50.0f, 2.2f, 2.2f, 3.5f, 1.8f, 1.4f,
      0, 0.0f, 140.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "17 // IMPOSSIBLE: Zero-Alias Pure 12b Grit", 1, 14, -4.0f, 1, 0.0f, 14500.0f, 0.14f, 0, 4.5f, 1, 1.0f, 0.0f,
      0.0f, 2.35f, 1.6f, 0.25f, 0.0f, 12.0f, 0.0f, 50.0f, 1.3f, 0.8f, 0.0f, 0.5f, 0.5f,
      0, 0.0f, 140.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "18 // IMPOSSIBLE: Missing-Code 808 Tail Gate", 1, 14, 0.0f, 1, 0.0f, 6500.0f, 0.15f, 2, 3.0f, 1, 1.0f, 0.0f,
      0.3f, 2.1f, 2.5f, 0.8f, 0.0f, 11.2f, 3.6f, 50.0f, 1.8f, 1.0f, 0.0f, 0.8f, 0.2f,
      0, 0.0f, 180.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "19 // IMPOSSIBLE: MF6 14:1 Clock Alias Growl", 3, 14, -2.0f, 1, 0.0f, 1650.0f, 0.15f, 0, 7.5f, 1, 1.0f, 0.0f,
      1.2f, 1.2f, 1.0f, 1.0f, 1.0f, 12.0f, 0.0f, 14.0f, 1.5f, 0.0f, 0.0f, 1.2f, 1.0f,
      0, 0.0f, 140.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "20 // IMPOSSIBLE: Drop <-> Timer 50% Hybrid", 1, 14, -7.0f, 1, 0.0f, 8800.0f, 0.24f, 0, 4.0f, 1, 1.0f, 0.0f,
      1.3f, 1.3f, 1.2f, 0.9f, 0.52f, 12.0f, 0.0f, 50.0f, 1.1f, 1.0f, 0.0f, 1.0f, 0.8f,
      0, 0.0f, 140.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "21 // IMPOSSIBLE: 240% Nyquist Metallic Perc", 1, 14, -8.0f, 1, 0.0f, 15500.0f, 0.3f, 3, 2.5f, 1, 0.8f, 0.0f,
      2.4f, 0.4f, 0.5f, 0.5f, 0.0f, 12.0f, 0.0f, 50.0f, 1.0f, 0.5f, 0.0f, 1.0f, 0.4f,
      0, 0.0f, 140.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "22 // IMPOSSIBLE: Starved 1.1 V/us Slew Glue", 4, 14, 0.0f, 1, 0.0f, 12000.0f, 0.12f, 0, 9.0f, 1, 0.75f, 0.0f,
      0.5f, 1.4f, 1.2f, 1.2f, 0.0f, 12.0f, 0.0f, 50.0f, 1.2f, 0.0f, 1.1f, 0.6f, 0.6f,
      0, 0.0f, 140.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "23 // IMPOSSIBLE: 6.8-Bit Smooth R-2R Taper", 1, 14, -3.0f, 1, 0.0f, 7900.0f, 0.28f, 0, 3.5f, 1, 0.7f, 0.0f,
      0.8f, 1.5f, 1.8f, 1.0f, 0.25f, 6.8f, 0.35f, 50.0f, 1.4f, 1.0f, 0.0f, 1.0f, 0.5f,
      0, 0.0f, 140.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "24 // IMPOSSIBLE: Pure Major-Carry Fuzz Air", 0, 14, 0.0f, 1, 0.0f, 16500.0f, 0.1f, 0, 2.0f, 1, 1.0f, 0.0f,
      0.0f, 0.35f, 3.0f, 0.0f, 0.0f, 12.0f, 0.9f, 50.0f, 1.8f, 1.5f, 0.0f, 0.5f, 0.2f,
      0, 0.0f, 140.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "25 // DYNAMIC: Ch 1-2 SSM2044 Env Pluck", 1, 14, -5.0f, 1, 0.0f, 850.0f, 0.64f, 0, 5.0f, 1, 1.0f, 0.0f,
      1.0f, 1.2f, 1.15f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.2f, 1.6f, 0.0f, 1.0f, 0.8f,
      0, 32.0f, 110.0f, 0.0f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "26 // DYNAMIC: Clean Attack -> 6b Fizz Tail", 1, 14, -4.0f, 1, 0.0f, 9600.0f, 0.2f, 0, 4.0f, 1, 1.0f, 0.0f,
      0.6f, 1.4f, 1.5f, 0.8f, 0.0f, 12.0f, 1.4f, 50.0f, 1.3f, 1.2f, 0.0f, 0.8f, 0.4f,
      0, 8.0f, 185.0f, 0.82f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "27 // DYNAMIC: MF6 Env Dub Siren Sweep", 3, 14, -3.0f, 1, 0.0f, 520.0f, 0.18f, 0, 6.5f, 1, 1.0f, 0.0f,
      1.2f, 1.1f, 1.0f, 1.0f, 1.0f, 12.0f, 0.0f, 22.0f, 1.2f, 0.0f, 0.0f, 1.0f, 0.8f,
      0, 36.0f, 210.0f, 0.35f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "28 // DYNAMIC: Transient Crush / Silky Tail", 4, 14, 0.0f, 1, 0.0f, 14000.0f, 0.12f, 0, 5.5f, 1, 0.9f, 0.0f,
      1.0f, 1.2f, 1.2f, 0.9f, 0.0f, 12.0f, 0.0f, 50.0f, 1.1f, 0.0f, 0.0f, 0.8f, 0.4f,
      0, 6.0f, 85.0f, -0.78f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "29 // DUR-8: 1987 4-Zone Coupled Kit Bus", 1, 14, -4.0f, 1, 0.0f, 6800.0f, 0.24f, 0, 4.5f, 1, 1.0f, 0.0f,
      1.0f, 1.15f, 1.25f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.2f, 1.65f, 0.0f, 1.0f, 1.0f,
      0, 12.0f, 125.0f, 0.15f, 1.2f, 0.0f, 0, 50.0f, 0 },
    { "30 // RHYTHM: BPM Sync S&H Filter Stepper", 1, 14, -5.0f, 1, 0.0f, 1150.0f, 0.62f, 0, 4.5f, 1, 1.0f, 0.0f,
      1.1f, 1.2f, 1.15f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.1f, 1.2f, 0.0f, 1.0f, 0.8f,
      0, 8.0f, 130.0f, 0.0f, 4.2f, 0.78f, 3, 50.0f, 0 },
    { "31 // RHYTHM: S950 MF6 Dub LFO Wobble", 3, 14, -3.0f, 1, 0.0f, 720.0f, 0.16f, 0, 6.0f, 1, 1.0f, 0.0f,
      1.2f, 1.05f, 1.0f, 1.0f, 1.0f, 12.0f, 0.0f, 28.0f, 1.1f, 0.0f, 0.0f, 1.0f, 0.8f,
      0, 10.0f, 160.0f, 0.2f, 2.4f, 0.68f, 0, 50.0f, 0 },
    { "32 // RHYTHM: Stepped S&H Glitch & Bit Drift", 7, 14, -2.0f, 1, 0.0f, 2400.0f, 0.56f, 0, 4.0f, 1, 1.0f, 0.0f,
      1.0f, 1.35f, 1.6f, 1.0f, 1.0f, 11.4f, 0.35f, 50.0f, 1.3f, 0.0f, 0.0f, 1.2f, 0.7f,
      0, 6.0f, 145.0f, 0.3f, 6.5f, 0.72f, 2, 50.0f, 0 },
    { "33 // SWING: 63% Queensbridge Pocket (DUR-8)", 1, 14, -5.0f, 1, 0.0f, 6200.0f, 0.22f, 0, 5.0f, 1, 1.0f, 0.0f,
      1.0f, 1.2f, 1.3f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.25f, 1.8f, 0.0f, 1.0f, 1.0f,
      0, 14.0f, 130.0f, 0.22f, 1.2f, 0.0f, 0, 63.0f, 0 },
    { "34 // SWING: 66.7% MPC60 Triplet Bounce", 4, 14, 0.0f, 1, 0.0f, 16500.0f, 0.1f, 0, 5.5f, 1, 0.9f, 0.0f,
      1.0f, 1.15f, 1.1f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.05f, 0.0f, 0.0f, 0.8f, 0.7f,
      0, 6.0f, 110.0f, 0.0f, 1.2f, 0.0f, 0, 66.7f, 0 },
    { "35 // SWING: 58% S950 Dusty Chop Groove", 3, 14, -4.0f, 1, 0.0f, 1850.0f, 0.14f, 0, 6.0f, 1, 1.0f, 0.0f,
      1.15f, 1.1f, 1.0f, 1.0f, 1.0f, 12.0f, 0.0f, 36.0f, 1.15f, 0.0f, 0.0f, 1.0f, 0.9f,
      0, 16.0f, 155.0f, 0.18f, 1.8f, 0.25f, 3, 58.0f, 0 },
    { "36 // SWING: 68% Detroit 4-Pole House Shuffle", 7, 14, -2.0f, 1, 0.0f, 2900.0f, 0.6f, 0, 5.0f, 1, 1.0f, 0.0f,
      1.0f, 1.1f, 1.1f, 1.0f, 1.0f, 12.0f, 0.0f, 50.0f, 1.1f, 0.0f, 0.0f, 1.0f, 0.8f,
      1, 18.0f, 140.0f, 0.1f, 3.2f, 0.35f, 3, 68.0f, 0 },
    { "37 // REPEAT: 63% Swung 1/16 Hat/Snare Roll", 1, 14, -4.0f, 1, 0.0f, 7200.0f, 0.2f, 0, 4.5f, 1, 1.0f, 0.0f,
      1.0f, 1.15f, 1.25f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.2f, 1.65f, 0.0f, 1.0f, 1.0f,
      0, 10.0f, 120.0f, 0.15f, 1.2f, 0.0f, 0, 63.0f, 3 },
    { "38 // REPEAT: 1/16T Triplet 808 & Hi-Hat Roll", 4, 14, 0.0f, 1, 0.0f, 16800.0f, 0.1f, 0, 5.5f, 1, 0.92f, 0.0f,
      1.0f, 1.15f, 1.1f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.05f, 0.0f, 0.0f, 0.8f, 0.7f,
      0, 6.0f, 105.0f, 0.12f, 1.2f, 0.0f, 0, 50.0f, 4 },
    { "39 // REPEAT: 1/32 Jungle Snare Rush (S950)", 3, 14, -3.0f, 1, 0.0f, 2400.0f, 0.16f, 0, 6.5f, 1, 1.0f, 0.0f,
      1.2f, 1.1f, 1.0f, 1.0f, 1.0f, 12.0f, 0.0f, 26.0f, 1.15f, 0.0f, 0.0f, 1.0f, 0.8f,
      0, 20.0f, 135.0f, 0.25f, 2.4f, 0.3f, 3, 50.0f, 5 },
    { "40 // CHOPPER: 26K Reverse Vocal/EP Swell", 1, 14, -6.0f, 1, 0.0f, 5800.0f, 0.32f, 0, 5.0f, 1, 1.0f, 0.0f,
      1.1f, 1.25f, 1.35f, 1.0f, 0.0f, 12.0f, 0.0f, 50.0f, 1.3f, 1.75f, 0.0f, 1.1f, 1.0f,
      0, 18.0f, 190.0f, 0.3f, 1.5f, 0.2f, 0, 61.0f, 0 },
} };

// Turns one factory row into a full slot record: the integer selectors are clamped into their
// ranges, the flags are reduced to 0 or 1, most float fields are copied unchanged, and a few
// settings take fixed values whatever the row holds. The caller supplies the unit seed, so loading
// a program never replaces that seed.
SlotSettings slotFromFactoryProgram (const FactoryProgram& row, uint64_t unitSeed) noexcept
{
    // Starts from a default SlotSettings, so any field not assigned below keeps its default rather
    // than a value from the row.
    SlotSettings s;
    auto& p = s.params;

    // The engine is clamped to 0..14; every row shown uses 12, 13 or 14, so the clamp only matters
    // for an out-of-range table entry.
    s.engine = static_cast<uint8_t> (std::clamp (row.engine, 0, 14));
    // The hw selector is clamped to 0..10; row 14 uses the top value 10.
    p.hw = static_cast<uint8_t> (std::clamp (row.hw, 0, 10));
    // The channel zone is clamped to 0..3 once and then drives two fields, so they cannot
    // disagree.
    const int zone = std::clamp (row.chanZone, 0, 3);
    p.chanMode = static_cast<uint8_t> (zone);
    // Only zone 3 sets bypPost. For example, row 03 has chanZone 3, giving chanMode 3 and bypPost
    // 1, while row 16 has chanZone 2, giving chanMode 2 and bypPost 0.
    p.bypPost = zone == 3 ? 1 : 0;
    // Any nonzero variant counts as 1 (rows 11, 12 and 36 use 1), and twoPole copies s440, so the
    // two flags always match after a factory load.
    p.s440 = row.variant != 0 ? 1 : 0;
    p.twoPole = p.s440;

    // The continuous fields from here on are copied without range checks, so the table itself must
    // hold values that are valid for each parameter.
    p.pitchSt = row.pitchSt;
    // Like autoComp below, hot45 is stored as 0 or 1 even if the row holds some other nonzero
    // integer.
    p.hot45 = row.hot45 != 0 ? 1 : 0;
    p.srOver = row.srOver;
    p.cutoff = row.cutoff;
    p.res = row.res;
    p.driveDb = row.driveDb;
    p.autoComp = row.autoComp != 0 ? 1 : 0;
    p.mix = row.mix;
    p.outTrimDb = row.outTrimDb;
    p.phFold = row.phFold;
    p.phQuant = row.phQuant;
    p.phGlitch = row.phGlitch;
    // glitch and phGlitch both take the row's phGlitch value, so the two always start equal when a
    // factory program is loaded.
    p.glitch = row.phGlitch;
    p.phSinc = row.phSinc;
    p.phMorph = row.phMorph;
    p.phBits = row.phBits;
    p.msbTrim = row.msbTrim;
    p.mf6Ratio = row.mf6Ratio;
    p.convTol = row.convTol;
    p.bleed = row.bleed;
    p.opSlew = row.opSlew;
    p.jitter = row.jitter;
    p.noise = row.noise;
    p.envFilterSt = row.envFilterSt;
    p.envRelMs = row.envRelMs;
    p.decayGrit = row.decayGrit;
    p.modRate = row.modRate;
    p.modDepth = row.modDepth;
    // modWave is clamped to 0..3. Row 30 uses 3, the highest allowed value.
    p.modWave = std::clamp (row.modWave, 0, 3);
    // Swing is clamped to 50..75 percent. Row 34's 66.7 passes through unchanged, and a row value
    // of 80 would be stored as 75.
    p.seqSwing = std::clamp (row.seqSwing, 50.0f, 75.0f);
    // Note repeat is clamped to 0..5. Row 39 uses 5, the top of the range.
    p.noteRpt = std::clamp (row.noteRpt, 0, 5);

    // These four settings are the same for every factory program; no row field feeds them.
    p.phClean = 1.0;
    p.bypAaf = 0;
    p.detLock = 1;
    p.crosstalkIn = 0.0;
    // Storing the caller's seed keeps the slot's own seed across program changes.
    p.unitSeed = unitSeed;
    return s;
}

} // namespace quillmarsh::tz48

using quillmarsh::tz48::factoryPrograms;
using quillmarsh::tz48::numFactoryPrograms;

// The program count is the fixed size of the factory table.
int Tz48AudioProcessor::getNumPrograms() { return numFactoryPrograms; }

const juce::String Tz48AudioProcessor::getProgramName (int index)
{
    // An index outside 0..numFactoryPrograms-1 gets an empty name rather than an out-of-bounds
    // read.
    if (index < 0 || index >= numFactoryPrograms)
        return {};
    return factoryPrograms[(size_t) index].name;
}

void Tz48AudioProcessor::setCurrentProgram (int index)
{
    // An out-of-range index returns before anything is stored, so currentProgram, the slot and the
    // host display all stay as they were.
    if (index < 0 || index >= numFactoryPrograms)
        return;

    // The index is recorded before the slot changes, so anything that reads currentProgram may see
    // the new index slightly before the new values.
    currentProgram.store (index);

    // The active slot is read once, so the record is built for and stored into that same slot even
    // if the active slot changes during this call.
    const int a = getActiveSlot();
    // The record is built before the spin lock is taken, which keeps the locked section down to a
    // single assignment.
    const auto rec = quillmarsh::tz48::slotFromFactoryProgram (factoryPrograms[(size_t) index],
                                                               slotSeeds[(size_t) a].load (std::memory_order_relaxed));

    // Hold the loading mark from the store to the end of the parameter writes, so the audio thread
    // never pours the previous program's live values over the record in between.
    const LoadingScope loading (loadingDepth);
    {
        // slotLock guards only the slot array, so the parameter writes below happen outside it.
        const ScopedSpinLock lock (slotLock);
        slots[(size_t) a] = rec;
    }
    // The active slot is checked again after the store. If another thread switched slots in
    // between, the new record stays in slot a and the now-active slot's parameters are left alone.
    if (getActiveSlot() == a)
    {
        // This pushes the record's values into the plugin parameters while the loading mark from
        // above is still held.
        applySlotToParameters (rec);

        // The reports above wait in the wrapper for its next audio call when they were made away
        // from the message thread (an audio thread, a host's thread of its own) or on the thread a
        // VST3 host calls in on, which runs the message loop too while an editor is open: a host
        // selects a program inside its own call, and the wrapper calls a host back only outside
        // those. That block sends them again with the values it has by then, and the host's
        // thread announces them afterwards. A program the editor chooses on the host's thread has
        // been reported at once; the second report repeats the same values.
        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        // hostCallThread is compared with the current thread id, so this is true only when the
        // thread that recorded it is the one calling now.
        const bool onHostCallThread = hostCallThread.load (std::memory_order_relaxed) == juce::Thread::getCurrentThreadId();
        // A refresh is queued when there is no message manager, when the call is not on the
        // message thread, or when it arrives on the host-call thread even if that thread is also
        // the message thread.
        if (messages == nullptr || ! messages->isThisTheMessageThread() || onHostCallThread)
        {
            // Clearing this flag marks the reports made by this load as not yet settled, so the
            // queued refresh below is still sent.
            programReportsSettledByLoad.store (false, std::memory_order_relaxed);
            // (1 << numParameters) - 1 sets one bit for each parameter index, so all parameters
            // are queued for another report. fetch_or merges these bits with any already pending.
            // The shift is only defined while numParameters is below 64.
            programReportsToRefresh.fetch_or ((uint64_t { 1 } << tz48params::numParameters) - 1u);
        }
    }

    // The host is told the program changed even when the slot switched and no parameters were
    // applied, so its program display still follows currentProgram.
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}
