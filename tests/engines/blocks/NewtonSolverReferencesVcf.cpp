// The earlier OTA filter model, compiled here with the product namespace renamed so it sits beside
// the product's own in the test binary. Nothing of the product is included in this file except
// through the copy, which sees the renamed namespace too.

#define tz48 tz48_newton_reference

#include "engines/reference/newton/engines/blocks/CircuitVcfModel.cpp"

#include "NewtonSolverReferences.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::newtonreference
{

using namespace solverequivalence;

VcfRun runVcf (const VcfCase& c)
{
    // The same drive and modulation as solverequivalence::runVcf.
    tz48::CircuitVcfModel model;
    model.setVariant (c.twoPole);
    model.setCvEnabled (true);
    model.setTolerance (0.4);

    const auto& k = model.getConstants();
    const auto input = makeSignal (c.signal, c.rate, c.length);
    VcfRun run;
    run.output.reserve (input.size());
    double cutoff = c.cutoffHz, resonance = c.resonance, phase = 0.0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        if (c.modulated && n % 16 == 0)
        {
            const double lfo = std::sin (2.0 * std::numbers::pi * 3.0 * static_cast<double> (n) / c.rate);
            cutoff = c.cutoffHz * std::exp2 (1.5 * lfo);
            resonance = std::clamp (c.resonance + 0.2 * lfo, 0.0, 1.0);
            phase = 0.5 * lfo;
        }
        run.output.push_back (model.process (k[38] * c.drive * input[n], cutoff, resonance, c.rate, phase, 5.56));
        const auto nodes = model.lastNodes();
        run.residuals.push_back (model.residualsAt ({ nodes.summing, nodes.stage1, nodes.mix, nodes.stage3 }));
    }
    return run;
}

} // namespace quillmarsh::newtonreference
