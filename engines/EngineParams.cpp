/*
 * Implements the sanitiser by copying the input block and then overwriting each bounded field with
 * a clamped value. A non-finite real falls back to the value in a default-constructed block.
 * unitSeed and autoComp are carried over as given.
 */
#include "engines/EngineParams.h"

namespace quillmarsh::tz48
{

EngineParams sanitiseEngineParams (const EngineParams& in) noexcept
{
    // Supplies the fallbacks: a NaN driveDb becomes 0 and a NaN res becomes 0.08.
    const EngineParams d;
    EngineParams p = in;

    // Any non-zero byte becomes 1, so 7 turns into 1.
    auto flag = [] (uint8_t v) { return static_cast<uint8_t> (v != 0 ? 1 : 0); };

    // Pins an index past the table to the last profile, 10, the same row profileFor would pick.
    p.hw = in.hw < numConverterProfiles ? in.hw : static_cast<uint8_t> (numConverterProfiles - 1);
    p.driveDb = clampFinite (in.driveDb, -96.0, 48.0, d.driveDb);
    p.outTrimDb = clampFinite (in.outTrimDb, -96.0, 48.0, d.outTrimDb);
    // The clock snapping tops out at 250 kHz; above that an override only inflates loop counts.
    p.srOver = clampFinite (in.srOver, 0.0, 250000.0, d.srOver);
    p.pitchSt = clampFinite (in.pitchSt, -48.0, 48.0, d.pitchSt);
    p.hot45 = flag (in.hot45);
    p.convTol = clampFinite (in.convTol, 0.0, 10.0, d.convTol);
    p.jitter = clampFinite (in.jitter, 0.0, 10.0, d.jitter);
    p.glitch = clampFinite (in.glitch, 0.0, 10.0, d.glitch);
    // This fallback is the literal 0, which equals the field's default.
    p.crosstalkIn = clampFinite (in.crosstalkIn, -16.0, 16.0, 0.0);
    p.bleed = clampFinite (in.bleed, 0.0, 10.0, d.bleed);
    p.bypAaf = flag (in.bypAaf);
    p.bypPost = flag (in.bypPost);
    // The lower bound of -1 keeps the unset marker; values between -1 and 0 also pass through.
    p.cutoff = clampFinite (in.cutoff, -1.0, 400000.0, d.cutoff);
    p.res = clampFinite (in.res, 0.0, 1.0, d.res);
    // The field is unsigned, so only the top needs a check: 9 becomes 3.
    p.chanMode = in.chanMode <= 3 ? in.chanMode : static_cast<uint8_t> (3);
    p.s440 = flag (in.s440);
    p.twoPole = flag (in.twoPole);
    p.noise = clampFinite (in.noise, 0.0, 10.0, d.noise);
    p.detLock = flag (in.detLock);
    p.msbTrim = clampFinite (in.msbTrim, -64.0, 64.0, d.msbTrim);
    p.mf6Ratio = clampFinite (in.mf6Ratio, 1.0, 1000.0, d.mf6Ratio);
    p.opSlew = clampFinite (in.opSlew, 0.0, 1000.0, d.opSlew);
    p.mix = clampFinite (in.mix, 0.0, 1.0, d.mix);
    p.envFilterSt = clampFinite (in.envFilterSt, -96.0, 96.0, d.envFilterSt);
    p.envRelMs = clampFinite (in.envRelMs, 1.0, 10000.0, d.envRelMs);
    p.decayGrit = clampFinite (in.decayGrit, -1.0, 1.0, d.decayGrit);
    p.modRate = clampFinite (in.modRate, 0.001, 100.0, d.modRate);
    p.modDepth = clampFinite (in.modDepth, -1.0, 1.0, d.modDepth);
    // Integer fields cannot be NaN, so plain comparisons suffice: noteRpt -2 becomes 0, and 8
    // becomes 5.
    p.modWave = in.modWave < 0 ? 0 : (in.modWave > 3 ? 3 : in.modWave);
    p.seqSwing = clampFinite (in.seqSwing, 0.0, 100.0, d.seqSwing);
    p.noteRpt = in.noteRpt < 0 ? 0 : (in.noteRpt > 5 ? 5 : in.noteRpt);
    p.phClean = clampFinite (in.phClean, 0.0, 10.0, d.phClean);
    p.phSinc = clampFinite (in.phSinc, 0.0, 10.0, d.phSinc);
    p.phFold = clampFinite (in.phFold, 0.0, 10.0, d.phFold);
    p.phQuant = clampFinite (in.phQuant, 0.0, 10.0, d.phQuant);
    p.phGlitch = clampFinite (in.phGlitch, 0.0, 10.0, d.phGlitch);
    p.phMorph = clampFinite (in.phMorph, 0.0, 1.0, d.phMorph);
    p.phBits = clampFinite (in.phBits, 1.0, 24.0, d.phBits);
    return p;
}

} // namespace quillmarsh::tz48
