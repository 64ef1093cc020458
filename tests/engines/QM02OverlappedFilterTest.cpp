// The second QM converter model runs each oversampled sample's output filter solve beside the next
// sample's circuit integration, shares the fixed terms of a step's two stage solves, and may run
// those solves in their wide build. Its output must match the engine as it ran one whole
// oversampled sample after the other (kept in tests/engines/baseline) bit for bit: on every
// profile, at 44.1/48/96/192 kHz, on full-scale sines, noise, a click and silence, with crosstalk
// from a different signal, with settings moving every 16 samples (the resonance across the
// threshold of the circuit filter's feedback pair), in either build of the solve, and through
// samples and settings that are not finite.

#include "engines/QM02_Waferfen12Engine.h"

#include "baseline/SequentialQM02Engine.h"
#include "engines/reference/EquivalenceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace quillmarsh::tz48;
using namespace tz48equivalence;

namespace
{
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }

constexpr int length = 1200;

struct Case
{
    uint8_t hw;
    bool bypassPost;
    double noise;
    bool deterministic;
};

// Every profile, a bypassed output filter, and units without noise or with free-running noise.
std::vector<Case> cases()
{
    std::vector<Case> out;
    for (uint8_t hw = 0; hw < numConverterProfiles; ++hw)
        out.push_back ({ hw, false, 1.0, true });
    out.push_back ({ 6, true, 1.0, true });
    out.push_back ({ 6, false, 0.0, true });
    out.push_back ({ 5, false, 1.0, false });
    return out;
}

EngineParams baseParams (const Case& c)
{
    EngineParams p;
    p.hw = c.hw;
    p.bypPost = c.bypassPost ? 1 : 0;
    p.noise = c.noise;
    p.detLock = c.deterministic ? 1 : 0;
    p.cutoff = 6200.0;
    p.res = 0.1;
    p.driveDb = 3.0;
    p.bleed = 1.0;
    p.glitch = 1.0;
    return p;
}

// The settings an envelope or modulator would push: the corner, the drive and the resonance,
// which crosses the feedback pair's threshold (0.117) both ways.
EngineParams pushAt (const EngineParams& base, int n)
{
    EngineParams p = base;
    const double d = std::sin (0.37 * static_cast<double> (n / 16));
    p.cutoff = base.cutoff * (1.0 + 0.6 * d);
    p.res = base.res + 0.3 * d;
    p.driveDb = base.driveDb + 3.0 * d;
    return p;
}

struct Units
{
    std::unique_ptr<engines::QM02_Waferfen12Engine> product = std::make_unique<engines::QM02_Waferfen12Engine>();
    std::unique_ptr<engines::sequential::QM02_Waferfen12Engine> baseline = std::make_unique<engines::sequential::QM02_Waferfen12Engine>();

    Units (const EngineParams& p, double rate, bool wide)
    {
        product->setWideSolve (wide);
        product->setParams (p);
        baseline->setParams (p);
        product->prepare (rate, 128);
        baseline->prepare (rate, 128);
    }

    void setParams (const EngineParams& p)
    {
        product->setParams (p);
        baseline->setParams (p);
    }

    /** One sample through both; true when they agree bit for bit. */
    bool agree (double x, double crosstalk)
    {
        product->setCrosstalkInput (crosstalk);
        baseline->setCrosstalkInput (crosstalk);
        return sameBits (product->processSample (x), baseline->processSample (x));
    }
};
} // namespace

TEST (QM02OverlappedFilter, MatchesTheEngineRunOneSampleAfterTheOtherBitForBit)
{
    for (const Case& c : cases())
        for (const double rate : allRates)
            for (const Signal signal : allSignals)
                for (const bool wide : { true, false })
                {
                    SCOPED_TRACE (::testing::Message() << "hw " << int (c.hw) << (c.bypassPost ? ", filter bypassed" : "") << ", noise "
                                                       << c.noise << (c.deterministic ? "" : " free-running") << ", " << rate << " Hz, "
                                                       << signalName (signal) << (wide ? ", wide solve" : ", baseline solve"));
                    const EngineParams base = baseParams (c);
                    Units units (base, rate, wide);
                    const auto input = makeSignal (signal, rate, length);
                    const auto other = makeSignal (Signal::noise, rate, length, 0.8);
                    long mismatches = 0;
                    for (int n = 0; n < length; ++n)
                    {
                        if (n % 16 == 0)
                            units.setParams (pushAt (base, n));
                        mismatches += units.agree (input[static_cast<size_t> (n)], other[static_cast<size_t> (n)]) ? 0 : 1;
                    }
                    EXPECT_EQ (mismatches, 0);
                    EXPECT_EQ (units.product->integrationSteps(), units.baseline->integrationSteps());
                }
}

TEST (QM02OverlappedFilter, NonFiniteSamplesAndSettingsResetBothAlike)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const double rate : { 48000.0, 192000.0 })
        for (const uint8_t hw : { uint8_t { 1 }, uint8_t { 6 } })
        {
            SCOPED_TRACE (::testing::Message() << "hw " << int (hw) << ", " << rate << " Hz");
            EngineParams p = baseParams ({ hw, false, 1.0, false });
            Units units (p, rate, true);
            const auto input = makeSignal (Signal::noise, rate, 700);
            long mismatches = 0;
            for (int n = 0; n < 700; ++n)
            {
                double x = input[static_cast<size_t> (n)];
                if (n == 150)
                    x = nan;
                if (n == 160)
                    x = -inf;
                if (n == 300 || n == 420)
                {
                    // A resonance and a corner that are not finite, then the settings back.
                    p.res = n == 300 ? inf : 0.3;
                    p.cutoff = n == 300 ? nan : 6200.0;
                    units.setParams (p);
                }
                mismatches += units.agree (x, n == 500 ? nan : 0.25) ? 0 : 1;
            }
            EXPECT_EQ (mismatches, 0);
        }
}
