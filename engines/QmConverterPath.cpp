#include "engines/QmConverterPath.h"

namespace quillmarsh::tz48::engines
{

namespace
{
    // Each stream of the unit combines the unit seed with its own constant.
    constexpr uint64_t playbackClockSeedKey = 0xDAC01200ull;
    constexpr uint64_t outputNoiseSeedKey = 0x9015Eull;

    // Hold droop of the multiplexed machines per unit of component tolerance and oversampled sample.
    constexpr double droopPerTolerance = 1.8e-5;

    // The op-amp slew in V/us, moved into level units per sample over a 5 V full-scale swing.
    constexpr double voltsFullScale = 5.0;
} // namespace

QmConverterPath::QmConverterPath() noexcept
{
    outputNoise.seed (params.unitSeed);
    clock = computePlaybackClock (*profile, params, -1.0);
    wordRing.fill (2048);
}

void QmConverterPath::prepare (double sampleRate) noexcept
{
    oversampler.prepare (sampleRate);
    osRate = oversampler.rateHz();
    const double workingRate = std::max (osRate, 8000.0);

    inputStage.prepare (workingRate);
    adcClock.prepare (osRate, params.unitSeed);
    dacClock.prepare (osRate, params.unitSeed ^ playbackClockSeedKey);

    // The converters come back at stock tolerance; the next settings push applies the unit's own.
    sar.prepare (workingRate, params.unitSeed);
    ladder.prepare (workingRate, params.unitSeed);

    outputFilters.prepare (osRate, params.unitSeed);
    outputNoise.seed (params.unitSeed ^ outputNoiseSeedKey);
}

void QmConverterPath::reset() noexcept
{
    oversampler.reset();
    inputStage.reset();
    outputFilters.reset();
    ladder.reset();

    // Deterministic mode restarts every random stream, so the same input gives the same output.
    const bool reseed = params.detLock != 0;
    adcClock.reset (reseed);
    dacClock.reset (reseed);
    sar.reset (reseed);
    if (reseed)
        outputNoise.seed (params.unitSeed ^ outputNoiseSeedKey);

    encoderState = 0.0;
    memory.clear();

    transitionRing.fill (0.0);
    levelRing.fill (0.0);
    wordRing.fill (2048);
    ringCounter = 0;
    dacLevel = 0.0;
    lastDacWord = 2048;
}

void QmConverterPath::setParams (const EngineParams& newParams) noexcept
{
    params = sanitiseEngineParams (newParams);

    // The SAR's trim counts against the DAC's: a quarter of it, with the opposite sign.
    sar.rebuildLadder (params.convTol, params.msbTrim * -0.25);
    ladder.rebuild (params.convTol, params.phBits, params.msbTrim);
}

void QmConverterPath::updateDerived (double clockMorph) noexcept
{
    profile = &profileFor (params.hw);
    components = &componentsFor (params.hw);

    if (params.hw != lastHw || params.srOver != lastSrOver || params.pitchSt != lastPitchSt
        || params.hot45 != lastHot45 || clockMorph != lastClockMorph)
    {
        lastHw = params.hw;
        lastSrOver = params.srOver;
        lastPitchSt = params.pitchSt;
        lastHot45 = params.hot45;
        lastClockMorph = clockMorph;
        clock = computePlaybackClock (*profile, params, clockMorph);
    }

    osRate = oversampler.rateHz();

    inputGain = inputDb.gainFor (params.driveDb);
    const double driveCompensation = params.autoComp != 0 && params.driveDb > 0.0 ? -0.72 * params.driveDb : 0.0;
    outputGain = outputDb.gainFor (driveCompensation + params.outTrimDb);

    cutoffHz = params.cutoff > 15.0 ? params.cutoff : profile->outputCornerHz;
    slewVPerUs = params.opSlew > 0.05 ? std::clamp (params.opSlew, 0.25, 40.0) : profile->opAmpSlew;
    slewPerSample = slewVPerUs * 1.0e6 / voltsFullScale / osRate;
    droop = profile->crosstalk != 0 ? 1.0 - params.convTol * droopPerTolerance : 1.0;

    levelFromSampleValue = dacPlaysSampleValue (*profile);
}

} // namespace quillmarsh::tz48::engines
