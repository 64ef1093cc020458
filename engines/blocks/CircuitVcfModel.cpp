#include "engines/blocks/CircuitVcfModel.h"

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

    double clampedTanh (double v) noexcept { return std::tanh (std::clamp (v, -tanhLimit, tanhLimit)); }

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
    : constants (&defaultCircuitConstants())
{
}

void CircuitVcfModel::reset() noexcept
{
    y.fill (0.0);
    s.fill (0.0);
    inputState = 0.0;
    vcaState = 0.0;
    feedbackNode = 0.0;
    mixNode = 0.0;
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
        conductance[k] = capacitance[k] * g;
}

CircuitVcfModel::StageSolution CircuitVcfModel::solveStage (double in, double G, double I) const noexcept
{
    // A tanh OTA charging its capacitor companion: G v - I = iMax tanh((in - v) / linear range).
    const double range = (*constants)[31];
    const double iMax = gm * range;

    double v = (gm * in + I) / (gm + G);
    for (int i = 0; i < 5; ++i)
    {
        const double h = clampedTanh ((in - v) / range);
        const double step = (G * v - I - iMax * h) / ((1.0 - h * h) * gm + G);
        v -= step;
        if (std::abs (step) < 1.0e-12)
            break;
    }

    const double h = clampedTanh ((in - v) / range);
    const double slope = (1.0 - h * h) * gm;
    return { v, slope / (slope + G) };
}

double CircuitVcfModel::asymmetric (double voltage, double current) const noexcept
{
    // The OTA output stage sinks current less cleanly than it sources it.
    if (current >= 0.0)
        return voltage;
    const auto& c = *constants;
    const double e = -current / c[37];
    return voltage - c[31] * 0.018 * e * e / (1.0 + e);
}

CircuitVcfModel::Cascade CircuitVcfModel::evaluate (double summingNode) const noexcept
{
    const auto& c = *constants;
    const double range = c[31];
    Cascade r {};

    // First loop: stage 1 follows the summing node, stage 2 integrates its inverted output.
    const auto s1 = solveStage (summingNode, conductance[0], companion[0]);
    const double h2 = clampedTanh (-s1.v / range);
    const double e2 = gm * range * h2;
    r.y1 = s1.v;
    r.y2raw = (e2 + companion[1]) / conductance[1];
    r.y2 = asymmetric (r.y2raw, e2);
    r.dy2 = -(1.0 - h2 * h2) * (gm / conductance[1]) * s1.slope;

    // Second loop: stages 3 and 4 around the mixing node, which sums y2 and y4 through 1:10.
    double m = mixNode;
    double a = 0.0;
    auto stagesThreeFour = [&] (double node) {
        const auto s3 = solveStage (node, conductance[2], companion[2]);
        const double h4 = clampedTanh (-s3.v / range);
        const double e4 = gm * range * h4;
        r.y3 = s3.v;
        r.y4raw = (e4 + companion[3]) / conductance[3];
        r.y4 = asymmetric (r.y4raw, e4);
        a = -(1.0 - h4 * h4) * (gm / conductance[3]) * s3.slope;
    };

    for (int i = 0; i < 5; ++i)
    {
        stagesThreeFour (m);
        const double residual = m - (r.y4 + r.y2) / 11.0;
        const double step = residual / (1.0 - a / 11.0);
        m -= step;
        if (std::abs (step) < 1.0e-12)
            break;
    }

    stagesThreeFour (m);
    r.mix = m;
    r.dy4 = (1.0 / 11.0) / (1.0 - a / 11.0) * a * r.dy2;
    return r;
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
    const double u = rc > 0.625 ? (rc - 0.625) / (c[20] + c[19]) : 0.0;
    const double feedbackGain = u * c[33] * c[32];

    for (size_t k = 0; k < 4; ++k)
        companion[k] = conductance[k] * y[k] + s[k];

    // Outer Newton iteration on the summing-node voltage.
    double H = feedbackNode;
    for (int i = 0; i < 7; ++i)
    {
        const auto e = evaluate (H);
        const double L = clampedTanh ((c[34] * e.y2 + e.y4) / c[32]);
        const double P = H * c[39] - (e.y2 / c[5] + vin / c[3] - feedbackGain * L);
        const double S = c[39] - ((1.0 - L * L) * (-u * c[33]) * (c[34] * e.dy2 + e.dy4) + e.dy2 / c[5]);
        double q = (std::isfinite (S) && std::abs (S) > 1.0e-9) ? P / S : P * 0.5;
        q = std::clamp (q, -0.5, 0.5);
        H -= q;
        if (std::abs (q) < 1.0e-12 && std::abs (P) < 1.0e-12)
            break;
    }

    const auto e = evaluate (H);
    feedbackNode = std::clamp (H, -8.0, 8.0);
    mixNode = std::clamp (e.mix, -8.0, 8.0);

    // Commit the capacitor companions with the stages' raw voltages.
    const std::array<double, 4> yNew { e.y1, e.y2raw, e.y3, e.y4raw };
    for (size_t k = 0; k < 4; ++k)
    {
        s[k] = std::clamp ((yNew[k] - y[k]) * conductance[k] - s[k], -1.0, 1.0);
        y[k] = std::clamp (yNew[k], -15.0, 15.0);
    }

    const double node = variant ? -e.y2 : e.y4;

    double out;
    if (cvEnabled)
    {
        const double ic = controlVolts > 0.615 ? (controlVolts - 0.615) / (c[25] + c[24]) : 0.0;
        const double vca = clampedTanh (node * c[41] / c[35]) * ic * c[36] * c[35] * c[26];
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
