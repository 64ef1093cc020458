#include "processor/core/Modulation.h"

#include "engines/ITz48Engine.h"
#include "engines/blocks/RandomStream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{

EngineParams modulatedParams (const EngineParams& in, double env, double gate, double mod) noexcept
{
    EngineParams p = in;

    // A control signal that is not a number moves nothing rather than poisoning the settings.
    env = std::isfinite (env) ? env : 0.0;
    gate = std::isfinite (gate) ? gate : 0.0;
    mod = std::isfinite (mod) ? mod : 0.0;

    // Envelope and modulator sweep the output corner in semitones around its set (or stock) value.
    const double envTerm = env * in.envFilterSt;
    const double modTerm = in.modDepth * 18.0 * mod;
    if (std::abs (envTerm) > 0.02 || std::abs (modTerm) > 0.02)
    {
        const double base = in.cutoff > 15.0 ? in.cutoff : profileFor (in.hw).outputCornerHz;
        p.cutoff = std::clamp (base * std::exp2 ((envTerm + modTerm) / 12.0), 25.0, 20000.0);
    }

    // The modulator also works the converter itself: filter clock ratio, fold, and (upward only) bit loss.
    if (std::abs (in.modDepth) > 0.005)
    {
        const double d = std::clamp (in.modDepth * mod, -1.0, 1.0);
        p.mf6Ratio = std::clamp (in.mf6Ratio - 18.0 * d, 12.0, 100.0);
        p.phFold = std::clamp (in.phFold * (1.0 + 0.75 * d), 0.0, 2.5);
        if (d > 0.0)
            p.phBits = std::clamp (in.phBits - 3.2 * d, 4.0, 16.0);
    }

    // Positive grit roughens the tail as a held note decays; negative grit roughens the loud part.
    if (std::abs (in.decayGrit) > 0.005)
    {
        if (in.decayGrit > 0.0)
        {
            const double g = in.decayGrit * gate * (1.0 - std::clamp (env, 0.0, 1.0));
            p.phBits = std::clamp (p.phBits - 7.0 * g, 4.0, 16.0);
            p.phQuant = std::clamp (p.phQuant * (1.0 + 2.0 * g), 0.0, 3.0);
            p.phGlitch = std::clamp (p.phGlitch * (1.0 + 2.0 * g), 0.0, 3.0);
            p.glitch = p.phGlitch;
        }
        else
        {
            const double g = -in.decayGrit * env;
            p.phBits = std::clamp (p.phBits - 5.5 * g, 4.0, 16.0);
            p.phFold = std::clamp (p.phFold * (1.0 + 1.5 * g), 0.0, 2.5);
            p.phQuant = std::clamp (p.phQuant * (1.0 + 1.8 * g), 0.0, 3.0);
        }
    }

    return p;
}

namespace
{
// Beat divisions of the tempo-locked sample-and-hold, in cycles per beat, slowest first.
constexpr std::array<double, 8> beatDivisions { 0.125, 0.25, 0.5, 1.0, 1.333333333, 2.0, 4.0, 8.0 };

constexpr double defaultBpm = 120.0;
} // namespace

double advanceModulator (ModulatorState& state, double rateHz, int wave, double bpm, double sampleRate) noexcept
{
    const double r = clampFinite (rateHz, 0.05, 20.0, 0.05);

    double frequency = r;
    if (wave == 3)
    {
        // The rate knob picks one of eight beat divisions along its logarithmic travel (0.05 to 16 Hz).
        const double x = std::clamp (std::log (r / 0.05) / std::log (320.0), 0.0, 1.0);
        const auto k = std::min<size_t> (static_cast<size_t> (std::floor (7.0 * x + 0.5)), beatDivisions.size() - 1);
        frequency = clampFinite (bpm, 35.0, 260.0, defaultBpm) / 60.0 * beatDivisions[k];
    }

    state.phase += frequency * static_cast<double> (modulationInterval) / flooredRate (sampleRate);

    if (! std::isfinite (state.phase))
        state.phase = 0.0;

    if (state.phase >= 1.0)
    {
        state.phase -= std::floor (state.phase);
        state.rngState += 0x9E3779B97F4A7C15ull;
        state.heldValue = unitFromBits (splitMix64Mix (state.rngState)) * 2.0 - 1.0;
    }

    switch (std::clamp (wave, 0, 3))
    {
        case 0:  return std::sin (2.0 * std::numbers::pi * state.phase);
        case 1:  return state.phase < 0.5 ? 4.0 * state.phase - 1.0 : 3.0 - 4.0 * state.phase;
        default: return state.heldValue;
    }
}

} // namespace quillmarsh::tz48
