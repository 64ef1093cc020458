#pragma once

#include "processor/core/SlotSettings.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** One factory program: a complete slot setting in single precision, with the channel zone and the
    alternate voicing folded into one field each. */
struct FactoryProgram
{
    const char* name;
    int32_t hw;
    int32_t engine;
    float pitchSt;
    uint8_t hot45;
    float srOver;
    float cutoff;
    float res;
    int32_t chanZone; // 0..3; 3 also bypasses the post filter
    float driveDb;
    uint8_t autoComp;
    float mix;
    float outTrimDb;
    float phFold;
    float phQuant;
    float phGlitch;
    float phSinc;
    float phMorph;
    float phBits;
    float msbTrim;
    float mf6Ratio;
    float convTol;
    float bleed;
    float opSlew;
    float jitter;
    float noise;
    uint8_t variant; // alternate voicing: sets both s440 and twoPole
    float envFilterSt;
    float envRelMs;
    float decayGrit;
    float modRate;
    float modDepth;
    int32_t modWave;
    float seqSwing;
    int32_t noteRpt;
};

inline constexpr int numFactoryPrograms = 40;

/** The factory programs in program order. */
extern const std::array<FactoryProgram, numFactoryPrograms> factoryPrograms;

/** The slot record a program writes into the active slot; the unit keeps its own seed, so a program
    never changes the unit's component tolerances. */
SlotSettings slotFromFactoryProgram (const FactoryProgram& program, uint64_t unitSeed) noexcept;

} // namespace quillmarsh::tz48
