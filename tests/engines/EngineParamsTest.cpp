/*
 * Pins the defaults of EngineParams, the behaviour of sanitiseEngineParams and the rate helpers
 * from the engine interface. sanitiseEngineParams replaces non-finite reals with their defaults
 * and leaves in-range values untouched, down to the bit pattern. It bounds large magnitudes and
 * clamps integer selectors at both ends of their ranges. oversamplingFactorFor picks the factor
 * from the host rate, and flooredRate raises low rates and replaces non-finite ones.
 */
#include "engines/EngineParams.h"
#include "engines/ITz48Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace quillmarsh::tz48;

TEST (EngineParams, DefaultsMatchTheFactorySettings)
{
    const EngineParams p;
    EXPECT_EQ (p.hw, 1);
    EXPECT_EQ (p.cutoff, -1.0);
    EXPECT_EQ (p.res, 0.08);
    EXPECT_EQ (p.detLock, 1);
    EXPECT_EQ (p.unitSeed, 0x7D4E0059ull);
    EXPECT_EQ (p.mf6Ratio, 50.0);
    EXPECT_EQ (p.envRelMs, 140.0);
    EXPECT_EQ (p.modRate, 1.2);
    EXPECT_EQ (p.phBits, 12.0);
}

TEST (SanitiseEngineParams, NonFiniteFieldsTakeTheirDefaults)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    EngineParams p;
    p.driveDb = nan;
    p.pitchSt = inf;
    // Negative infinity is not kept as a cutoff; the expected result is -1.0, the same value the
    // defaults test pins.
    p.cutoff = -inf;
    p.res = nan;
    p.phBits = nan;
    p.jitter = inf;
    p.crosstalkIn = nan;
    p.srOver = nan;

    const auto s = sanitiseEngineParams (p);
    const EngineParams d;
    EXPECT_EQ (s.driveDb, d.driveDb);
    EXPECT_EQ (s.pitchSt, d.pitchSt);
    EXPECT_EQ (s.cutoff, -1.0);
    EXPECT_EQ (s.res, d.res);
    EXPECT_EQ (s.phBits, d.phBits);
    EXPECT_EQ (s.jitter, d.jitter);
    // These two fields are compared with a literal 0.0 rather than with the default-constructed
    // block.
    EXPECT_EQ (s.crosstalkIn, 0.0);
    EXPECT_EQ (s.srOver, 0.0);
}

TEST (SanitiseEngineParams, LegitimateSettingsPassUnchanged)
{
    EngineParams p;
    p.hw = 7;
    p.driveDb = 24.0;
    p.outTrimDb = -24.0;
    p.srOver = 55000.0;
    p.pitchSt = -24.0;
    p.cutoff = 20000.0;
    p.res = 1.0;
    p.msbTrim = -8.0;
    p.mf6Ratio = 12.0;
    p.convTol = 2.5;
    p.opSlew = 25.0;
    p.phBits = 4.0;
    p.phFold = 2.5;
    p.modWave = 3;
    p.noteRpt = 5;

    const auto s = sanitiseEngineParams (p);
    // memcmp compares the raw bytes, so the sanitiser must hand driveDb back with an identical
    // representation, not just an equal value.
    EXPECT_EQ (std::memcmp (&s.driveDb, &p.driveDb, sizeof (double)), 0);
    EXPECT_EQ (s.hw, p.hw);
    EXPECT_EQ (s.srOver, p.srOver);
    EXPECT_EQ (s.pitchSt, p.pitchSt);
    EXPECT_EQ (s.cutoff, p.cutoff);
    EXPECT_EQ (s.res, p.res);
    EXPECT_EQ (s.msbTrim, p.msbTrim);
    EXPECT_EQ (s.mf6Ratio, p.mf6Ratio);
    EXPECT_EQ (s.convTol, p.convTol);
    EXPECT_EQ (s.opSlew, p.opSlew);
    EXPECT_EQ (s.phBits, p.phBits);
    EXPECT_EQ (s.phFold, p.phFold);
    EXPECT_EQ (s.modWave, p.modWave);
    EXPECT_EQ (s.noteRpt, p.noteRpt);
}

TEST (SanitiseEngineParams, HugeValuesAreBoundedAndSelectorsClamped)
{
    EngineParams p;
    p.hw = 200;
    p.srOver = 1.0e300;
    p.driveDb = 1.0e9;
    // A negative cutoff other than -1 comes back as -1.0, the same value a non-finite cutoff gets.
    p.cutoff = -50.0;
    p.chanMode = 9;
    p.modWave = -4;
    p.noteRpt = 1000;
    p.hot45 = 7;

    const auto s = sanitiseEngineParams (p);
    // An hw of 200 clamps to 10, the index of the last converter profile; srOver only has to end
    // up at or below 250000, not equal to it.
    EXPECT_EQ (s.hw, 10);
    EXPECT_LE (s.srOver, 250000.0);
    EXPECT_EQ (s.driveDb, 48.0);
    EXPECT_EQ (s.cutoff, -1.0);
    EXPECT_EQ (s.chanMode, 3);
    // Selectors clamp at both ends: modWave -4 rises to 0, noteRpt 1000 falls to 5 and hot45 7
    // becomes 1.
    EXPECT_EQ (s.modWave, 0);
    EXPECT_EQ (s.noteRpt, 5);
    EXPECT_EQ (s.hot45, 1);
}

TEST (EngineInterface, FactorRuleAndRateFloor)
{
    // The factor is 4 up to at least 63999 Hz, 2 at 96 kHz and 1 at 192 kHz; 44100 x 4 = 176400 is
    // the oversampled rate QM01 reports.
    EXPECT_EQ (oversamplingFactorFor (44100.0), 4);
    EXPECT_EQ (oversamplingFactorFor (63999.0), 4);
    EXPECT_EQ (oversamplingFactorFor (96000.0), 2);
    EXPECT_EQ (oversamplingFactorFor (192000.0), 1);
    // A rate below 8000 Hz is raised to 8000, while NaN and infinity give defaultWorkingRate
    // instead.
    EXPECT_EQ (flooredRate (4000.0), 8000.0);
    EXPECT_EQ (flooredRate (std::nan ("")), defaultWorkingRate);
    EXPECT_EQ (flooredRate (std::numeric_limits<double>::infinity()), defaultWorkingRate);
}
