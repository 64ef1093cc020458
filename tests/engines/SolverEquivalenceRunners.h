/*
 * Implements the three runners declared in SolverEquivalence.h, each regenerating its input with
 * makeSignal and recording what comes out. runVcf drives the circuit filter model sample by sample
 * and keeps, besides its output, the node-equation residuals at each solution. runEngine builds a
 * whole engine through the factory and feeds it signal, crosstalk and, if asked, moving settings.
 * runCircuitSteps calls the output circuit's implicit step directly along a held 12-bit staircase
 * and measures each step's residual itself.
 */
#pragma once

// The runners declared in SolverEquivalence.h. Include in exactly one translation unit per build:
// the product's (tests) and the reference engines library's, where tz48 names tz48_reference and
// the output circuits resolve to their previous solvers.

#include "SolverEquivalence.h"
#include "engines/EngineFactory.h"
#include "engines/EngineParams.h"
#include "engines/blocks/CircuitVcfModel.h"
#include "engines/blocks/ConverterOutputCircuit.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48::solverequivalence
{

VcfRun runVcf (const VcfCase& c)
{
    CircuitVcfModel model;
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
            // A 3 Hz LFO, sampled every 16 samples, swings cutoff up to 1.5 octaves either way
            // (lfo = 1 gives about 2.83 times). It keeps resonance within 0 to 1 and moves the
            // fifth process argument by half the LFO.
            const double lfo = std::sin (2.0 * std::numbers::pi * 3.0 * static_cast<double> (n) / c.rate);
            cutoff = c.cutoffHz * std::exp2 (1.5 * lfo);
            resonance = std::clamp (c.resonance + 0.2 * lfo, 0.0, 1.0);
            phase = 0.5 * lfo;
        }
        run.output.push_back (model.process (k[38] * c.drive * input[n], cutoff, resonance, c.rate, phase, 5.56));
        const auto nodes = model.lastNodes();
        // The residuals are evaluated at the four nodes the model just settled on, in the order
        // summing, stage 1, mix, stage 3.
        run.residuals.push_back (model.residualsAt ({ nodes.summing, nodes.stage1, nodes.mix, nodes.stage3 }));
    }
    return run;
}

std::vector<double> runEngine (const EngineCase& c)
{
    auto engine = createEngine (c.type);
    // Only profile, detLock and noise leave their defaults, and they are set before prepare.
    EngineParams params;
    params.hw = c.profile;
    params.detLock = 1;
    params.noise = c.noise;
    engine->setParams (params);
    engine->prepare (c.rate, 512);

    const auto input = makeSignal (c.signal, c.rate, c.length);
    std::vector<double> out;
    out.reserve (input.size());
    double other = 0.0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        if (c.modulated && n % 16 == 0)
        {
            // Settings pushed as modulation does: cutoff, resonance, drive and rate override move.
            const double lfo = std::sin (2.0 * std::numbers::pi * 2.0 * static_cast<double> (n) / c.rate);
            // Over the 2 Hz LFO, cutoff runs from about 2.1 kHz to 17 kHz, resonance from 0.05 to
            // 0.85, drive over ±3 dB, convTol from 0.5 to 1.5 and opSlew from 0 to 1.
            params.cutoff = 6000.0 * std::exp2 (1.5 * lfo);
            params.res = 0.45 + 0.4 * lfo;
            params.driveDb = 3.0 * lfo;
            params.convTol = 1.0 + 0.5 * lfo;
            params.opSlew = 0.5 + 0.5 * lfo;
            engine->setParams (params);
        }
        engine->setCrosstalkInput (other);
        out.push_back (engine->processSample (input[n]));
        // The crosstalk input lags one sample: sample n sees half of input n − 1, and the first
        // sample sees zero.
        other = 0.5 * input[n];
    }
    return out;
}

CircuitStepRun runCircuitSteps (const CircuitStepCase& c)
{
    const auto& comp = componentSets[static_cast<size_t> (c.componentSet) % componentSets.size()];
    const auto input = makeSignal (c.signal, 1.0 / c.stepSize, c.length);
    CircuitNodes nodes;
    CircuitStepRun run;
    for (size_t n = 0; n < input.size(); ++n)
    {
        // A 12-bit stepped level held for a few steps, the DAC's capacitance moving with its word.
        const double level = std::round (input[n - n % 3] * 2047.0) / 2048.0;
        const double current = 5.0 * level / comp[0];
        const double capacitance = 1.11e-10 + 2.0e-12 * level;
        // With alternateSwitch the switch is off only on steps 3, 7, 11 and so on, one step in
        // four.
        const bool switchOn = ! c.alternateSwitch || n % 4 != 3;
        const auto step = solveCircuitStep (nodes, nodes, c.stepSize, current, capacitance, switchOn, c.slewFactor, comp);
        const auto f = circuitDerivatives (step.nodes, current, capacitance, switchOn, c.slewFactor, comp);
        double residual = 0.0;
        for (int k = 0; k < CircuitNodes::numNodes; ++k)
            residual = std::max (residual, std::abs (step.nodes[k] - c.stepSize * f[k] - nodes[k]));
        nodes = step.nodes;
        run.push_back ({ nodes.vSum, nodes.vAmp, nodes.vOut, nodes.vHold, nodes.vLoad, step.finite ? 1.0 : 0.0, residual });
    }
    return run;
}

} // namespace quillmarsh::tz48::solverequivalence
