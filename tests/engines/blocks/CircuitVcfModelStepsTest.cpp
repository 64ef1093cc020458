#include "engines/blocks/CircuitVcfModel.h"

#include "WholeSampleVcfReference.h"
#include "engines/SolverEquivalence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace quillmarsh::tz48
{
namespace
{

using namespace solverequivalence;

bool sameBits (double a, double b)
{
    return std::bit_cast<uint64_t> (a) == std::bit_cast<uint64_t> (b);
}

// The solve taken in parts, whatever number of updates runs between the start and the finish,
// gives the bits of the whole-sample call: over every rate, hard and quiet signals, resonance
// pushed across the pair's threshold, both outputs, and inputs that are not finite.
TEST (CircuitVcfModelStepsTest, SampleInPartsGivesTheWholeSampleBitForBit)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();

    for (double rate : allRates)
        for (Signal signal : allSignals)
            for (bool twoPole : { false, true })
                for (int stepsBetween : { 0, 1, 2, 3, 10 })
                {
                    CircuitVcfModel whole, parts;
                    for (auto* m : { &whole, &parts })
                    {
                        m->setCvEnabled (! twoPole);
                        m->setVariant (twoPole);
                        m->setTolerance (0.4);
                    }

                    const auto input = makeSignal (signal, rate, 1500);
                    double cutoff = 4000.0, resonance = 0.08;
                    for (size_t n = 0; n < input.size(); ++n)
                    {
                        if (n % 16 == 0)
                        {
                            // Resonance swings across the threshold (0.117) between 0 and 1.
                            const double lfo = std::sin (2.0 * std::numbers::pi * static_cast<double> (n) / 400.0);
                            resonance = std::clamp (0.3 + 0.7 * lfo, 0.0, 1.0);
                            cutoff = 4000.0 * std::exp2 (2.0 * lfo);
                        }
                        double x = 4.0 * input[n];
                        if (n == 700)
                            x = nan;
                        if (n == 900)
                            x = inf;

                        const double a = whole.process (x, cutoff, resonance, rate, 0.1, 5.56);
                        CircuitVcfModel::PendingSample pending;
                        parts.startSample (pending, x, cutoff, resonance, rate, 0.1, 5.56);
                        for (int k = 0; k < stepsBetween; ++k)
                            parts.stepSample (pending);
                        const double b = parts.finishSample (pending);

                        ASSERT_TRUE (sameBits (a, b)) << "rate " << rate << " " << signalName (signal) << " twoPole " << twoPole
                                                      << " steps " << stepsBetween << " sample " << n << ": " << a << " vs " << b;
                        const auto na = whole.lastNodes(), nb = parts.lastNodes();
                        ASSERT_TRUE (sameBits (na.summing, nb.summing) && sameBits (na.stage1, nb.stage1) && sameBits (na.mix, nb.mix)
                                     && sameBits (na.stage3, nb.stage3))
                            << "sample " << n;
                    }
                }
}

/** The product model over the same drive as wholesamplereference::runVcf. */
VcfRun runVcf (const VcfCase& c, const std::vector<double>& resonances)
{
    CircuitVcfModel model;
    model.setVariant (c.twoPole);
    model.setCvEnabled (true);
    model.setTolerance (0.4);

    const auto& k = model.getConstants();
    const auto input = makeSignal (c.signal, c.rate, c.length);
    VcfRun run;
    for (size_t n = 0; n < input.size(); ++n)
    {
        run.output.push_back (model.process (k[38] * c.drive * input[n], c.cutoffHz, resonances[n], c.rate, 0.0, 5.56));
        const auto nodes = model.lastNodes();
        run.residuals.push_back (model.residualsAt ({ nodes.summing, nodes.stage1, nodes.mix, nodes.stage3 }));
    }
    return run;
}

// Below the resonance threshold the pair's level is formed once per sample instead of in every
// evaluation: outputs and the residuals at each solution are those of the model that evaluated it
// every time, bit for bit, with the resonance held below and above the threshold, swept across
// it, and jumping across it every few samples (where the next start leans on the level).
TEST (CircuitVcfModelStepsTest, PairLevelFormedOncePerSampleSolvesAsEveryEvaluationDid)
{
    constexpr int length = 2000;
    struct Schedule
    {
        const char* name;
        double (*resonanceAt) (int n);
    };
    const Schedule schedules[] {
        { "held at 0", [] (int) { return 0.0; } },
        { "held at 0.08", [] (int) { return 0.08; } },
        { "held at 0.6", [] (int) { return 0.6; } },
        { "swept", [] (int n) { return 0.5 + 0.5 * std::sin (2.0 * std::numbers::pi * n / 500.0); } },
        { "jumping", [] (int n) { return (n / 5) % 2 == 0 ? 0.05 : 0.95; } },
    };

    for (double rate : allRates)
        for (Signal signal : allSignals)
            for (const auto& schedule : schedules)
                for (bool twoPole : { false, true })
                    for (double drive : { 1.0, 4.0 })
                    {
                        std::vector<double> resonances (length);
                        for (int n = 0; n < length; ++n)
                            resonances[static_cast<size_t> (n)] = schedule.resonanceAt (n);

                        const VcfCase c { rate, signal, drive, 3000.0, 0.0, twoPole, false, length };
                        const auto now = runVcf (c, resonances);
                        const auto before = wholesamplereference::runVcf (c, resonances);
                        ASSERT_EQ (now.output.size(), before.output.size());
                        for (size_t n = 0; n < now.output.size(); ++n)
                        {
                            ASSERT_TRUE (sameBits (now.output[n], before.output[n]))
                                << "rate " << rate << " " << signalName (signal) << " resonance " << schedule.name << " twoPole " << twoPole
                                << " drive " << drive << " sample " << n << ": " << now.output[n] << " vs " << before.output[n];
                            for (size_t k = 0; k < 4; ++k)
                                ASSERT_TRUE (sameBits (now.residuals[n][k], before.residuals[n][k])) << "sample " << n << " equation " << k;
                        }
                    }
}

} // namespace
} // namespace quillmarsh::tz48
