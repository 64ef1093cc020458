#pragma once

#include "paddeck/Tz48Tdm8PadDeck.h"

#include <memory>
#include <vector>

namespace quillmarsh::tz48
{

/** Reaches the deck's bank publication and exchange from the tests. */
struct PadDeckTestAccess
{
    static void publish (Tz48Tdm8PadDeck& deck, std::shared_ptr<const SampleBank> bank)
    {
        deck.publishUserBank (std::move (bank));
    }

    static SampleBankExchange& exchange (Tz48Tdm8PadDeck& deck) { return deck.bankExchange; }
};

/** The pad's current sample, read back through the waveform view with one column per frame. */
inline std::vector<float> readPad (const Tz48Tdm8PadDeck& deck, int pad)
{
    float probeMin = 0.0f, probeMax = 0.0f;
    const int frames = deck.getPadWaveform (pad, &probeMin, &probeMax, 1, nullptr);
    std::vector<float> lo ((size_t) std::max (frames, 1)), hi ((size_t) std::max (frames, 1));
    deck.getPadWaveform (pad, lo.data(), hi.data(), std::max (frames, 1), nullptr);
    lo.resize ((size_t) frames);
    return lo;
}

/** A bank whose every pad holds `frames` copies of `value`. */
inline std::shared_ptr<SampleBank> constantBank (size_t frames, float value)
{
    auto bank = std::make_shared<SampleBank>();
    for (auto& s : bank->samples)
        s.assign (frames, value);
    return bank;
}

/** Renders n samples on the dry path, one block. */
inline void renderDry (Tz48Tdm8PadDeck& deck, int n, bool sequencer = false, double bpm = 120.0,
                       float* const* directs = nullptr)
{
    std::vector<float> l ((size_t) std::max (n, 1)), r ((size_t) std::max (n, 1));
    deck.render (l.data(), r.data(), n, sequencer, bpm, true, false, nullptr, nullptr, nullptr, directs);
}

} // namespace quillmarsh::tz48
