/*
 * Measurement helpers for tests: toneAmplitudes fits a DC term and a sine/cosine pair per
 * frequency by least squares. It builds the normal equations sample by sample and solves them by
 * Gaussian elimination and back substitution. toneGainDb drives a process with a sine, drops the
 * settling part, fits the rest at the drive frequency and returns the gain in dB.
 */
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

namespace tz48test
{

/** Least-squares fit of a DC term plus one sinusoid per frequency; returns each sinusoid's amplitude.
    Fitting the tones jointly keeps one tone's leakage out of another's estimate. */
inline std::vector<double> toneAmplitudes (const std::vector<double>& signal, double rate,
                                           const std::vector<double>& frequencies)
{
    // There is one unknown for DC plus two per frequency; two tones give 5 unknowns.
    const size_t m = 2 * frequencies.size() + 1;
    std::vector<double> normal (m * m, 0.0), rhs (m, 0.0), basis (m, 0.0);

    // The loop adds each sample's basis outer product and basis times sample into the normal
    // matrix and right-hand side, so the full basis matrix is never stored.
    for (size_t n = 0; n < signal.size(); ++n)
    {
        basis[0] = 1.0;
        for (size_t f = 0; f < frequencies.size(); ++f)
        {
            // Phase counts from the first sample of `signal`. The hypot at the end makes the
            // amplitude independent of that phase.
            const double w = 2.0 * std::numbers::pi * frequencies[f] / rate * static_cast<double> (n);
            basis[2 * f + 1] = std::sin (w);
            basis[2 * f + 2] = std::cos (w);
        }
        for (size_t i = 0; i < m; ++i)
        {
            rhs[i] += basis[i] * signal[n];
            for (size_t j = 0; j < m; ++j)
                normal[i * m + j] += basis[i] * basis[j];
        }
    }

    // Gaussian elimination with partial pivoting.
    for (size_t col = 0; col < m; ++col)
    {
        size_t pivot = col;
        for (size_t r = col + 1; r < m; ++r)
            if (std::abs (normal[r * m + col]) > std::abs (normal[pivot * m + col]))
                pivot = r;
        for (size_t j = 0; j < m; ++j)
            std::swap (normal[col * m + j], normal[pivot * m + j]);
        std::swap (rhs[col], rhs[pivot]);

        for (size_t r = col + 1; r < m; ++r)
        {
            const double factor = normal[r * m + col] / normal[col * m + col];
            for (size_t j = col; j < m; ++j)
                normal[r * m + j] -= factor * normal[col * m + j];
            rhs[r] -= factor * rhs[col];
        }
    }
    std::vector<double> solution (m, 0.0);
    // Back substitution runs from the last row up; the i-- > 0 form visits m-1 down to 0 without
    // wrapping the unsigned index.
    for (size_t i = m; i-- > 0;)
    {
        double s = rhs[i];
        for (size_t j = i + 1; j < m; ++j)
            s -= normal[i * m + j] * solution[j];
        solution[i] = s / normal[i * m + i];
    }

    std::vector<double> amplitudes;
    for (size_t f = 0; f < frequencies.size(); ++f)
        amplitudes.push_back (std::hypot (solution[2 * f + 1], solution[2 * f + 2]));
    return amplitudes;
}

inline double toDb (double gain) { return 20.0 * std::log10 (gain); }

/** Steady-state gain in dB of a per-sample process for a sine at freqHz: settles, then fits. */
template <typename Process>
double toneGainDb (Process&& process, double freqHz, double rate, double amplitude,
                   double settleSeconds = 0.25, double measureSeconds = 0.1)
{
    // Both spans are truncated to whole samples; at 48000 Hz the defaults give 12000 settling and
    // 4800 measured samples.
    const auto settle = static_cast<long> (settleSeconds * rate);
    const auto measure = static_cast<long> (measureSeconds * rate);
    const double w = 2.0 * std::numbers::pi * freqHz / rate;
    std::vector<double> out;
    out.reserve (static_cast<size_t> (measure));
    for (long n = 0; n < settle + measure; ++n)
    {
        const double y = process (amplitude * std::sin (w * static_cast<double> (n)));
        if (n >= settle)
            out.push_back (y);
    }
    // The fitted output amplitude divided by the drive amplitude gives the gain, and toDb turns
    // that into 20 log10.
    return toDb (toneAmplitudes (out, rate, { freqHz })[0] / amplitude);
}

} // namespace tz48test
