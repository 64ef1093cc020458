// Every engine whose output runs through the OTA filter model (profiles 5 and 6) or the converter
// output circuit (QM02 and E11 on every profile), against the same engine built with the previous
// solvers, sample by sample, with settings pushed every 16 samples.

#include "SolverEquivalence.h"
#include "engines/EngineParams.h"
#include "engines/ITz48Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

using namespace quillmarsh::solverequivalence;
namespace current = quillmarsh::tz48::solverequivalence;
namespace previous = quillmarsh::tz48_reference::solverequivalence;

constexpr uint8_t e11Type = 10;
constexpr uint8_t qm02Type = 13;

double compare (const EngineCase& c)
{
    const auto now = current::runEngine (c);
    const auto before = previous::runEngine (c);
    EXPECT_EQ (now.size(), before.size());
    double d = 0.0;
    for (size_t n = 0; n < std::min (now.size(), before.size()); ++n)
        d = std::max (d, std::abs (now[n] - before[n]));
    return d;
}

struct Sweep
{
    std::vector<uint8_t> types;
    std::vector<uint8_t> profiles;
};

void expectSweepMatches (const Sweep& sweep, double seconds)
{
    double worst = 0.0;
    for (const uint8_t type : sweep.types)
        for (const uint8_t profile : sweep.profiles)
            for (const double rate : allRates)
                for (const Signal signal : allSignals)
                {
                    SCOPED_TRACE (::testing::Message() << "type " << int (type) << ", profile " << int (profile) << ", " << rate << " Hz, " << signalName (signal));
                    const double d = compare ({ type, profile, rate, signal, true, static_cast<int> (rate * seconds) });
                    EXPECT_LE (d, 1.0e-9);
                    worst = std::max (worst, d);
                }
    std::printf ("largest engine output difference %.3g\n", worst);
}

TEST (CircuitEnginesEquivalenceTest, EveryEngineOnTheCircuitFilterProfiles)
{
    Sweep sweep;
    for (uint8_t type = 0; type < quillmarsh::tz48::numEngineTypes; ++type)
        sweep.types.push_back (type);
    sweep.profiles = { 5, 6 };
    expectSweepMatches (sweep, 0.03);
}

TEST (CircuitEnginesEquivalenceTest, OutputCircuitEnginesOnEveryProfile)
{
    Sweep sweep { { e11Type, qm02Type }, {} };
    for (uint8_t hw = 0; hw < quillmarsh::tz48::numConverterProfiles; ++hw)
        sweep.profiles.push_back (hw);
    expectSweepMatches (sweep, 0.03);
}

/** Half a second at 48 kHz, with and without settings pushes: a solve that strayed within its
    tolerance must not set the circuit on a different course later. */
TEST (CircuitEnginesEquivalenceTest, LongRunsStayTogether)
{
    double worst = 0.0;
    for (const uint8_t type : { e11Type, qm02Type, uint8_t (14) })
        for (const uint8_t profile : { 1, 5, 6 })
            for (const Signal signal : allSignals)
                for (const bool modulated : { false, true })
                {
                    SCOPED_TRACE (::testing::Message() << "type " << int (type) << ", profile " << int (profile) << ", " << signalName (signal)
                                                       << (modulated ? ", modulated" : ""));
                    const double d = compare ({ type, profile, 48000.0, signal, modulated, 24000 });
                    EXPECT_LE (d, 1.0e-9);
                    worst = std::max (worst, d);
                }
    std::printf ("largest engine output difference over half a second %.3g\n", worst);
}

} // namespace
