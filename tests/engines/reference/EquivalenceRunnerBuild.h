/*
 * Adapts the engines, the pad deck's converter bank, the pad deck and the converter core to the
 * plain runner interfaces. Each runner owns its object through a unique_ptr, turns Settings into
 * EngineParams with toParams, prepares the object in its constructor and then only forwards calls.
 * The macro at the end emits the four factory functions that EngineRunners.h declares for a given
 * prefix, so Product and Reference each get their own set from this one body.
 */
#pragma once

// The runners' implementation, compiled once against the product and once against the earlier
// block algorithms (there the whole product namespace is renamed, see ReferenceBuild.cmake).

#include "EquivalenceRunners.h"

#include "engines/EngineFactory.h"
#include "paddeck/Tz48Tdm8ConverterBank.h"
#include "paddeck/Tz48Tdm8PadDeck.h"
#include "processor/core/Tz48ConverterCore.h"

#include <array>
#include <memory>

namespace quillmarsh::tz48::equivalence
{

inline EngineParams toParams (const tz48equivalence::Settings& s)
{
    EngineParams p;
    p.hw = static_cast<uint8_t> (s.hw);
    p.res = s.res;
    p.cutoff = s.cutoff;
    p.phBits = s.phBits;
    p.phFold = s.phFold;
    p.convTol = s.convTol;
    p.modDepth = s.modDepth;
    p.decayGrit = s.decayGrit;
    p.envFilterSt = s.envFilterSt;
    // detLock is forced to 1 whatever the settings, so both builds always run with it set.
    p.detLock = 1;
    return p;
}

class Engine final : public tz48equivalence::EngineRunner
{
public:
    // Parameters are applied before prepare, which then receives the rate and 512; a later push
    // only calls setParams again, without preparing anew.
    Engine (int type, double rate, const tz48equivalence::Settings& s) : engine (createEngine (static_cast<uint8_t> (type)))
    {
        engine->setParams (toParams (s));
        engine->prepare (rate, 512);
    }
    void push (const tz48equivalence::Settings& s) override { engine->setParams (toParams (s)); }
    double process (double x, double crosstalk) override
    {
        // The crosstalk input is set before every sample, so processSample always sees the value
        // passed with that sample.
        engine->setCrosstalkInput (crosstalk);
        return engine->processSample (x);
    }

private:
    std::unique_ptr<ITz48Engine> engine;
};

class Bank final : public tz48equivalence::BankRunner
{
public:
    // The order is prepare with defaultUnitSeed, then the settings, then reset. Every bank
    // therefore starts from cleared state with the same seed and settings.
    Bank (double rate, const tz48equivalence::Settings& s) : bank (std::make_unique<Tz48Tdm8ConverterBank>())
    {
        bank->prepare (rate, defaultUnitSeed);
        bank->setParams (toParams (s));
        bank->reset();
    }
    void push (const tz48equivalence::Settings& s) override { bank->setParams (toParams (s)); }
    void process (const double in[8], double out[10]) override
    {
        // One processVoices call yields all ten outputs of the host sample: voices 0..7 go to
        // out[0..7], left to out[8] and right to out[9].
        const Tdm8VoiceFrame f = bank->processVoices (in);
        for (size_t k = 0; k < 8; ++k)
            out[k] = f.voice[k];
        out[8] = f.left;
        out[9] = f.right;
    }

private:
    std::unique_ptr<Tz48Tdm8ConverterBank> bank;
};

class Deck final : public tz48equivalence::DeckRunner
{
public:
    Deck (double rate, const tz48equivalence::Settings& s) : deck (std::make_unique<Tz48Tdm8PadDeck>())
    {
        deck->prepare (rate, defaultUnitSeed);
        deck->setConverterParams (toParams (s));
    }
    void render (float* left, float* right, int numSamples) override
    {
        // Before each block, every pad that is inactive or choked is triggered again at 0.9. This
        // is what keeps all eight pads sounding over a long run.
        for (int pad = 0; pad < 8; ++pad)
            if (! deck->voices[static_cast<size_t> (pad)].active || deck->voices[static_cast<size_t> (pad)].choked)
                deck->noteOn (pad, 0.9f);
        // env and mod only receive values from render; they are discarded after the call.
        float env = 0.0f, mod = 0.0f;
        deck->render (left, right, numSamples, false, 93.0, true, true, nullptr, &env, &mod, nullptr);
    }

private:
    std::unique_ptr<Tz48Tdm8PadDeck> deck;
};

class Core final : public tz48equivalence::CoreRunner
{
public:
    Core (int type, double rate, int blockSize, const tz48equivalence::Settings& s) : core (std::make_unique<Tz48ConverterCore>())
    {
        // Slot a carries the compared settings. Slot b copies it with half the resonance and
        // driveDb 3.0, and the four slots alternate a, b, a, b.
        SlotSettings a;
        a.engine = static_cast<uint8_t> (type);
        a.params = toParams (s);
        SlotSettings b = a;
        b.params.res = s.res * 0.5;
        b.params.driveDb = 3.0;
        slots = { a, b, a, b };
        core->prepare (rate, blockSize);
    }
    void process (float* left, float* right, int numSamples) override
    {
        // configure is called again before every block with the same slot array and fixed
        // arguments, so each block starts from the same configuration.
        core->configure (slots.data(), 0, 1, ListenMode::activeSlot, true, 0.0, false, 120.0);
        core->process (left, right, numSamples);
    }

private:
    std::unique_ptr<Tz48ConverterCore> core;
    std::array<SlotSettings, 4> slots {};
};

} // namespace quillmarsh::tz48::equivalence

// Expanding with a prefix such as Product defines makeProductEngine, makeProductBank,
// makeProductDeck and makeProductCore in tz48equivalence. Each returns the matching runner class
// above, constructed from the factory's own arguments.
#define TZ48_DEFINE_RUNNER_FACTORIES(prefix)                                                                          \
    namespace tz48equivalence                                                                                          \
    {                                                                                                                  \
    std::unique_ptr<EngineRunner> make##prefix##Engine (int engineType, double rate, const Settings& s)               \
    {                                                                                                                  \
        return std::make_unique<quillmarsh::tz48::equivalence::Engine> (engineType, rate, s);                          \
    }                                                                                                                  \
    std::unique_ptr<BankRunner> make##prefix##Bank (double rate, const Settings& s)                                    \
    {                                                                                                                  \
        return std::make_unique<quillmarsh::tz48::equivalence::Bank> (rate, s);                                        \
    }                                                                                                                  \
    std::unique_ptr<DeckRunner> make##prefix##Deck (double rate, const Settings& s)                                    \
    {                                                                                                                  \
        return std::make_unique<quillmarsh::tz48::equivalence::Deck> (rate, s);                                        \
    }                                                                                                                  \
    std::unique_ptr<CoreRunner> make##prefix##Core (int engineType, double rate, int blockSize, const Settings& s)    \
    {                                                                                                                  \
        return std::make_unique<quillmarsh::tz48::equivalence::Core> (engineType, rate, blockSize, s);                 \
    }                                                                                                                  \
    }
