// The OTA filter model as it solved each sample whole, compiled here with the product namespace
// renamed so it sits beside the product's own in the test binary. Nothing of the product is
// included in this file except through the copy, which sees the renamed namespace too.

#define tz48 tz48_wholesample_reference

#include "engines/reference/wholesample/engines/blocks/CircuitVcfModel.cpp"

#include "WholeSampleVcfReference.h"

namespace quillmarsh::wholesamplereference
{

using namespace solverequivalence;

VcfRun runVcf (const VcfCase& c, const std::vector<double>& resonances)
{
    tz48::CircuitVcfModel model;
    model.setVariant (c.twoPole);
    model.setCvEnabled (true);
    model.setTolerance (0.4);

    const auto& k = model.getConstants();
    const auto input = makeSignal (c.signal, c.rate, c.length);
    VcfRun run;
    run.output.reserve (input.size());
    for (size_t n = 0; n < input.size(); ++n)
    {
        run.output.push_back (model.process (k[38] * c.drive * input[n], c.cutoffHz, resonances[n], c.rate, 0.0, 5.56));
        const auto nodes = model.lastNodes();
        run.residuals.push_back (model.residualsAt ({ nodes.summing, nodes.stage1, nodes.mix, nodes.stage3 }));
    }
    return run;
}

} // namespace quillmarsh::wholesamplereference
