#include "paddeck/Tz48Tdm8ConverterBank.h"

#include "engines/ITz48Engine.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48
{

namespace
{
    /** Output filter zone of each voice: two ladder, two dark RC, two warm RC and two raw channels. */
    constexpr std::array<uint8_t, 8> voiceZones { 0, 0, 1, 1, 2, 2, 3, 3 };

    constexpr uint64_t outputNoiseSeedMix = 0x88776655ull;
    constexpr uint16_t midScaleWord = 2048;
    constexpr uint32_t wordMask = 0xFFF;
    constexpr uint64_t wordStep = 0x10000;     // one word in the 16.16 read pointer
    constexpr uint64_t readLag = 2 * wordStep; // the reader trails the writer by two words

    double decibelsToGain (double db) noexcept
    {
        return std::pow (10.0, std::clamp (db, -96.0, 48.0) / 20.0);
    }
} // namespace

Tz48Tdm8ConverterBank::Tz48Tdm8ConverterBank() noexcept
{
    noise.seed (defaultUnitSeed);
    for (size_t k = 0; k < voices.size(); ++k)
        voices[k].pan = padPanPositions[k];
}

void Tz48Tdm8ConverterBank::prepare (double rate, uint64_t seed) noexcept
{
    sampleRate = flooredRate (rate);
    unitSeed = seed;
    const int factor = oversamplingFactorFor (sampleRate);
    const double osRate = flooredRate (sampleRate * factor);

    ladder.prepare (osRate, seed);
    clock.prepare (osRate, seed);
    noise.seed (seed ^ outputNoiseSeedMix);

    oversamplers.prepare (sampleRate);
    inputStages.prepare (osRate);
    holds.prepare (osRate);
    std::array<uint64_t, numVoices> converterSeeds {};
    for (size_t k = 0; k < voices.size(); ++k)
        converterSeeds[k] = seed ^ (257ull * (k + 1));
    converters.prepare (converterSeeds);
    ladderPair.prepare (osRate, { seed ^ 8260ull, seed ^ (8260ull * 2) });
    for (size_t k = pairedVoices; k < voices.size(); ++k)
        voices[k].zoneFilter.prepare (osRate, seed ^ (8260ull * (k + 1)));

    updateCoefficients();
    reset();
}

void Tz48Tdm8ConverterBank::reset() noexcept
{
    // In deterministic mode every random stream restarts, so a reset repeats the output exactly.
    const bool reseed = params.detLock != 0;
    if (reseed)
        noise.seed (unitSeed ^ outputNoiseSeedMix);
    clock.reset (reseed);
    lastDacWord = midScaleWord;
    lastDacLevel = 0.0;
    ladder.reset();

    oversamplers.reset();
    inputStages.reset();
    holds.reset();
    converters.reset (reseed);
    ladderPair.reset();
    for (size_t k = 0; k < voices.size(); ++k)
    {
        auto& v = voices[k];
        if (k >= pairedVoices)
            v.zoneFilter.reset();
        v.memory.fill (midScaleWord);
        v.writeCount = 4;
        v.readPointer = readLag;
        v.primed = false;
        v.transitionRing.fill (0.0);
        v.levelRing.fill (0.0);
        v.ringCounter = 0;
        v.heldLevel = 0.0;
        v.pan = padPanPositions[k];
    }
}

void Tz48Tdm8ConverterBank::setParams (const EngineParams& p) noexcept
{
    params = sanitiseEngineParams (p);

    // The queued conversions are decided on the sub-DACs they were queued on, before any rebuild.
    storeQueuedConversions();

    // Only what moved is rebuilt: under modulation the bit depth changes every 16 samples, and
    // the ladder then refreshes its word levels alone.
    ladder.rebuild (params.convTol, params.phBits, params.msbTrim);
    converters.rebuildLadders (params.convTol, params.msbTrim * -0.25);

    updateCoefficients();
}

void Tz48Tdm8ConverterBank::updateCoefficients() noexcept
{
    nativeRateHz = params.srOver > 100.0 ? params.srOver : defaultNativeRateHz;
    if (params.driveDb != lastDriveDb)
    {
        lastDriveDb = params.driveDb;
        inputGain = decibelsToGain (params.driveDb);
    }
    if (params.outTrimDb != lastOutTrimDb)
    {
        lastOutTrimDb = params.outTrimDb;
        outputGain = decibelsToGain (params.outTrimDb);
    }
    outputCornerHz = params.cutoff > 15.0 ? params.cutoff : defaultOutputCornerHz;
    // The output amplifier slews 12 V/us over a 5 V full scale: 2.4e6 full-scale units per second.
    slewPerSample = 2.4e6 / (sampleRate * oversamplingFactorFor (sampleRate));
}

void Tz48Tdm8ConverterBank::convertTick (const ClockTick& tick) noexcept
{
    const auto slot = static_cast<int> (tick.slot & 7u);
    auto& v = voices[static_cast<size_t> (slot)];
    const double tolerance = params.convTol;

    const double held = holds.readHeld (slot, tick.fraction, tolerance);

    // The channel's memory: the first conversion after a reset fills the start of the memory and
    // places the reader two words behind the writer. After that a conversion's word is read one
    // conversion later, so its trials are decided later too, together with the other channels'.
    if (! v.primed)
    {
        const uint16_t code = converters.convert (slot, held, tolerance, params.noise);
        v.memory[v.writeCount & wordMask] = code;
        std::fill (v.memory.begin(), v.memory.begin() + 8, code);
        v.writeCount = 4;
        v.readPointer = readLag;
        v.primed = true;
    }
    else
    {
        if (converters.isQueued (slot))
            storeQueuedConversions();
        converters.queue (slot, held, tolerance, params.noise);
        v.queuedWordIndex = static_cast<uint32_t> (v.writeCount & wordMask);
        v.writeCount += 1;
    }

    const uint64_t writePosition = v.writeCount * wordStep;
    const uint64_t lead = writePosition - v.readPointer;
    if (lead < wordStep || lead > 8 * wordStep) // also catches a reader ahead of the writer (wrapped lead)
        v.readPointer = ((writePosition - readLag) & ~uint64_t { 0xFFFF }) | (v.readPointer & 0xFFFF);
    const auto readIndex = static_cast<uint32_t> ((v.readPointer >> 16) & wordMask);
    if (converters.isQueued (slot) && readIndex == v.queuedWordIndex)
        storeQueuedConversions(); // a reader on the word still being decided
    const uint16_t word = v.memory[readIndex];
    v.readPointer += wordStep;

    const double level = ladder.levelOf (word);

    // The shared bus: a carry glitch sized by the bits switching off and on against the word the
    // DAC held for the previous channel.
    double area = 0.0;
    if (word != lastDacWord && params.glitch > 0.0)
    {
        const uint32_t off = lastDacWord & ~word;
        const uint32_t on = word & ~lastDacWord;
        const auto& g = ladder.glitch;
        const double offEnergy = g[3][off & 15] + g[4][(off >> 4) & 15] + g[5][(off >> 8) & 15];
        const double onEnergy = g[0][on & 15] + g[1][(on >> 4) & 15] + g[2][(on >> 8) & 15];
        area = (offEnergy - onEnergy) * params.glitch / 5.0;
    }

    // Bus bleed: the previous channel's charge is still on the ladder output.
    const double b = std::clamp (params.bleed * 0.001, 0.0, 0.05);
    const double newLevel = (1.0 - b) * level + b * lastDacLevel + params.bleed * 5.0e-5;
    lastDacLevel = level;
    lastDacWord = word;

    const double osRate = sampleRate * oversamplers.factor();
    insertDacTransition (v.transitionRing, v.ringCounter, tick.fraction, v.heldLevel, newLevel, area, slewPerSample,
                         osRate);
    v.heldLevel = newLevel;
}

void Tz48Tdm8ConverterBank::storeQueuedConversions() noexcept
{
    std::array<uint16_t, numVoices> codes {};
    const uint32_t decided = converters.decideQueued (codes);
    for (size_t k = 0; k < voices.size(); ++k)
        if (((decided >> k) & 1u) != 0)
            voices[k].memory[voices[k].queuedWordIndex] = codes[k];
}

Tdm8VoiceFrame Tz48Tdm8ConverterBank::processVoices (const double in[numVoices]) noexcept
{
    // The upsample writes, and the downsample reads, the first factor samples only.
    double up[OversamplerLanes::maxFactor][numVoices];
    double down[OversamplerLanes::maxFactor][numVoices];

    double dry[numVoices];
    for (size_t k = 0; k < voices.size(); ++k)
        dry[k] = std::isfinite (in[k]) ? in[k] : 0.0;
    oversamplers.upsample (dry, up);
    const int factor = oversamplers.factor();

    const double tolerance = params.convTol;
    const bool bypassAaf = params.bypAaf != 0;
    const double jitter = params.noise * params.jitter;
    const double zoneTolerance = tolerance * 0.4;
    const double noiseAmount = params.noise * 3.98e-5;

    // The first pair of channels shares the ladder zone and its settings: their two ladders are
    // solved side by side. That solve is a long chain of dependent Newton steps, and the next
    // oversampled sample's front (input stages, track-and-holds, conversions, reconstruction) and
    // the other channels' filters share no state with it: one step goes beside the other channels'
    // filters and the noise draws, one beside the next sample's track-and-holds and conversions,
    // and the rest (seldom any) where the sample is finished, so the processor works on both at
    // once. Every voice still takes its operations in order, and the output noise is drawn sample
    // by sample, voice by voice.
    static_assert (voiceZones[0] == 0 && voiceZones[1] == 0);
    ChannelZoneLadderLanes::PendingSample pending;
    double y[numVoices]; // the sample whose ladder solve is pending
    double hiss[numVoices] {}; // its output noise, drawn sample by sample, voice by voice
    const auto finishPending = [&] (double* out) noexcept {
        ladderPair.finishSample (pending, y);
        for (size_t k = 0; k < voices.size(); ++k)
            out[k] = params.noise > 0.0 ? y[k] + hiss[k] * noiseAmount : y[k];
    };

    // The input stages take nothing from the rest of the converter: the sample's oversampled
    // inputs all pass through them first, one short chain after the other.
    for (int i = 0; i < factor; ++i)
        inputStages.process (up[i], up[i], inputGain, aaCornerHz, opAmpSlewVPerUs, bypassAaf);

    for (int i = 0; i < factor; ++i)
    {
        double* const x = up[i];
        if (i > 0)
            ladderPair.stepSample (pending);
        holds.process (x, tolerance);

        // One crystal serves the eight channels in turn: the tick's slot names the channel.
        ClockTick ticks[ConverterClock::maxTicks];
        const int numTicks = clock.advance (nativeRateHz * 8.0, jitter, ticks, false);
        for (int t = 0; t < numTicks; ++t)
            convertTick (ticks[t]);

        double next[numVoices];
        for (size_t k = 0; k < voices.size(); ++k)
        {
            auto& v = voices[k];
            // Reconstruction: the held level nine samples back plus the band-limited corrections.
            const uint32_t p = v.ringCounter;
            v.levelRing[p & transitionRingMask] = v.heldLevel;
            next[k] = v.levelRing[(p - 9) & transitionRingMask] + v.transitionRing[p & transitionRingMask];
            v.transitionRing[p & transitionRingMask] = 0.0;
            v.ringCounter = p + 1;
        }

        if (i > 0)
            finishPending (down[i - 1]);

        std::copy (next, next + numVoices, y);
        ladderPair.startSample (pending, y, outputCornerHz, params.res, 1.0, zoneTolerance, 1.0, 300.15);
        ladderPair.stepSample (pending);
        if (params.noise > 0.0)
            for (size_t k = 0; k < voices.size(); ++k)
                hiss[k] = noise.nextGauss3();
        for (size_t k = pairedVoices; k < voices.size(); ++k)
            y[k] = voices[k].zoneFilter.process (y[k], outputCornerHz, params.res, 1.0, zoneTolerance, voiceZones[k], 1.0, 300.15);
    }

    finishPending (down[factor - 1]);

    double converted[numVoices];
    oversamplers.downsample (down, converted);

    Tdm8VoiceFrame frame;
    for (size_t k = 0; k < voices.size(); ++k)
    {
        const double y = converted[k] * outputGain;
        frame.voice[k] = y;
        frame.left += (1.0 - voices[k].pan) * 0.5 * y;
        frame.right += (1.0 + voices[k].pan) * 0.5 * y;
    }
    return frame;
}

} // namespace quillmarsh::tz48
