// The earlier converter bank's definitions (see EarlierConverterBank.h), included inside the same
// namespace as its class.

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

    for (size_t k = 0; k < voices.size(); ++k)
    {
        auto& v = voices[k];
        v.oversampler.prepare (sampleRate);
        v.inputStage.prepare (osRate);
        v.sar.prepare (osRate, seed ^ (257ull * (k + 1)));
        v.zoneFilter.prepare (osRate, seed ^ (8260ull * (k + 1)));
    }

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

    for (size_t k = 0; k < voices.size(); ++k)
    {
        auto& v = voices[k];
        v.oversampler.reset();
        v.inputStage.reset();
        v.zoneFilter.reset();
        v.sar.reset (reseed);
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

    // Only what moved is rebuilt: under modulation the bit depth changes every 16 samples, and
    // the ladder then refreshes its word levels alone.
    ladder.rebuild (params.convTol, params.phBits, params.msbTrim);
    for (auto& v : voices)
        v.sar.rebuildLadder (params.convTol, params.msbTrim * -0.25);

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
    auto& v = voices[tick.slot & 7u];
    const double tolerance = params.convTol;

    const double held = v.sar.readHeld (tick.fraction, tolerance);
    const uint16_t code = v.sar.convert (held, tolerance, params.noise);

    // The channel's memory: the first conversion after a reset fills the start of the memory and
    // places the reader two words behind the writer.
    v.memory[v.writeCount & wordMask] = code;
    if (! v.primed)
    {
        std::fill (v.memory.begin(), v.memory.begin() + 8, code);
        v.writeCount = 4;
        v.readPointer = readLag;
        v.primed = true;
    }
    else
    {
        v.writeCount += 1;
    }

    const uint64_t writePosition = v.writeCount * wordStep;
    const uint64_t lead = writePosition - v.readPointer;
    if (lead < wordStep || lead > 8 * wordStep) // also catches a reader ahead of the writer (wrapped lead)
        v.readPointer = ((writePosition - readLag) & ~uint64_t { 0xFFFF }) | (v.readPointer & 0xFFFF);
    const uint16_t word = v.memory[(v.readPointer >> 16) & wordMask];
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

    const double osRate = sampleRate * v.oversampler.factor();
    insertDacTransition (v.transitionRing, v.ringCounter, tick.fraction, v.heldLevel, newLevel, area, slewPerSample,
                         osRate);
    v.heldLevel = newLevel;
}

Tdm8VoiceFrame Tz48Tdm8ConverterBank::processVoices (const double in[numVoices]) noexcept
{
    // Each voice's upsample writes, and its downsample reads, the first factor samples only.
    double up[numVoices][Oversampler::maxFactor];
    double down[numVoices][Oversampler::maxFactor];

    int factor = 1;
    for (size_t k = 0; k < voices.size(); ++k)
    {
        const double x = std::isfinite (in[k]) ? in[k] : 0.0;
        factor = voices[k].oversampler.upsample (x, up[k]);
    }

    const double tolerance = params.convTol;
    const bool bypassAaf = params.bypAaf != 0;
    const double jitter = params.noise * params.jitter;
    const double zoneTolerance = tolerance * 0.4;
    const double noiseAmount = params.noise * 3.98e-5;

    for (int i = 0; i < factor; ++i)
    {
        for (size_t k = 0; k < voices.size(); ++k)
        {
            auto& v = voices[k];
            const double x = v.inputStage.process (up[k][i], inputGain, aaCornerHz, opAmpSlewVPerUs, bypassAaf);
            v.sar.trackAndHold (x, tolerance);
        }

        // One crystal serves the eight channels in turn: the tick's slot names the channel.
        ClockTick ticks[ConverterClock::maxTicks];
        const int numTicks = clock.advance (nativeRateHz * 8.0, jitter, ticks, false);
        for (int t = 0; t < numTicks; ++t)
            convertTick (ticks[t]);

        double y[numVoices];
        for (size_t k = 0; k < voices.size(); ++k)
        {
            auto& v = voices[k];
            // Reconstruction: the held level nine samples back plus the band-limited corrections.
            const uint32_t p = v.ringCounter;
            v.levelRing[p & transitionRingMask] = v.heldLevel;
            y[k] = v.levelRing[(p - 9) & transitionRingMask] + v.transitionRing[p & transitionRingMask];
            v.transitionRing[p & transitionRingMask] = 0.0;
            v.ringCounter = p + 1;
        }

        // The first pair of channels shares the ladder zone and its settings: their two ladders are
        // solved side by side.
        static_assert (voiceZones[0] == 0 && voiceZones[1] == 0);
        ChannelZoneFilter::processLadderPair (voices[0].zoneFilter, voices[1].zoneFilter, y, outputCornerHz, params.res,
                                              1.0, zoneTolerance, 1.0, 300.15, y);
        for (size_t k = 2; k < voices.size(); ++k)
            y[k] = voices[k].zoneFilter.process (y[k], outputCornerHz, params.res, 1.0, zoneTolerance, voiceZones[k], 1.0, 300.15);

        for (size_t k = 0; k < voices.size(); ++k)
        {
            if (params.noise > 0.0)
                y[k] += noise.nextGauss3() * noiseAmount;
            down[k][i] = y[k];
        }
    }

    Tdm8VoiceFrame frame;
    for (size_t k = 0; k < voices.size(); ++k)
    {
        const double y = voices[k].oversampler.downsample (down[k]) * outputGain;
        frame.voice[k] = y;
        frame.left += (1.0 - voices[k].pan) * 0.5 * y;
        frame.right += (1.0 + voices[k].pan) * 0.5 * y;
    }
    return frame;
}
