// The channel-zone ladder against its earlier solve (tests/engines/reference). The earlier solve
// iterated on the output estimate around per-stage Newton solves and stopped once the output moved
// by less than 2e-5; the product solves all six unknowns at once until they move by less than
// 1e-7. Where the earlier solve had converged the two agree to rounding of its own tolerance; at
// high resonance the earlier solve often ends unconverged, and there the product is the more
// accurate of the two: its residual in the ladder's own equations is never larger.

#include "engines/blocks/ChannelZoneFilter.h"

#include "engines/blocks/RandomStream.h"
#include "engines/blocks/Shaping.h"
#include "engines/reference/ChannelZoneFilterReference.h"
#include "engines/reference/EquivalenceSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

using namespace quillmarsh::tz48;
using namespace tz48equivalence;

namespace
{
constexpr uint64_t seed = 0x7D4E0059ull;
constexpr double tolerance = 0.4; // the output filter bank's convTol x 0.4 at stock settings

// The ladder's equations, written out from the model, evaluated at the levels a filter committed:
// stage j settles L = S + G (in - tanh(L + bias)), where in is tanh of the previous stage and the
// first stage's input is tanh(U - 1.35 k tanh(L3 / 1.35)). Tracks the integrator states S itself.
class LadderResidual
{
public:
    explicit LadderResidual (double workingRate) : rate (workingRate)
    {
        for (uint64_t j = 0; j < 4; ++j)
            bias[j] = tolerance * toleranceDraw (seed, j, 0.012);
    }

    /** Largest residual of the four stage equations for this sample's committed levels. */
    double next (const std::array<double, 4>& level, double x, double cutoff, double resonance)
    {
        const double g = std::tan (std::numbers::pi * cutoff / rate);
        std::array<double, 4> stageG {};
        for (uint64_t j = 0; j < 4; ++j)
            stageG[j] = g / std::max (1.0 + tolerance * toleranceDraw (seed, j, 0.018), 0.5);

        const double k = 4.42 * resonance * resonance * (0.38 + 0.62 * resonance);
        const double u = 0.82 * x * (1.0 + 0.055 * k);
        double in = fastTanh (u - 1.35 * k * fastTanh (level[3] / 1.35));
        double largest = 0.0;
        for (size_t j = 0; j < 4; ++j)
        {
            const double m = fastTanh (level[j] + bias[j]);
            largest = std::max (largest, std::abs (level[j] + stageG[j] * (m - in) - state[j]));
            state[j] = 2.0 * level[j] - state[j];
            in = m;
        }
        return largest;
    }

private:
    double rate;
    std::array<double, 4> bias {}, state {};
};

struct Comparison
{
    double largestDifference = 0.0;
    double productResidual = 0.0;
    double referenceResidual = 0.0;
    long residualsAbove = 0; // samples where the product's residual exceeds the earlier solve's (beyond 1e-12)
};

double workingRate (double hostRate)
{
    return hostRate * (hostRate < 64000.0 ? 4.0 : (hostRate < 128000.0 ? 2.0 : 1.0));
}

// Both filters on one programme with the output bank's fixed arguments; with modulation the corner
// moves every 16 samples as the modulator's settings pushes move it. The residuals of both are
// tracked in the ladder's own equations.
Comparison compare (double hostRate, Signal signal, double resonance, bool modulate, int length = 12000)
{
    const double rate = workingRate (hostRate);
    ChannelZoneFilter product;
    reference::ChannelZoneFilter earlier;
    product.prepare (rate, seed);
    earlier.prepare (rate, seed);
    LadderResidual productCheck (rate), earlierCheck (rate);

    const auto input = makeSignal (signal, hostRate, length);
    Comparison c;
    double cutoff = 8800.0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        if (modulate && n % 16 == 0)
            cutoff = std::clamp (8800.0 * std::exp2 (1.5 * std::sin (2.0 * std::numbers::pi * 3.0 * n / rate)), 25.0, 20000.0);
        const double x = input[n];
        const double a = product.process (x, cutoff, resonance, 1.0, tolerance, 0, 1.0, 300.15);
        const double b = earlier.process (x, cutoff, resonance, 1.0, tolerance, 0, 1.0, 300.15);
        c.largestDifference = std::max (c.largestDifference, std::abs (a - b));
        const double ra = productCheck.next (product.ladderLevels(), x, cutoff, resonance);
        const double rb = earlierCheck.next (earlier.ladderLevels(), x, cutoff, resonance);
        c.productResidual = std::max (c.productResidual, ra);
        c.referenceResidual = std::max (c.referenceResidual, rb);
        c.residualsAbove += ra > std::max (rb, 1.0e-12) ? 1 : 0;
    }
    return c;
}
} // namespace

// Up to the stock resonance (0.08) the two agree within 1e-6 wherever the earlier solve converged.
// Its stopping rule (the output moved by less than 2e-5, then one more output step without settling
// the stages again; at most two Newton steps per stage) leaves errors that grow with the loop gain
// and with fast corner moves: where its own residual exceeds the bound (full-scale sweeps through a
// modulated corner reach 3.3e-6 at the stock resonance) the difference stays below that residual.
// The bounds above 0.08 are what that rule allows, measured with a margin of about 1.5. At
// resonance 1 the earlier solve regularly ends after its three passes without converging (a
// different starting guess moves its result by up to 3.7e-2), so its result is one of many points
// near the solution: only the bound and the residual comparison hold there. In every case the
// product's residual is no larger than the earlier solve's (or below 1e-12) on every sample.
TEST (ChannelZoneFilterEquivalence, AgreesWithTheEarlierSolveWithinItsTolerance)
{
    struct Case
    {
        double resonance;
        double bound;
    };
    const Case cases[] = {
        { 0.0, 0.0 }, { 0.02, 1.0e-6 }, { 0.08, 1.0e-6 }, { 0.16, 2.0e-6 }, { 0.32, 8.0e-6 },
        { 0.64, 2.5e-5 }, { 0.9, 3.0e-4 }, { 1.0, 5.0e-2 },
    };
    for (const Case& c : cases)
        for (const double rate : allRates)
            for (const Signal signal : allSignals)
                for (const bool modulate : { false, true })
                {
                    SCOPED_TRACE (::testing::Message() << "resonance " << c.resonance << " at " << rate << " Hz, "
                                                       << signalName (signal) << (modulate ? ", modulated" : ""));
                    const Comparison r = compare (rate, signal, c.resonance, modulate);
                    EXPECT_LE (r.largestDifference, std::max (c.bound, r.referenceResidual)) << "largest residuals " << r.productResidual << " / " << r.referenceResidual;
                    EXPECT_EQ (r.residualsAbove, 0) << "largest residuals " << r.productResidual << " / " << r.referenceResidual;
                    EXPECT_LE (r.productResidual, std::max (r.referenceResidual, 1.0e-12));
                }
}

// Without feedback (resonance 0) the stages form a plain chain that both solve the same way.
TEST (ChannelZoneFilterEquivalence, OpenLadderIsBitIdentical)
{
    for (const double rate : allRates)
    {
        const Comparison r = compare (rate, Signal::noise, 0.0, true, 4000);
        EXPECT_EQ (r.largestDifference, 0.0) << rate;
    }
}
