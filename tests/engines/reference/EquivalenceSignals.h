#pragma once

// The test programmes the product blocks and engines are compared on against their earlier
// algorithms: full-scale sines, full-scale noise, a click and silence.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace tz48equivalence
{

enum class Signal : int
{
    sine,
    noise,
    click,
    silence
};

inline const char* signalName (Signal s)
{
    switch (s)
    {
        case Signal::sine: return "sine";
        case Signal::noise: return "noise";
        case Signal::click: return "click";
        case Signal::silence: return "silence";
    }
    return "?";
}

inline constexpr Signal allSignals[] = { Signal::sine, Signal::noise, Signal::click, Signal::silence };
inline constexpr double allRates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };

/** A full-scale programme: a sine sweeping 40 Hz to 0.4 x rate, white noise in -1..1 from a fixed
    linear congruential stream, a single full-scale click after a short pause, or silence. */
inline std::vector<double> makeSignal (Signal s, double rate, int length, double amplitude = 1.0)
{
    std::vector<double> out (static_cast<size_t> (length), 0.0);
    uint64_t state = 0x243F6A8885A308D3ull;
    double phase = 0.0;
    for (int n = 0; n < length; ++n)
    {
        double v = 0.0;
        switch (s)
        {
            case Signal::sine:
            {
                const double f = 40.0 * std::pow (0.4 * rate / 40.0, static_cast<double> (n) / length);
                phase += 2.0 * std::numbers::pi * f / rate;
                v = std::sin (phase);
                break;
            }
            case Signal::noise:
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                v = static_cast<double> (state >> 11) * 0x1.0p-52 - 1.0;
                break;
            case Signal::click: v = n == 64 ? 1.0 : 0.0; break;
            case Signal::silence: break;
        }
        out[static_cast<size_t> (n)] = amplitude * v;
    }
    return out;
}

} // namespace tz48equivalence
