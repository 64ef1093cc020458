#include "processor/core/Tz48ConverterCore.h"

#include "engines/PlaybackClock.h"
#include "processor/core/SubspaceProbe.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillmarsh::tz48
{

namespace
{
// Gains of the three difference monitors: unity, +18 dB and +36 dB.
constexpr double delta18Gain = 7.943282347242815;
constexpr double delta36Gain = 63.09573444801933;

// The difference monitors never send more than this to the outputs.
constexpr double deltaLimit = 4.0;

// Below this per-sample energy on both the dry and the active side the loudness match holds still.
constexpr double silenceEnergy = 2.5e-7;

constexpr double envelopeGateThreshold = 0.0004;
constexpr double gateGlide = 0.004;
constexpr double crosstalkScale = 0.48;

// A host sample that is not a number is heard, measured and passed on as silence.
inline double cleanInput (float x) noexcept
{
    return std::isfinite (x) ? static_cast<double> (x) : 0.0;
}

// Telemetry carries only finite values.
inline float displayValue (double x) noexcept
{
    const auto f = static_cast<float> (x);
    return std::isfinite (f) ? f : 0.0f;
}

inline double finiteOr (double x, double fallback) noexcept
{
    return std::isfinite (x) ? x : fallback;
}

inline bool isValidListenMode (ListenMode mode) noexcept
{
    return static_cast<uint8_t> (mode) < numListenModes;
}

struct OutputPair
{
    double left, right;
};

// The monitor stage of the Arena for one gain-matched sample pair of each side.
inline OutputPair listenOutput (ListenMode mode, bool xIsRef, double aL, double aR, double rL, double rR) noexcept
{
    const auto delta = [&] (double gain) {
        return OutputPair { std::clamp ((aL - rL) * gain, -deltaLimit, deltaLimit),
                            std::clamp ((aR - rR) * gain, -deltaLimit, deltaLimit) };
    };

    switch (mode)
    {
        case ListenMode::refSlot:   return { rL, rR };
        case ListenMode::splitLR:   return { (aL + aR) * 0.5, (rL + rR) * 0.5 };
        case ListenMode::delta0dB:  return delta (1.0);
        case ListenMode::delta18dB: return delta (delta18Gain);
        case ListenMode::delta36dB: return delta (delta36Gain);
        case ListenMode::blindAbx:  return xIsRef ? OutputPair { rL, rR } : OutputPair { aL, aR };
        case ListenMode::activeSlot:
        default:                    return { aL, aR };
    }
}
} // namespace

Tz48ConverterCore::Tz48ConverterCore() = default;

double Tz48ConverterCore::smoothingCoefficient (double seconds) const noexcept
{
    return 1.0 - std::exp (-1.0 / (seconds * sampleRate));
}

void Tz48ConverterCore::prepare (double newSampleRate, int blockSize)
{
    sampleRate = flooredRate (newSampleRate);
    blockSize = std::max (blockSize, 1);
    rackL.prepare (sampleRate, blockSize);
    rackR.prepare (sampleRate, blockSize);
    energyCoef = smoothingCoefficient (0.045);
    gainCoef = smoothingCoefficient (0.025);
    attackCoef = smoothingCoefficient (0.0012);
    releaseCoef = smoothingCoefficient (0.14);
    reset();
}

void Tz48ConverterCore::reset()
{
    rackL.reset();
    rackR.reset();

    for (auto* ring : { &telemetry.activeScope, &telemetry.refScope, &telemetry.dryScope })
        for (auto& entry : *ring)
            entry.store (0.0f, std::memory_order_relaxed);
    telemetry.scopeWritePos.store (0, std::memory_order_release);

    dryEnergy = activeEnergy = refEnergy = 0.0001;
    activeGain = refGain = 1.0;
    envelope = gate = 0.0;
    crossActive = crossRef = 0.0;

    for (auto* mod : { &mod1, &mod2 })
    {
        mod->phase = 0.0;
        mod->heldValue = 0.35;
        mod->rngState = modulatorSeed;
    }
}

void Tz48ConverterCore::configure (const SlotSettings slots[4], int activeSlot, int refSlot, ListenMode mode,
                                   bool autoGainOn, double morphAmount, bool xIsRef, double tempoBpm, bool displaysShown)
{
    if (slots == nullptr)
        return;

    activeSlotIndex = std::clamp (activeSlot, 0, 3);
    refSlotIndex = std::clamp (refSlot, 0, 3);
    listenMode = isValidListenMode (mode) ? mode : ListenMode::activeSlot;
    autoGain = autoGainOn;
    abxXIsRef = xIsRef;
    morph = clampFinite (morphAmount, 0.0, 1.0, 0.0);
    bpm = clampFinite (tempoBpm, 35.0, 260.0, 120.0);

    // The reference side is set up whenever it could differ from the active side; its engines
    // process only while it is heard, measured by the loudness match or shown on the displays.
    const bool referenceRuns = activeSlotIndex != refSlotIndex || listenMode != ListenMode::activeSlot || morph > 1.0e-5;
    const bool referenceNeeded = listenMode != ListenMode::activeSlot || autoGain || displaysShown;
    const bool referenceParked = ! referenceNeeded;

    const SlotSettings& a = slots[activeSlotIndex];
    const SlotSettings& r = slots[refSlotIndex];
    const double defaultModRate = EngineParams {}.modRate;

    mod1Rate = (1.0 - morph) * finiteOr (a.params.modRate, defaultModRate) + morph * finiteOr (r.params.modRate, defaultModRate);
    mod1Wave = morph >= 0.5 ? r.params.modWave : a.params.modWave;
    mod2Rate = finiteOr (r.params.modRate, defaultModRate);
    mod2Wave = r.params.modWave;

    const double releaseMs = clampFinite (a.params.envRelMs, 15.0, 1200.0, EngineParams {}.envRelMs);
    releaseCoef = smoothingCoefficient (releaseMs * 0.001);

    rackL.configure (a, r, referenceRuns, morph, 0, referenceParked);
    rackR.configure (a, r, referenceRuns, morph, rightSeedOffset, referenceParked);

    const PlaybackClock clock = computePlaybackClock (profileFor (a.params.hw), a.params, -1.0);
    const double clockRate = std::isfinite (clock.clockRate) ? clock.clockRate : profileFor (a.params.hw).nativeRateHz;
    telemetry.clockHz.store (displayValue (clockRate), std::memory_order_relaxed);
    telemetry.latencySamples.store (rackL.getLatencySamples(), std::memory_order_relaxed);
}

void Tz48ConverterCore::updateLoudnessMatch (const RackSample& l, const RackSample& r) noexcept
{
    const double eDry = (l.dryAligned * l.dryAligned + r.dryAligned * r.dryAligned) * 0.5;
    const double eActive = (l.activeOut * l.activeOut + r.activeOut * r.activeOut) * 0.5;
    const double eRef = (l.refOut * l.refOut + r.refOut * r.refOut) * 0.5;

    // Silence would drag every level toward zero; the match keeps what it learned instead.
    if (eDry > silenceEnergy || eActive > silenceEnergy)
    {
        dryEnergy += (eDry - dryEnergy) * energyCoef;
        activeEnergy += (eActive - activeEnergy) * energyCoef;
        refEnergy += (eRef - refEnergy) * energyCoef;
    }

    double targetActive = 1.0;
    double targetRef = 1.0;
    if (autoGain && dryEnergy > 1.0e-7)
    {
        if (activeEnergy > 1.0e-8)
            targetActive = std::clamp (std::sqrt (dryEnergy / activeEnergy), 0.125, 8.0);
        if (refEnergy > 1.0e-8)
            targetRef = std::clamp (std::sqrt (dryEnergy / refEnergy), 0.125, 8.0);
    }

    activeGain += (targetActive - activeGain) * gainCoef;
    refGain += (targetRef - refGain) * gainCoef;
}

void Tz48ConverterCore::process (float* left, float* right, int numSamples) noexcept
{
    const uint32_t n = (left != nullptr && numSamples > 0) ? static_cast<uint32_t> (numSamples) : 0u;
    const bool stereo = right != nullptr;
    const bool staged = stereo && stagedChannels && rackL.canStageSamples() && rackR.canStageSamples();

    float inPeakL = 0.0f, inPeakR = 0.0f, outPeakL = 0.0f, outPeakR = 0.0f;
    double nullSum = 0.0;
    double envShaped = 0.0;
    double mod1Value = 0.0;
    uint32_t writePos = telemetry.scopeWritePos.load (std::memory_order_relaxed);

    struct InputPair
    {
        double left, right;
    };

    // One input sample pair: the peaks and the envelope follower take it in.
    const auto takeInput = [&] (uint32_t i) noexcept {
        const double inL = cleanInput (left[i]);
        const double inR = stereo ? cleanInput (right[i]) : inL;

        inPeakL = std::max (inPeakL, static_cast<float> (std::abs (inL)));
        inPeakR = std::max (inPeakR, static_cast<float> (std::abs (inR)));

        // Peak follower with a fast attack and the slot's release, and a slow gate that opens on signal.
        const double peak = std::max (std::abs (inL), std::abs (inR));
        envelope += (peak - envelope) * (peak > envelope ? attackCoef : releaseCoef);
        gate += ((envelope > envelopeGateThreshold ? 1.0 : 0.0) - gate) * gateGlide;
        return InputPair { inL, inR };
    };

    // Modulated settings move on a grid counted from the start of every block; true when sample i
    // is on it (the modulators have then moved, and the racks take the new values).
    double mod2Value = 0.0;
    const auto modulationDue = [&] (uint32_t i) noexcept {
        if ((i & (modulationInterval - 1)) != 0)
            return false;
        envShaped = std::pow (std::clamp (1.45 * envelope, 0.0, 1.0), 0.85);
        mod1Value = advanceModulator (mod1, mod1Rate, mod1Wave, bpm, sampleRate);
        mod2Value = advanceModulator (mod2, mod2Rate, mod2Wave, bpm, sampleRate);
        return true;
    };

    // The loudness match, the listen mode, the outputs and the scopes for sample i.
    const auto deliver = [&] (uint32_t i, const RackSample& l, const RackSample& r) noexcept {
        crossActive = r.activeOut;
        crossRef = r.refOut;

        updateLoudnessMatch (l, r);
        const double aL = activeGain * l.activeOut;
        const double aR = activeGain * r.activeOut;
        const double rL = refGain * l.refOut;
        const double rR = refGain * r.refOut;
        const double dL = aL - rL;
        const double dR = aR - rR;
        nullSum += (dL * dL + dR * dR) * 0.5;

        const auto [outL, outR] = listenOutput (listenMode, abxXIsRef, aL, aR, rL, rR);

        left[i] = static_cast<float> (outL);
        outPeakL = std::max (outPeakL, std::abs (left[i]));
        if (stereo)
        {
            right[i] = static_cast<float> (outR);
            outPeakR = std::max (outPeakR, std::abs (right[i]));
        }

        const uint32_t slot = writePos & ConverterTelemetry::scopeMask;
        telemetry.activeScope[slot].store (displayValue ((aL + aR) * 0.5), std::memory_order_relaxed);
        telemetry.refScope[slot].store (displayValue ((rL + rR) * 0.5), std::memory_order_relaxed);
        telemetry.dryScope[slot].store (displayValue ((l.dryAligned + r.dryAligned) * 0.5), std::memory_order_relaxed);
        telemetry.scopeWritePos.store (++writePos, std::memory_order_release);
    };

    if (staged && n > 0)
    {
        // Each channel's converter begins its next sample (the part that reads no crosstalk) while
        // the other channel's last output solve settles: the right one beside the left one's of
        // the same sample, the left one beside the right one's of the sample before. The left
        // converter takes the next sample's modulation before it begins, the right one after it
        // has finished the current sample; every value is as when the channels run in turn.
        InputPair next = takeInput (0);
        if (modulationDue (0))
        {
            rackL.applyModulation (envShaped, gate, mod1Value, mod2Value);
            rackR.applyModulation (envShaped, gate, mod1Value, mod2Value);
        }
        rackL.beginStagedSample (next.left);

        for (uint32_t i = 0; i < n; ++i)
        {
            const InputPair in = next;
            const RackSample l = rackL.finishStagedSample (in.left, crosstalkScale * crossActive,
                                                           [&]() noexcept { rackR.beginStagedSample (in.right); });
            bool rightModulationDue = false;
            const RackSample r = rackR.finishStagedSample (in.right, l.activeOut, [&]() noexcept {
                if (i + 1 == n)
                    return;
                next = takeInput (i + 1);
                rightModulationDue = modulationDue (i + 1);
                if (rightModulationDue)
                    rackL.applyModulation (envShaped, gate, mod1Value, mod2Value);
                rackL.beginStagedSample (next.left);
            });
            if (rightModulationDue)
                rackR.applyModulation (envShaped, gate, mod1Value, mod2Value);
            deliver (i, l, r);
        }
    }
    else
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            const InputPair in = takeInput (i);
            if (modulationDue (i))
            {
                rackL.applyModulation (envShaped, gate, mod1Value, mod2Value);
                if (stereo)
                    rackR.applyModulation (envShaped, gate, mod1Value, mod2Value);
            }

            // The left converter hears last sample's right outputs; the right one hears the left ones of this sample.
            const RackSample l = rackL.processSample (in.left, crosstalkScale * crossActive, crosstalkScale * crossRef);
            const RackSample r = stereo ? rackR.processSample (in.right, l.activeOut, l.refOut) : l;
            deliver (i, l, r);
        }
    }

    telemetry.inPeakL.store (displayValue (inPeakL), std::memory_order_relaxed);
    telemetry.inPeakR.store (displayValue (inPeakR), std::memory_order_relaxed);
    telemetry.outPeakL.store (displayValue (outPeakL), std::memory_order_relaxed);
    telemetry.outPeakR.store (displayValue (outPeakR), std::memory_order_relaxed);
    telemetry.envLevel.store (displayValue (envShaped), std::memory_order_relaxed);
    telemetry.modValue.store (displayValue (mod1Value), std::memory_order_relaxed);

    const double meanNull = n > 0 ? nullSum / static_cast<double> (n) : 0.0;
    const double nullDb = meanNull > 1.0e-32 ? 10.0 * std::log10 (meanNull) : -160.0;
    telemetry.nullResidualDb.store (std::isfinite (nullDb) ? static_cast<float> (nullDb) : -160.0f, std::memory_order_relaxed);
    telemetry.activeGainDb.store (displayValue (20.0 * std::log10 (std::max (activeGain, 1.0e-4))), std::memory_order_relaxed);
    telemetry.refGainDb.store (displayValue (20.0 * std::log10 (std::max (refGain, 1.0e-4))), std::memory_order_relaxed);

    publishSubspaces (outPeakL);
}

void Tz48ConverterCore::publishSubspaces (float outPeakL) noexcept
{
    std::array<double, ConverterTelemetry::numSubspaces> levels {};
    if (readSubspaceEnergies (rackL.activeEngine(), levels))
    {
        for (auto& level : levels)
            level = std::sqrt (std::max (level, 0.0));
    }
    else
    {
        // Engines without a component split show their output peak on the first bar.
        levels.fill (0.0);
        levels[0] = outPeakL * 0.707;
    }

    for (size_t k = 0; k < levels.size(); ++k)
        telemetry.subspaceRms[k].store (displayValue (levels[k]), std::memory_order_relaxed);
}

void Tz48ConverterCore::feedTelemetry (const float* reference, const float* left, const float* right, int numSamples,
                                       float envLevel, float modValue) noexcept
{
    const uint32_t n = (left != nullptr && numSamples > 0) ? static_cast<uint32_t> (numSamples) : 0u;

    float inPeak = 0.0f, outPeakL = 0.0f, outPeakR = 0.0f;
    double sumMid = 0.0, sumDiff = 0.0, sumDelta = 0.0;
    double previousDiff = 0.0;
    uint32_t writePos = telemetry.scopeWritePos.load (std::memory_order_relaxed);

    for (uint32_t i = 0; i < n; ++i)
    {
        const auto ref = static_cast<float> (reference != nullptr ? cleanInput (reference[i]) : 0.0);
        const auto l = static_cast<float> (cleanInput (left[i]));
        const auto r = right != nullptr ? static_cast<float> (cleanInput (right[i])) : l;
        const float mid = (l + r) * 0.5f;

        const uint32_t slot = writePos & ConverterTelemetry::scopeMask;
        telemetry.activeScope[slot].store (displayValue (mid), std::memory_order_relaxed);
        telemetry.refScope[slot].store (displayValue (mid), std::memory_order_relaxed);
        telemetry.dryScope[slot].store (ref, std::memory_order_relaxed);
        telemetry.scopeWritePos.store (++writePos, std::memory_order_release);

        // The deck's converter against its clean voices: the difference stands in for the
        // converter's colour, its sample-to-sample change for the hold and glitch edges.
        const double diff = static_cast<double> (mid) - static_cast<double> (ref);
        const double delta = diff - previousDiff;
        previousDiff = diff;
        sumMid += static_cast<double> (mid) * static_cast<double> (mid);
        sumDiff += diff * diff;
        sumDelta += delta * delta;

        inPeak = std::max (inPeak, std::abs (ref));
        outPeakL = std::max (outPeakL, std::abs (l));
        outPeakR = std::max (outPeakR, std::abs (r));
    }

    const double m = n > 0 ? 1.0 / static_cast<double> (n) : 0.0;
    const double rmsMid = std::sqrt (m * sumMid);
    const double rmsDiff = std::sqrt (m * sumDiff);
    const double rmsDelta = std::sqrt (m * sumDelta);
    const std::array<double, ConverterTelemetry::numSubspaces> levels { rmsMid, 0.42 * rmsDiff, 0.55 * rmsDelta,
                                                                        0.018 * rmsDiff, 0.014 * rmsDelta };
    for (size_t k = 0; k < levels.size(); ++k)
        telemetry.subspaceRms[k].store (displayValue (levels[k]), std::memory_order_relaxed);

    telemetry.inPeakL.store (displayValue (inPeak), std::memory_order_relaxed);
    telemetry.inPeakR.store (displayValue (inPeak), std::memory_order_relaxed);
    telemetry.outPeakL.store (displayValue (outPeakL), std::memory_order_relaxed);
    telemetry.outPeakR.store (displayValue (outPeakR), std::memory_order_relaxed);
    telemetry.envLevel.store (displayValue (std::isfinite (envLevel) ? envLevel : 0.0f), std::memory_order_relaxed);
    telemetry.modValue.store (displayValue (std::isfinite (modValue) ? modValue : 0.0f), std::memory_order_relaxed);
    telemetry.nullResidualDb.store (-160.0f, std::memory_order_relaxed);
}

} // namespace quillmarsh::tz48
