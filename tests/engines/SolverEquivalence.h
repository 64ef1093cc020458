#pragma once

// Cases and signals shared by the circuit solvers' equivalence tests and benchmarks. The runners in
// SolverEquivalenceRunners.h are compiled twice: once against the product, once inside the
// reference build of the engines (namespace tz48 renamed to tz48_reference) where the output
// circuits keep their previous solvers. Everything here is plain data, the same in both builds.

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace quillmarsh::solverequivalence
{

enum class Signal
{
    sine,    ///< full-scale sines: 110 Hz under 3.1 kHz
    noise,   ///< full-scale uniform noise
    click,   ///< one full-scale sample, then silence
    silence, ///< zeros
};

inline constexpr std::array<Signal, 4> allSignals { Signal::sine, Signal::noise, Signal::click, Signal::silence };
inline constexpr std::array<double, 4> allRates { 44100.0, 48000.0, 96000.0, 192000.0 };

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

/** The test signal at a rate, peak 1. */
inline std::vector<double> makeSignal (Signal kind, double rate, int length)
{
    std::vector<double> x (static_cast<size_t> (length), 0.0);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int n = 0; n < length; ++n)
    {
        const double t = n / rate;
        switch (kind)
        {
            case Signal::sine:
                x[static_cast<size_t> (n)] = 0.5 * std::sin (2.0 * std::numbers::pi * 110.0 * t) + 0.5 * std::sin (2.0 * std::numbers::pi * 3100.0 * t);
                break;
            case Signal::noise:
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                x[static_cast<size_t> (n)] = static_cast<double> (state >> 11) * 0x1.0p-52 - 1.0;
                break;
            case Signal::click: x[static_cast<size_t> (n)] = n == 16 ? 1.0 : 0.0; break;
            case Signal::silence: break;
        }
    }
    return x;
}

/** The OTA filter model alone, driven in volts as the output filter bank drives it. */
struct VcfCase
{
    double rate;
    Signal signal;
    double drive;     ///< input scale: 1 is the bank's full scale, 4 its four-times overdrive
    double cutoffHz;
    double resonance;
    bool twoPole;
    bool modulated;   ///< cutoff, resonance and the capacitor skew move every 16 samples
    int length;
};

struct VcfRun
{
    std::vector<double> output;
    std::vector<std::array<double, 4>> residuals; ///< the node equations at each sample's solution
};

/** A whole engine, mono, one profile, with or without settings pushed every 16 samples. */
struct EngineCase
{
    uint8_t type;
    uint8_t profile;
    double rate;
    Signal signal;
    bool modulated;
    int length;
    double noise = 1.0;
};

/** The converter output circuit's implicit step along a stepped waveform, as QM02 and E11 call it. */
struct CircuitStepCase
{
    int componentSet; ///< row of the engines' component table
    double stepSize;  ///< seconds
    double slewFactor;
    bool alternateSwitch; ///< switch opens every other step (QM02's track-and-hold)
    Signal signal;
    int length;
};

/** Per step: the five nodes, the finite flag and the largest residual of y - h f(y) - rhs. */
using CircuitStepRun = std::vector<std::array<double, 7>>;

} // namespace quillmarsh::solverequivalence

namespace quillmarsh::tz48::solverequivalence
{
using namespace quillmarsh::solverequivalence;
VcfRun runVcf (const VcfCase& c);
std::vector<double> runEngine (const EngineCase& c);
CircuitStepRun runCircuitSteps (const CircuitStepCase& c);
} // namespace quillmarsh::tz48::solverequivalence

/** The same runners over the previous solvers (built in the reference engines library). */
namespace quillmarsh::tz48_reference::solverequivalence
{
using namespace quillmarsh::solverequivalence;
VcfRun runVcf (const VcfCase& c);
std::vector<double> runEngine (const EngineCase& c);
CircuitStepRun runCircuitSteps (const CircuitStepCase& c);
} // namespace quillmarsh::tz48_reference::solverequivalence
