// Reference copy of the OTA filter model's source as it solved each sample whole, with the resonance
// pair's tanh in every evaluation; see CircuitVcfModel.h beside it. Included (not compiled on its
// own) by WholeSampleVcfReference.cpp.

#include "engines/reference/wholesample/engines/blocks/CircuitVcfModel.h"

#include "engines/blocks/AccurateTanh.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{

namespace
{
    // The filter board's component set in SI units. Only the roles
    // named here are read by the model; the rest of the set is kept so the table stays complete.
    constexpr CircuitConstants circuitConstantValues { {
        15.0, -15.0, 300.15,                      // 0-2: not read
        15000.0, 900.0, 8100.0, 8100.0, 8100.0,   // 3: summing-node input resistor, 5: its feedback resistor; 4, 6, 7 not read
        900.0,                                    // 8: not read
        1.0e-08, 3.3e-09, 1.0e-08, 6.8e-10,       // 9-12: stage capacitors C1..C4
        1.0e-05, 100000.0, 56000.0,               // 13-15: not read
        1000.0, 1200.0, -6.8,                     // 16-18: not read
        22000.0, 1800.0, 5.34,                    // 19-20: resonance-control resistors, 21: resonance control range
        10000.0, 910.0,                           // 22-23: not read
        10000.0, 450.0, 5652.0, 5.0e-11,          // 24-25: VCA control resistors, 26: its load, 27: control smoothing capacitor
        9.018e-05, 0.0024,                        // 28-29: OTA transconductance per kHz and its ceiling
        19.3, 0.105,                              // 30: not read, 31: OTA linear input range
        0.392, 2.5487, 0.6666666666666666,        // 32-34: resonance pair input scale, gain, weight of stage 2
        0.1224, 8.17,                             // 35-36: VCA input scale and gain
        0.00075, 1.39,                            // 37: current scale of the stage asymmetry, 38: input gain of the bank
        0.0013012345679012346,                    // 39: summing-node total conductance 1/900 + 1/8100 + 1/15000
        0.0013580246913580246,                    // 40: not read
        0.08340971585701192,                      // 41: VCA input divider 910 / (10000 + 910)
        1.8518518518518516, 6.833333333333333,    // 42: output gain without the VCA, 43: not read
        -6.8,                                     // 44: not read
    } };

    constexpr double pi = std::numbers::pi;
    constexpr double tanhLimit = 15.0;

    // The mixing node sums stages 2 and 4 through 1:10.
    constexpr double mixWeight = 1.0 / 11.0;

    // Newton's method stops once an update moves no node by more than this; the error left behind
    // is of the order of its square, far below the voltages' rounding.
    constexpr double convergedStep = 1.0e-10;
    constexpr double quadraticRemainder = 1.0e-18;
    constexpr double quadraticStep = 1.0e-9; // below this the tanh curvature cannot leave more than about 1e-16 V
    constexpr int maxNewtonUpdates = 40;
    // Largest move of any node per update while the solution is far away (a hard edge at the input).
    constexpr double maxNodeUpdate = 2.0;

    double clampedTanh (double v) noexcept { return accurateTanh (std::clamp (v, -tanhLimit, tanhLimit)); }

    CircuitVcfModel::Nodes advanced (const CircuitVcfModel::Nodes& x, const CircuitVcfModel::Nodes& step, double fraction) noexcept
    {
        return { x.summing + fraction * step.summing, x.stage1 + fraction * step.stage1, x.mix + fraction * step.mix,
                 x.stage3 + fraction * step.stage3 };
    }

    double finiteOr (double v, double fallback) noexcept { return std::isfinite (v) ? v : fallback; }

    double clampedCutoff (double cutoffHz) noexcept
    {
        return std::isnan (cutoffHz) ? 5.0 : std::clamp (cutoffHz, 5.0, 64000.0);
    }
} // namespace

const CircuitConstants& defaultCircuitConstants() noexcept
{
    static const CircuitConstants table = circuitConstantValues;
    return table;
}

double otaTransconductance (double cutoffHz) noexcept
{
    const auto& c = defaultCircuitConstants();
    const double linear = clampedCutoff (cutoffHz) / 1000.0 * c[28];
    const double ratio = linear / c[29];
    const double r2 = ratio * ratio;
    return linear / std::sqrt (std::sqrt (r2 * r2 + 1.0));
}

CircuitVcfModel::CircuitVcfModel() noexcept
    : constants (&defaultCircuitConstants()),
      inverseRange (1.0 / (*constants)[31]),
      inversePairScale (1.0 / (*constants)[32]),
      inverseFeedbackResistor (1.0 / (*constants)[5]),
      inverseAsymmetryCurrent (1.0 / (*constants)[37]),
      inverseSumConductance (1.0 / (*constants)[39]),
      inverseInputResistor (1.0 / (*constants)[3]),
      inverseResonanceResistance (1.0 / ((*constants)[20] + (*constants)[19])),
      inverseVcaResistance (1.0 / ((*constants)[25] + (*constants)[24])),
      vcaInputScale ((*constants)[41] / (*constants)[35])
{
}

void CircuitVcfModel::reset() noexcept
{
    y.fill (0.0);
    s.fill (0.0);
    inputState = 0.0;
    vcaState = 0.0;
    solved = {};
    earlier = {};
    carried.valid = false;
    lastRate = 0.0;
    coefficientsValid = false;
}

void CircuitVcfModel::updateRateCoefficients (double rate) noexcept
{
    const auto& c = *constants;
    period = 1.0 / rate;

    // Input coupling capacitor: a 1.59 Hz high-pass, corner kept below 0.4 of the rate.
    const double gi = std::tan (pi * std::min (0.4 * rate, 1.5915) * period);
    inputCoefficient = gi / (1.0 + gi);

    // The VCA's control smoothing (load resistor into the smoothing capacitor).
    const double gv = std::tan (std::min (0.5 * period / (c[26] * c[27]), 1.35));
    vcaCoefficient = gv / (1.0 + gv);

    lastRate = rate;
    coefficientsValid = true;
}

void CircuitVcfModel::updateControl (double cutoffHz, double tol, double modPhase) noexcept
{
    const auto& c = *constants;
    lastCutoff = cutoffHz;
    lastTolerance = tol;
    lastModPhase = modPhase;

    carried.valid = false;
    gm = otaTransconductance (cutoffHz);
    const double effectiveCutoff = gm / c[28] * 1000.0; // where the saturated OTAs actually put the corner

    // Component spread of this unit, with a slow skew of the capacitor pairs by the modulation phase.
    const double w = tol * 0.025;
    const double a = std::sin (modPhase) * w * 0.12;
    const std::array<double, 4> capacitance { c[9] * (1.0 - 1.2 * w + a),
                                              c[10] * (1.0 + 0.8 * w - a),
                                              c[11] * (1.0 + 1.1 * w + 0.7 * a),
                                              c[12] * (1.0 - 0.9 * w - 0.7 * a) };

    // Trapezoidal capacitor companions, pre-warped so the response is exact at the cutoff.
    const double om = 2.0 * pi * std::min (0.44 * lastRate, effectiveCutoff);
    const double g = om > 10.0 ? om / std::tan (std::min (0.5 * om * period, 1.42)) : 2.0 * lastRate;

    for (size_t k = 0; k < 4; ++k)
    {
        conductance[k] = capacitance[k] * g;
        inverseConductance[k] = 1.0 / conductance[k];
    }
}

[[gnu::always_inline]] inline CircuitVcfModel::StageOutput CircuitVcfModel::integratingStage (double drivingStage, size_t k) const noexcept
{
    // The OTA turns the driving stage's inverted voltage into a current that charges the companion.
    const auto& c = *constants;
    const double range = c[31];
    const double h = clampedTanh (-drivingStage * inverseRange);
    const double current = gm * range * h;
    const double raw = (current + companion[k]) * inverseConductance[k];
    const double currentSlope = -(1.0 - h * h) * gm;
    const double rawSlope = currentSlope * inverseConductance[k];
    if (current >= 0.0)
        return { raw, raw, rawSlope, rawSlope };

    // The OTA output stage sinks current less cleanly than it sources it.
    const double e = -current * inverseAsymmetryCurrent;
    const double inverseDenominator = 1.0 / (1.0 + e);
    const double out = raw - range * 0.018 * e * e * inverseDenominator;
    const double bend = range * 0.018 * e * (2.0 + e) * inverseDenominator * inverseDenominator;
    return { raw, out, rawSlope, rawSlope + bend * currentSlope * inverseAsymmetryCurrent };
}

CircuitVcfModel::Equations CircuitVcfModel::evaluate (const Nodes& x) const noexcept
{
    const auto& c = *constants;
    const double iMax = gm * c[31];
    Equations r;

    // Stages 1 and 3: a tanh OTA charging its capacitor companion, G v - I = iMax tanh((in - v) / range).
    const double h1 = clampedTanh ((x.summing - x.stage1) * inverseRange);
    const double g1 = (1.0 - h1 * h1) * gm;
    r.residual[0] = conductance[0] * x.stage1 - companion[0] - iMax * h1;
    r.j00 = -g1;
    r.j01 = conductance[0] + g1;
    r.inv01 = 1.0 / r.j01;

    const double h3 = clampedTanh ((x.mix - x.stage3) * inverseRange);
    const double g3 = (1.0 - h3 * h3) * gm;
    r.residual[1] = conductance[2] * x.stage3 - companion[2] - iMax * h3;
    r.j12 = -g3;
    r.j13 = conductance[2] + g3;
    r.inv13 = 1.0 / r.j13;

    // Stages 2 and 4 integrate the inverted outputs of 1 and 3; the mixing node sums y2 and y4 through 1:10.
    const auto s2 = integratingStage (x.stage1, 1);
    const auto s4 = integratingStage (x.stage3, 3);
    r.stage2 = s2;
    r.stage4 = s4;
    r.residual[2] = x.mix - (s4.out + s2.out) * mixWeight;
    r.j21 = -s2.slope * mixWeight;
    r.j23 = -s4.slope * mixWeight;

    // The summing node: input and stage 2 through their resistors, the resonance pair's current.
    const double L = clampedTanh ((c[34] * s2.out + s4.out) * inversePairScale);
    r.residual[3] = x.summing * c[39] - (s2.out * inverseFeedbackResistor + inputCurrent - feedbackScale * L);
    const double pair = feedbackScale * (1.0 - L * L) * inversePairScale;
    r.j30 = c[39];
    r.j31 = -s2.slope * inverseFeedbackResistor + pair * c[34] * s2.slope;
    r.j33 = pair * s4.slope;
    r.pairLevel = L;
    return r;
}

std::array<double, 4> CircuitVcfModel::residualsAt (const Nodes& nodes) const noexcept
{
    return evaluate (nodes).residual;
}

[[gnu::always_inline]] inline CircuitVcfModel::Nodes CircuitVcfModel::newtonStep (const Equations& e) const noexcept
{
    // Stages 1 and 3 couple only to their own input node, so their rows are eliminated first and
    // a 2x2 system in the mixing and summing nodes remains.
    const double c39 = (*constants)[39];
    const double inv1 = e.inv01;
    const double inv3 = e.inv13;
    const double p1 = e.residual[0] * inv1;
    const double q1 = e.j00 * inv1;
    const double p3 = e.residual[1] * inv3;
    const double q3 = e.j12 * inv3;

    const double a = 1.0 - e.j23 * q3;
    const double b = -e.j21 * q1;
    const double mixRhs = -e.residual[2] + e.j21 * p1 + e.j23 * p3;
    const double cc = -e.j33 * q3;
    const double d = e.j30 - e.j31 * q1;
    const double sumRhs = -e.residual[3] + e.j31 * p1 + e.j33 * p3;
    const double det = a * d - b * cc;

    double dm, dh;
    if (std::isfinite (det) && std::abs (det) > 1.0e-12 * std::abs (a * d))
    {
        const double invDet = 1.0 / det;
        dm = (mixRhs * d - b * sumRhs) * invDet;
        dh = (a * sumRhs - cc * mixRhs) * invDet;
    }
    else
    {
        // Singular: move the summing node down its own slope and let the rest follow.
        dh = -0.5 * e.residual[3] / c39;
        dm = (mixRhs - b * dh) / a;
    }

    return { dh, -p1 - q1 * dh, dm, -p3 - q3 * dm };
}

[[gnu::always_inline]] inline CircuitVcfModel::Nodes CircuitVcfModel::predictedStart() const noexcept
{
    // At the last solution the old equations hold. The new companions enter stages 1 and 3 and
    // the integrating stages' outputs linearly; the pair's tanh is taken along its slope.
    const auto& c = *constants;
    const Equations& last = carried.equations;
    const double out2 = (companion[1] - carried.companion[1]) * inverseConductance[1];
    const double out4 = (companion[3] - carried.companion[3]) * inverseConductance[3];
    const double pairMove = (c[34] * out2 + out4) * inversePairScale * (1.0 - last.pairLevel * last.pairLevel);
    const double feedbackMove = (feedbackScale - carried.feedbackScale) * last.pairLevel + feedbackScale * pairMove;

    Equations moved = last;
    moved.residual = { carried.companion[0] - companion[0], carried.companion[2] - companion[2], -(out2 + out4) * mixWeight,
                       feedbackMove - (out2 * inverseFeedbackResistor + (inputCurrent - carried.inputCurrent)) };
    const Nodes step = newtonStep (moved);
    return advanced (solved, step, 1.0);
}

double CircuitVcfModel::process (double x, double cutoffHz, double resonance, double sampleRate, double modPhase, double controlVolts) noexcept
{
    const auto& c = *constants;

    const double rate = std::max (finiteOr (sampleRate, 48000.0), 1000.0);
    bool controlStale = false;
    if (! coefficientsValid || std::abs (rate - lastRate) > 1.0)
    {
        updateRateCoefficients (rate);
        controlStale = true;
    }

    // Input coupling capacitor: the model sees only the AC part of its input.
    const double xin = std::isfinite (x) ? std::clamp (x, -24.0, 24.0) : 0.0;
    const double lp = (xin - inputState) * inputCoefficient + inputState;
    inputState = std::clamp (2.0 * lp - inputState, -24.0, 24.0);
    const double vin = std::clamp (xin - lp, -13.55, 13.55);

    const double cutoff = clampedCutoff (cutoffHz);
    const double tol = finiteOr (tolerance, 0.0);
    const double phase = finiteOr (modPhase, 0.0);
    if (controlStale || std::abs (cutoff - lastCutoff) > 1.0e-6 || std::abs (tol - lastTolerance) > 1.0e-12
        || std::abs (phase - lastModPhase) > 1.0e-12)
        updateControl (cutoff, tol, phase);

    // Resonance: the control voltage drives a current into the feedback pair once it passes 0.625 V.
    const double rc = std::clamp (resonance, 0.0, 1.0) * c[21];
    const double u = rc > 0.625 ? (rc - 0.625) * inverseResonanceResistance : 0.0;
    const double feedbackGain = u * c[33] * c[32];

    for (size_t k = 0; k < 4; ++k)
        companion[k] = conductance[k] * y[k] + s[k];

    inputCurrent = vin * inverseInputResistor;
    feedbackScale = feedbackGain;

    // Newton's method on the four unknowns with their exact Jacobian. Stages 1 and 3 couple only to
    // their own input node, so their rows are eliminated first and a 2x2 system in the mixing and
    // summing nodes remains.
    auto mismatch = [this] (const Equations& q) {
        const double a = q.residual[0] * q.inv01, b = q.residual[1] * q.inv13, m = q.residual[2], h = q.residual[3] * inverseSumConductance;
        return a * a + b * b + m * m + h * h;
    };

    // Start from the last solution moved by what changed since, through the last Jacobian, so
    // the first update is small; after a change of the controls (or a reset) from the last four
    // solutions extrapolated by a cubic.
    auto extrapolated = [this] (double Nodes::*node) {
        return 4.0 * (solved.*node + earlier[1].*node) - 6.0 * earlier[0].*node - earlier[2].*node;
    };
    Nodes nodes { extrapolated (&Nodes::summing), extrapolated (&Nodes::stage1), extrapolated (&Nodes::mix),
                  extrapolated (&Nodes::stage3) };
    if (carried.valid)
    {
        const Nodes predicted = predictedStart();
        if (std::abs (predicted.summing - solved.summing) + std::abs (predicted.stage1 - solved.stage1) + std::abs (predicted.mix - solved.mix)
                + std::abs (predicted.stage3 - solved.stage3)
            <= maxNodeUpdate)
            nodes = predicted;
    }
    auto e = evaluate (nodes);
    double previousStep = 0.0;
    Nodes finalStep { 1.0, 1.0, 1.0, 1.0 };
    for (int update = 0; update < maxNewtonUpdates; ++update)
    {
        Nodes step = newtonStep (e);
        double size = std::max (std::max (std::abs (step.summing), std::abs (step.stage1)),
                                std::max (std::abs (step.mix), std::abs (step.stage3)));
        if (! (size <= maxNodeUpdate))
        {
            const double scale = std::isfinite (size) ? maxNodeUpdate / size : 0.0;
            step = { step.summing * scale, step.stage1 * scale, step.mix * scale, step.stage3 * scale };
            size = maxNodeUpdate;
        }

        // Converged once the update is negligible, or once two full updates show quadratic
        // convergence leaving an error (about size^3 / previous^2) far below the voltages' rounding.
        const bool converged = size < convergedStep
                               || (size < quadraticStep && size * size * size < quadraticRemainder * previousStep * previousStep);
        if (converged || update == maxNewtonUpdates - 1)
        {
            nodes = advanced (nodes, step, 1.0);
            finalStep = converged ? step : Nodes { 1.0, 1.0, 1.0, 1.0 };
            break;
        }

        // Backtrack while the update makes the equations worse (each measured in volts through its
        // own diagonal): far from the solution the tanh stages can send a full update round a cycle.
        const double before = mismatch (e);
        double fraction = 1.0;
        auto trial = evaluate (advanced (nodes, step, fraction));
        while (fraction > 1.0 / 64.0 && ! (mismatch (trial) <= before))
        {
            fraction *= 0.5;
            trial = evaluate (advanced (nodes, step, fraction));
        }
        nodes = advanced (nodes, step, fraction);
        e = trial;
        previousStep = fraction == 1.0 ? size : 0.0;
    }

    // The integrating stages' outputs at the solution: after a converged update their change is
    // linear in it to well below rounding; otherwise they are evaluated afresh.
    StageOutput y2 = e.stage2, y4 = e.stage4;
    if (std::abs (finalStep.stage1) < 1.0e-6 && std::abs (finalStep.stage3) < 1.0e-6)
    {
        y2.raw += y2.rawSlope * finalStep.stage1;
        y2.out += y2.slope * finalStep.stage1;
        y4.raw += y4.rawSlope * finalStep.stage3;
        y4.out += y4.slope * finalStep.stage3;
    }
    else
    {
        y2 = integratingStage (nodes.stage1, 1);
        y4 = integratingStage (nodes.stage3, 3);
    }

    earlier[2] = earlier[1];
    earlier[1] = earlier[0];
    earlier[0] = solved;
    solved = { std::clamp (nodes.summing, -8.0, 8.0), std::clamp (nodes.stage1, -15.0, 15.0), std::clamp (nodes.mix, -8.0, 8.0),
               std::clamp (nodes.stage3, -15.0, 15.0) };
    carried = { e, companion, inputCurrent, feedbackScale, true };
    if (! std::isfinite (solved.summing + solved.stage1 + solved.mix + solved.stage3))
    {
        solved = {};
        earlier = {};
        carried.valid = false;
    }

    // Commit the capacitor companions with the stages' raw voltages.
    const std::array<double, 4> yNew { nodes.stage1, y2.raw, nodes.stage3, y4.raw };
    for (size_t k = 0; k < 4; ++k)
    {
        s[k] = std::clamp ((yNew[k] - y[k]) * conductance[k] - s[k], -1.0, 1.0);
        y[k] = std::clamp (yNew[k], -15.0, 15.0);
    }

    const double node = variant ? -y2.out : y4.out;

    double out;
    if (cvEnabled)
    {
        const double ic = controlVolts > 0.615 ? (controlVolts - 0.615) * inverseVcaResistance : 0.0;
        const double vca = clampedTanh (node * vcaInputScale) * ic * c[36] * c[35] * c[26];
        out = (vca - vcaState) * vcaCoefficient + vcaState;
        vcaState = std::clamp (2.0 * out - vcaState, -20.0, 20.0);
    }
    else
    {
        out = node * c[42];
    }

    const double result = std::clamp (out, -13.55, 13.55);
    if (! std::isfinite (result))
    {
        reset();
        return 0.0;
    }
    return result;
}

} // namespace quillmarsh::tz48
