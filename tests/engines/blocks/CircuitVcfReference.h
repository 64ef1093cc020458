#pragma once

// Closed-form small-signal response of the OTA filter circuit, shared by the model's and the
// bank's tests. With every tanh in its linear range the circuit is two integrating loops:
// stage 1 follows the summing node with corner w1 = gm / C1 and stage 2 integrates it (w2 = gm / C2);
// stages 3 and 4 do the same around the mixing node (w3, w4), which sums y2 and y4 through 1:10.
// The resonance pair feeds u c33 (c34 y2 + y4) back into the summing node. Every capacitor is a
// trapezoidal companion, so the sampled response is the analog one at s = g (z - 1) / (z + 1).

#include "engines/blocks/CircuitVcfModel.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace quillmarsh::tz48::testing
{

struct CircuitResponseQuery
{
    double frequencyHz;
    double cutoffHz;
    double resonance;
    bool twoPoleOutput;
    double rate;
    bool withVca;
};

/** Response normalised to the pass band: the node ratio c5 / c3 and the VCA (or output) gain are
    divided out, the coupling capacitor and the VCA smoothing are kept. Tolerance 0, phase 0. */
inline std::complex<double> circuitSmallSignalResponse (const CircuitResponseQuery& q)
{
    using cd = std::complex<double>;
    const auto& c = defaultCircuitConstants();
    const double pi = std::numbers::pi;
    const double period = 1.0 / q.rate;

    const double gm = otaTransconductance (q.cutoffHz);
    const double om = 2.0 * pi * std::min (0.44 * q.rate, gm / c[28] * 1000.0);
    const double g = om > 10.0 ? om / std::tan (std::min (0.5 * om * period, 1.42)) : 2.0 * q.rate;

    const cd z (0.0, std::tan (pi * q.frequencyHz * period)); // (z - 1) / (z + 1) on the unit circle
    const cd s = g * z;

    const double w1 = gm / c[9], w2 = gm / c[10], w3 = gm / c[11], w4 = gm / c[12];
    const cd t12 = w1 * w2 / (s * (s + w1));
    const cd t34 = w3 * w4 / (s * (s + w3));
    const cd p34 = t34 / (11.0 + t34);

    const double rc = std::clamp (q.resonance, 0.0, 1.0) * c[21];
    const double u = rc > 0.625 ? (rc - 0.625) / (c[20] + c[19]) : 0.0;

    const cd y2 = -(1.0 / c[3]) / (c[39] / t12 + 1.0 / c[5] - u * c[33] * (c[34] - p34));
    const cd node = q.twoPoleOutput ? -y2 : -y2 * p34;
    cd response = node / (c[5] / c[3]);

    const double gi = std::tan (pi * std::min (0.4 * q.rate, 1.5915) * period);
    response *= 1.0 - gi / (z + gi);

    if (q.withVca)
    {
        const double gv = std::tan (std::min (0.5 * period / (c[26] * c[27]), 1.35));
        response *= gv / (z + gv);
    }
    return response;
}

/** Least-squares amplitude of a sinusoid of known frequency in a block of output. */
template <typename Fn>
double measureSineGain (Fn&& processOne, double frequencyHz, double rate, double amplitude, double settleSeconds, double measureSeconds)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / rate;
    const auto settle = static_cast<long> (settleSeconds * rate);
    const auto total = settle + static_cast<long> (measureSeconds * rate);
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (long n = 0; n < total; ++n)
    {
        const double sn = std::sin (w * static_cast<double> (n));
        const double y = processOne (amplitude * sn);
        if (n < settle)
            continue;
        const double cn = std::cos (w * static_cast<double> (n));
        ss += sn * sn;
        cc += cn * cn;
        sc += sn * cn;
        ys += y * sn;
        yc += y * cn;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    return std::hypot (a, b) / amplitude;
}

inline double toDecibels (double gain) { return 20.0 * std::log10 (gain); }

} // namespace quillmarsh::tz48::testing
