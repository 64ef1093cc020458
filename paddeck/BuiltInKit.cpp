#include "paddeck/Tz48Tdm8PadDeck.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{

namespace
{
    constexpr double twoPi = 2.0 * std::numbers::pi;

    // Length in seconds of each pad's sound, pads 1..8.
    constexpr std::array<double, 8> kitLengthSeconds { 0.42, 0.55, 0.68, 0.30, 0.36, 0.16, 0.12, 0.48 };

    // Angular frequencies of the electric piano's minor-ninth voicing (F3, G#3, C4, D#4, G4).
    constexpr std::array<double, 5> pianoPartialOmega { 1097.1069864866276, 1304.703429035841, 1643.8697719173952,
                                                        1954.8874446227846, 2463.0086404143976 };

    /** The kit's shared noise: a 32-bit linear congruential generator read as a signed fraction. */
    struct KitNoise
    {
        uint32_t state = 302018608u;

        double next() noexcept
        {
            state = state * 1664525u + 1013904223u;
            return static_cast<double> (static_cast<int32_t> (state)) * 0x1.0p-31;
        }
    };

    /** A swept oscillator: the frequency is integrated into the phase before each sample. */
    struct SweptPhase
    {
        double phase = 0.0;

        double next (double frequency, double fs) noexcept
        {
            phase += frequency / fs;
            return std::sin (twoPi * phase);
        }
    };

    template <typename Voice>
    void renderPad (std::vector<float>& out, double fs, Voice&& voice)
    {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<float> (voice (static_cast<double> (i) / fs));
    }
} // namespace

void Tz48Tdm8PadDeck::synthesiseBuiltInKit (double rate)
{
    // The deck never runs below 8 kHz, but the kit itself follows any positive rate.
    const double fs = std::isfinite (rate) && rate > 0.0 ? std::min (rate, maximumDeckRate) : 48000.0;

    // A fresh bank: the editor may still be reading the previous kit, which stays alive until
    // its last reader lets go of it.
    auto bank = std::make_shared<SampleBank>();
    for (size_t pad = 0; pad < bank->samples.size(); ++pad)
    {
        const auto n = std::max<size_t> (static_cast<size_t> (fs * kitLengthSeconds[pad]), 64);
        bank->samples[pad].resize (n);
    }

    auto& s = bank->samples;
    KitNoise noise;

    {
        SweptPhase osc;
        renderPad (s[0], fs, [&] (double t) {
            const double x = osc.next (52.0 + 170.0 * std::exp (-48.0 * t), fs);
            return std::tanh ((x * std::exp (-9.5 * t) + 0.35 * std::exp (-220.0 * t)) * 1.45) * 0.92;
        });
    }

    renderPad (s[1], fs, [&] (double t) {
        const double h = std::exp (-5.8 * t);
        double sum = 0.0;
        for (const double omega : pianoPartialOmega)
        {
            const double w = omega * t;
            sum += (std::sin (w + 0.5 * h * std::sin (3.0 * w)) + 0.16 * h * std::sin (6.0 * w)) * 0.2;
        }
        return sum * h;
    });

    {
        SweptPhase osc;
        renderPad (s[2], fs, [&] (double t) {
            const double x = osc.next (46.25 + 38.0 * std::exp (-32.0 * t), fs);
            return std::tanh (x * 1.25) * std::exp (-3.2 * t) * 0.9;
        });
    }

    {
        SweptPhase osc;
        renderPad (s[3], fs, [&] (double t) {
            return osc.next (112.0 + 65.0 * std::exp (-30.0 * t), fs) * std::exp (-14.0 * t) * 0.85;
        });
    }

    // The noise generator runs through the snare, rimshot, closed and open hat in that order.
    {
        SweptPhase osc;
        renderPad (s[4], fs, [&] (double t) {
            const double body = osc.next (188.0 + 95.0 * std::exp (-60.0 * t), fs) * std::exp (-21.0 * t) * 0.52;
            return std::tanh ((body + noise.next() * std::exp (-13.5 * t) * 0.68) * 1.35) * 0.88;
        });
    }

    renderPad (s[5], fs, [&] (double t) {
        const double tone = 0.7 * std::sin (twoPi * 1190.0 * t) + std::sin (twoPi * 465.0 * t);
        return std::tanh ((tone * 0.6 + 0.35 * noise.next()) * std::exp (-42.0 * t) * 1.4) * 0.82;
    });

    renderPad (s[6], fs, [&] (double t) {
        const double ring = 0.45 * std::sin (twoPi * 6920.0 * t) * std::sin (twoPi * 4410.0 * t);
        return (ring + 0.55 * noise.next()) * std::exp (-52.0 * t) * 0.72;
    });

    renderPad (s[7], fs, [&] (double t) {
        const double ring = 0.42 * std::sin (twoPi * 7180.0 * t) * std::sin (twoPi * 4630.0 * t);
        return (ring + 0.58 * noise.next()) * std::exp (-8.5 * t) * 0.68;
    });

    bankExchange.publishBuiltInBank (std::move (bank));
}

} // namespace quillmarsh::tz48
