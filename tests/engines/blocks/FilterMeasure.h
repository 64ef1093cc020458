#pragma once

#include <array>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48::testing
{

/** The host rates every rate-dependent block is checked at. */
inline constexpr std::array<double, 4> sweepRates { 44100.0, 48000.0, 96000.0, 192000.0 };

/** Steady-state gain of a per-sample process at one frequency: a sine of the given amplitude is run
    long enough to settle, then the output's component at that frequency is correlated out. */
template <typename Process>
double measureGain (Process&& process, double frequency, double rate, double amplitude = 0.01)
{
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    const int settle = static_cast<int> (rate * 0.05) + 2000;
    const int periods = std::max (1, static_cast<int> (std::round (0.2 * frequency)));
    const int span = static_cast<int> (std::round (periods * rate / frequency));
    double c = 0.0, s = 0.0;
    for (int n = 0; n < settle + span; ++n)
    {
        const double y = process (amplitude * std::sin (w * n));
        if (n >= settle)
        {
            c += y * std::cos (w * n);
            s += y * std::sin (w * n);
        }
    }
    return 2.0 * std::sqrt (c * c + s * s) / (span * amplitude);
}

inline double toDb (double gain) { return 20.0 * std::log10 (gain); }

/** The value a per-sample process settles to for a constant input. */
template <typename Process>
double settledValue (Process&& process, double input, int samples)
{
    double y = 0.0;
    for (int n = 0; n < samples; ++n)
        y = process (input);
    return y;
}

} // namespace quillmarsh::tz48::testing
