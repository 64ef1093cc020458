/*
 * The pad deck's control side. Message-side setters clamp each per-pad setting (tune, chop window,
 * gain, reverse, held level) and store it in a relaxed atomic. Triggers go into pendingVelocity
 * rather than starting a voice, while noteOn starts its voice at once. Sample banks are never
 * edited in place: loading a pad copies the current bank, rewrites that pad's samples and name,
 * and publishes the copy through bankExchange, whose user bank also sets userBankEngaged. prepare
 * caps the rate, prepares the converter, synthesises the built-in kit and clears the voices and
 * sequencer state.
 */
#include "paddeck/Tz48Tdm8PadDeck.h"

#include "engines/ITz48Engine.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace quillmarsh::tz48
{

namespace
{
    // Every per-pad value here is a lone atomic, stored and loaded with relaxed order; nothing in
    // this file orders one against another.
    constexpr auto relaxed = std::memory_order_relaxed;

    bool isPad (int pad) noexcept { return pad >= 0 && pad < Tz48Tdm8PadDeck::numPads; }

    /** Velocities live in 0.05..1; a request that is not a number plays at the softest level. */
    float clampVelocity (float v) noexcept
    {
        // Written as a negated test so NaN also fails it: clampVelocity (NaN) and clampVelocity
        // (0.0f) both give 0.05.
        if (! (v >= 0.05f))
            return 0.05f;
        return v > 1.0f ? 1.0f : v;
    }

    float tuneSemitonesFor (float semitones) noexcept
    {
        // Out-of-range tuning is clamped rather than rejected, so 18 semitones becomes 12 and
        // later gives a ratio of exp2 (1) = 2.
        return std::isfinite (semitones) ? std::clamp (semitones, -24.0f, 12.0f) : 0.0f;
    }

    float gainDbFor (float decibels) noexcept
    {
        return std::isfinite (decibels) ? std::clamp (decibels, -24.0f, 6.0f) : 0.0f;
    }

    /** The longest prefix of a UTF-8 text that fits in maxBytes without splitting a character. */
    std::string utf8Prefix (const std::string& text, size_t maxBytes)
    {
        if (text.size() <= maxBytes)
            return text;
        size_t end = maxBytes;
        // Runs only when text is longer than maxBytes, so text[end] is in range. It steps back
        // over UTF-8 continuation bytes (10xxxxxx); with a two-byte character at bytes 9 and 10
        // and maxBytes 10, end stops at 9.
        while (end > 0 && (static_cast<unsigned char> (text[end]) & 0xC0) == 0x80)
            --end;
        return text.substr (0, end);
    }
} // namespace

Tz48Tdm8PadDeck::Tz48Tdm8PadDeck()
    : bankExchange (std::make_shared<const SampleBank>())
{
    for (int pad = 0; pad < numPads; ++pad)
    {
        const auto p = static_cast<size_t> (pad);
        pendingVelocity[p].store (0.0f, relaxed);
        padTuneSemitones[p].store (0.0f, relaxed);
        padTuneRatio[p].store (1.0f, relaxed);
        padReverse[p].store (false, relaxed);
        padChopStart[p].store (0.0f, relaxed);
        padChopEnd[p].store (1.0f, relaxed);
        padGainDb[p].store (0.0f, relaxed);
        padGainLinear[p].store (1.0f, relaxed);
        midiHeld[p].store (0.0f, relaxed);
        uiHeld[p].store (0.0f, relaxed);
        meterLevel[p].store (0.0f, relaxed);
        meterVelocity[p].store (0.0f, relaxed);
        // A playhead of -1 marks a pad with nothing playing.
        playhead[p].store (-1.0f, relaxed);
    }
    // Fills the step grid from the first preset and computes coefficients at the default rate, so
    // the deck is usable before prepare.
    loadPatternPreset (0);
    updateBlockCoefficients();
}

Tz48Tdm8PadDeck::~Tz48Tdm8PadDeck() = default;

void Tz48Tdm8PadDeck::prepare (double newSampleRate, uint64_t newUnitSeed)
{
    // Beyond any host's rate a kit of that length would only exhaust memory.
    const double rate = std::min (flooredRate (newSampleRate), maximumDeckRate);
    sampleRate.store (rate, relaxed);
    unitSeed = newUnitSeed;

    converterBank.prepare (rate, newUnitSeed);
    synthesiseBuiltInKit (rate);
    converterBank.reset();

    for (auto& voice : voices)
        voice = PadVoice {};
    // Every pad starts at the counter ceiling, as if it were triggered long ago.
    samplesSinceTrigger.fill (triggerCounterCeiling);
    for (auto& p : playhead)
        p.store (-1.0f, relaxed);

    sequencerClock = 0;
    lastStep = -1;
    repeatClock = 0;
    lastRepeatTick = noRepeatTick;
    repeatActive = false;
    envelopeLevel = 0.0;
    modPhase = 0.0;
    modRandomState = initialModRandomState;
    modHeldValue = 0.0;

    updateBlockCoefficients();
}

void Tz48Tdm8PadDeck::setConverterParams (const EngineParams& newParams)
{
    params = sanitiseEngineParams (newParams);

    // The converter gets a copy with bypPost forced to 0; the deck's own params keep the caller's
    // value.
    EngineParams converterParams = params;
    converterParams.bypPost = 0;
    converterBank.setParams (converterParams);

    updateBlockCoefficients();
}

void Tz48Tdm8PadDeck::setUnitSeed (uint64_t seed)
{
    // An unchanged seed returns early, because prepare would clear all converter state.
    if (seed == unitSeed)
        return;

    unitSeed = seed;
    converterBank.prepare (sampleRate.load (relaxed), seed);

    EngineParams converterParams = params;
    converterParams.bypPost = 0;
    // The settings are sent again after prepare so the freshly seeded converter rebuilds its
    // ladders from them.
    converterBank.setParams (converterParams);
}

void Tz48Tdm8PadDeck::updateBlockCoefficients() noexcept
{
    const double fs = sampleRate.load (relaxed);
    const double releaseMs = std::clamp (params.envRelMs, 15.0, 1200.0);
    const double pitch = std::clamp (params.pitchSt, -24.0, 12.0);

    // Rate-dependent terms are recomputed only on a rate change. Setting lastReleaseMs to -1
    // forces the release coefficient, which also depends on fs, to follow.
    if (fs != coefficientRate)
    {
        coefficientRate = fs;
        // The closed hat's choke fades the open hat with a 1.4 ms time constant.
        chokeCoefficient = static_cast<float> (std::exp (-1.0 / (fs * 0.0014)));
        // A 1.2 ms attack: at 48000 Hz this gives 1 - exp (-1 / 57.6), about 0.0172 per sample.
        envelopeAttack = 1.0 - std::exp (-1.0 / (fs * 0.0012));
        lastReleaseMs = -1.0;
    }
    if (releaseMs != lastReleaseMs)
    {
        lastReleaseMs = releaseMs;
        // A 100 ms release at 48000 Hz gives 1 - exp (-1 / 4800), about 0.000208.
        envelopeRelease = 1.0 - std::exp (-1.0 / (fs * releaseMs * 0.001));
    }
    if (pitch != lastPitchSt)
    {
        lastPitchSt = pitch;
        // Recomputed only when the clamped pitch moves; -12 semitones gives a ratio of 0.5.
        pitchRatio = std::exp2 (pitch / 12.0);
    }
}

void Tz48Tdm8PadDeck::setPadTune (int pad, float semitones)
{
    if (! isPad (pad))
        return;
    const float st = tuneSemitonesFor (semitones);
    padTuneSemitones[(size_t) pad].store (st, relaxed);
    padTuneRatio[(size_t) pad].store (std::exp2 (st / 12.0f), relaxed);
}

void Tz48Tdm8PadDeck::setPadChop (int pad, float start, float end)
{
    if (! isPad (pad))
        return;
    // A window that is not a number opens onto the whole sample.
    start = std::isfinite (start) ? std::clamp (start, 0.0f, 0.96f) : 0.0f;
    // A NaN end opens to 1. Otherwise the end is kept at least 0.02 past the start and at most 1,
    // so start 0.5 with end 0.4 becomes 0.52, and -inf also becomes start + 0.02.
    end = std::isnan (end) ? 1.0f : std::min (std::max (end, start + 0.02f), 1.0f);
    padChopStart[(size_t) pad].store (start, relaxed);
    padChopEnd[(size_t) pad].store (end, relaxed);
}

void Tz48Tdm8PadDeck::setPadGain (int pad, float decibels)
{
    if (! isPad (pad))
        return;
    const float db = gainDbFor (decibels);
    padGainDb[(size_t) pad].store (db, relaxed);
    // Decibels to linear: -6 dB stores about 0.501.
    padGainLinear[(size_t) pad].store (std::pow (10.0f, db / 20.0f), relaxed);
}

void Tz48Tdm8PadDeck::setPadReverse (int pad, bool reverse)
{
    if (isPad (pad))
        padReverse[(size_t) pad].store (reverse, relaxed);
}

void Tz48Tdm8PadDeck::triggerPad (int pad, float velocity)
{
    if (isPad (pad))
        pendingVelocity[(size_t) pad].store (clampVelocity (velocity), relaxed);
}

void Tz48Tdm8PadDeck::setPadHeld (int pad, float level)
{
    if (isPad (pad))
        uiHeld[(size_t) pad].store (level > 0.0f ? clampVelocity (level) : 0.0f, relaxed);
}

void Tz48Tdm8PadDeck::noteOn (int pad, float velocity)
{
    if (! isPad (pad))
        return;
    // noteOn starts the voice directly even at velocity 0, where startVoice clamps it to 0.05, but
    // a velocity of 0 leaves the pad not held.
    startVoice (pad, velocity, true);
    midiHeld[(size_t) pad].store (velocity > 0.0f ? clampVelocity (velocity) : 0.0f, relaxed);
}

void Tz48Tdm8PadDeck::noteOff (int pad)
{
    if (isPad (pad))
        midiHeld[(size_t) pad].store (0.0f, relaxed);
}

void Tz48Tdm8PadDeck::allNotesOff()
{
    for (int pad = 0; pad < numPads; ++pad)
    {
        midiHeld[(size_t) pad].store (0.0f, relaxed);
        uiHeld[(size_t) pad].store (0.0f, relaxed);
    }
}

void Tz48Tdm8PadDeck::startVoice (int pad, float velocity, bool resetTriggerCounter) noexcept
{
    // The closed hat chokes the open hat.
    if (pad == 6 && voices[7].active)
        voices[7].choked = true;

    auto& voice = voices[(size_t) pad];
    voice.active = true;
    voice.choked = false;
    voice.reverse = padReverse[(size_t) pad].load (relaxed);
    voice.needsStart = true;
    voice.position = 0.0;
    voice.gain = 1.0f;
    voice.velocity = clampVelocity (velocity);

    // Only callers that ask restart the pad's trigger counter.
    if (resetTriggerCounter)
        samplesSinceTrigger[(size_t) pad] = 0;
}

std::string Tz48Tdm8PadDeck::getPadName (int pad) const
{
    const auto bank = bankExchange.currentBank();
    // The pad is clamped rather than rejected, so an out-of-range pad returns the nearest pad's
    // name.
    return bank->names[(size_t) std::clamp (pad, 0, numPads - 1)];
}

int Tz48Tdm8PadDeck::getPadLength (int pad) const
{
    if (! isPad (pad))
        return 0;
    const auto bank = bankExchange.currentBank();
    return static_cast<int> (bank->samples[(size_t) pad].size());
}

int Tz48Tdm8PadDeck::getPadWaveform (int pad, float* minOut, float* maxOut, int columns, double* lengthMs) const
{
    if (lengthMs != nullptr)
        *lengthMs = 0.0;
    if (! isPad (pad) || minOut == nullptr || maxOut == nullptr || columns < 1)
        return 0;

    // Only the reference is taken under the bank flag; the scan runs on the immutable bank.
    const auto bank = bankExchange.currentBank();
    const auto& data = bank->samples[(size_t) pad];
    const int64_t n = static_cast<int64_t> (data.size());

    if (lengthMs != nullptr)
        *lengthMs = static_cast<double> (n) * 1000.0 / std::max (sampleRate.load (relaxed), 8000.0);

    for (int64_t c = 0; c < columns; ++c)
    {
        float lo = 0.0f, hi = 0.0f;
        if (n > 0)
        {
            // Column c covers samples [c*n/columns, (c+1)*n/columns), with at least one sample
            // each. For n = 10 and 4 columns the spans are 0-2, 2-5, 5-7 and 7-10; for n = 2 and 4
            // columns, adjacent columns repeat the same sample.
            const int64_t a = c * n / columns;
            const int64_t b = std::min (n, std::max (a + 1, (c + 1) * n / columns));
            // Seeding with the column's first sample makes min and max come from the data, not
            // from zero.
            lo = hi = data[(size_t) std::min (a, n - 1)];
            for (int64_t i = a; i < b; ++i)
            {
                lo = std::min (lo, data[(size_t) i]);
                hi = std::max (hi, data[(size_t) i]);
            }
        }
        minOut[c] = lo;
        maxOut[c] = hi;
    }
    // Returns the length in samples; 0 for an empty pad or a rejected request.
    return static_cast<int> (n);
}

void Tz48Tdm8PadDeck::publishUserBank (std::shared_ptr<const SampleBank> bank)
{
    const bool engaged = bank != nullptr;
    bankExchange.publishUserBank (std::move (bank));
    // Engagement follows the pointer just published: null means the built-in kit is current.
    userBankEngaged.store (engaged, relaxed);
}

void Tz48Tdm8PadDeck::copyStateFrom (const Tz48Tdm8PadDeck& other)
{
    if (&other == this)
        return;

    // Takes the other deck's user bank by reference (a null one returns this deck to the built-in
    // kit); the immutable bank is shared, not copied.
    publishUserBank (other.bankExchange.userBank());
    patternIndex.store (other.patternIndex.load (relaxed), relaxed);

    for (int pad = 0; pad < numPads; ++pad)
    {
        const auto p = static_cast<size_t> (pad);
        // The other deck's values pass through this deck's setters, so they are clamped again, and
        // step values are capped at 127.
        setPadTune (pad, other.padTuneSemitones[p].load (relaxed));
        setPadReverse (pad, other.padReverse[p].load (relaxed));
        setPadChop (pad, other.padChopStart[p].load (relaxed), other.padChopEnd[p].load (relaxed));
        setPadGain (pad, other.padGainDb[p].load (relaxed));
        for (int step = 0; step < numSteps; ++step)
        {
            const uint8_t v = other.stepGrid[p][(size_t) step].load (relaxed);
            stepGrid[p][(size_t) step].store (std::min<uint8_t> (v, 127), relaxed);
        }
    }
}

void Tz48Tdm8PadDeck::revertToBuiltInKit()
{
    publishUserBank (nullptr);
}

bool Tz48Tdm8PadDeck::loadPadSample (int pad, const float* left, const float* right, int numFrames,
                                     double sourceRate, const std::string& name)
{
    if (! isPad (pad) || left == nullptr || numFrames < 16)
        return false;

    const double fs = sampleRate.load (relaxed);
    // Ratio of source to deck rate: a 44100 Hz source at 48000 Hz gives 0.91875, so 1000 frames
    // become floor (1088.4) = 1088 samples, never fewer than 16 nor more than five seconds at the
    // deck rate.
    const double ratio = flooredRate (sourceRate) / std::max (fs, 8000.0);
    const int64_t frames = numFrames;
    // Lengths in double first: a tiny ratio must not overflow the conversion.
    const int64_t n = static_cast<int64_t> (std::min (std::floor (fs * 5.0),
                                                      std::max (16.0, std::floor (static_cast<double> (frames) / ratio))));

    try
    {
        // Copy the current bank outside the flag; only the reference is taken under it.
        auto bank = std::make_shared<SampleBank> (*bankExchange.currentBank());

        auto& out = bank->samples[(size_t) pad];
        out.assign ((size_t) n, 0.0f);
        resampleImport (left, right, frames, 0, ratio, out.data(), n);
        applyImportFades (out.data(), n, false);

        // An empty name becomes "USER P3" for pad 2; any other name is cut to 10 bytes on a
        // character boundary.
        bank->names[(size_t) pad] = name.empty() ? "USER P" + std::to_string (pad + 1) : utf8Prefix (name, 10);

        publishUserBank (std::move (bank));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

void Tz48Tdm8PadDeck::loadPatternPreset (int index)
{
    // Out-of-range preset indices are clamped to the first or last preset.
    index = std::clamp (index, 0, numPatternPresets - 1);
    patternIndex.store (index, relaxed);
    const auto& pattern = patternPresets[(size_t) index];
    for (size_t pad = 0; pad < (size_t) numPads; ++pad)
        for (size_t step = 0; step < (size_t) numSteps; ++step)
            stepGrid[pad][step].store (pattern[pad][step], relaxed);
}

const char* Tz48Tdm8PadDeck::getPatternPresetName (int index) noexcept
{
    return patternPresetNames[(size_t) std::clamp (index, 0, numPatternPresets - 1)];
}

} // namespace quillmarsh::tz48
