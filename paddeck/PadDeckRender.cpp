/*
 * Renders one block of the eight-pad sampler. Pending pad triggers are taken first, then one bank
 * is fixed for the whole block and each pad's chop window, pitch step, gain and hold level are
 * read once into a PadBlock. Per sample, the sequencer grid and note repeat start voices, every
 * active voice reads its sample with linear interpolation between its window edges, and the dry
 * mix drives an envelope follower. Every 16 samples the envelope and a modulator retune the
 * converter bank, which then colours the voices when enabled. Meters, velocity and playheads are
 * stored once at the end.
 */
#include "paddeck/Tz48Tdm8PadDeck.h"

#include "engines/blocks/RandomStream.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{

namespace
{
    constexpr auto relaxed = std::memory_order_relaxed;

    // Tempo-synced modulator rates as multiples of the beat frequency, slowest first.
    constexpr std::array<double, 8> tempoSyncMultipliers { 0.125, 0.25, 0.5, 1.0, 1.333333333, 2.0, 4.0, 8.0 };

    // The voices' edges ramp over this many samples so a chop never clicks.
    constexpr double edgeFadeSamples = 16.0;

    /** One pad's view of the block: its sample, window, pitch step, gain and hold. */
    struct PadBlock
    {
        const float* data = nullptr;
        int64_t frames = 0;
        double windowStart = 0.0; // s0
        double windowEnd = 0.0;   // e0
        double step = 1.0;
        double gainLinear = 1.0;
        float held = 0.0f;
    };

    /** Note-repeat timing: a cycle of `period` samples with two ticks, the second at `split`. */
    struct RepeatTiming
    {
        double period = 16.0;
        double split = 0.5;

        // Counts two ticks per period: with period 16 and split 0.5, count 24 gives q = 1.5, whole
        // 1 and tick 3.
        uint64_t tickAt (uint64_t count) const noexcept
        {
            const double q = static_cast<double> (count) / period;
            const double whole = std::floor (q);
            return 2 * static_cast<uint64_t> (whole) + (q - whole >= split ? 1 : 0);
        }
    };
} // namespace

void Tz48Tdm8PadDeck::render (float* left, float* right, int numSamples, bool sequencerRunning, double bpm,
                              bool replaceOutput, bool useConverterBank, float* monoReference, float* envelopeOut,
                              float* modulatorOut, float* const* directOuts) noexcept
{
    // A missing left buffer or negative count renders no samples, but triggers, bank acquisition
    // and meters still run.
    if (left == nullptr || numSamples < 0)
        numSamples = 0;

    const double fs = sampleRate.load (relaxed);

    // Trigger requests from the editor and MIDI, each taken exactly once.
    for (int pad = 0; pad < numPads; ++pad)
    {
        // Exchanging with zero consumes each request, so one press starts one voice even if
        // several were queued.
        const float requested = pendingVelocity[(size_t) pad].exchange (0.0f, relaxed);
        if (requested > 0.0f)
            startVoice (pad, requested, true);
    }

    // The bank for this block; when the flag is busy the bank of the previous block plays on.
    const SampleBank& bank = *bankExchange.acquireForBlock();

    std::array<PadBlock, numPads> pads;
    bool anyHeld = false;
    for (size_t k = 0; k < pads.size(); ++k)
    {
        auto& pb = pads[k];
        const auto& samples = bank.samples[k];
        pb.data = samples.data();
        pb.frames = static_cast<int64_t> (samples.size());

        if (pb.frames >= 4)
        {
            float chopStart = padChopStart[k].load (relaxed);
            float chopEnd = padChopEnd[k].load (relaxed);
            chopStart = std::isfinite (chopStart) ? std::clamp (chopStart, 0.0f, 1.0f) : 0.0f;
            chopEnd = std::isfinite (chopEnd) ? std::clamp (chopEnd, 0.0f, 1.0f) : 1.0f;

            const float last = static_cast<float> (pb.frames - 1);
            // The window always spans at least two frames: with 1000 frames and both chop points
            // at 0.5, s0 = 499 and e0 = max(499, 501) = 501.
            const int64_t s0 = std::clamp<int64_t> (static_cast<int64_t> (last * chopStart), 0, pb.frames - 3);
            const int64_t e0 = std::min (std::max (static_cast<int64_t> (last * chopEnd), s0 + 2), pb.frames - 1);
            pb.windowStart = static_cast<double> (s0);
            pb.windowEnd = static_cast<double> (e0);
        }

        pb.step = pitchRatio * static_cast<double> (padTuneRatio[k].load (relaxed));
        const float gain = padGainLinear[k].load (relaxed);
        pb.gainLinear = std::isfinite (gain) ? gain : 1.0;

        const float heldLevel = std::max (uiHeld[k].load (relaxed), midiHeld[k].load (relaxed));
        // The stronger of the editor and MIDI holds becomes the repeat velocity; zero means the
        // pad is not held.
        pb.held = heldLevel > 0.0f ? heldLevel : 0.0f;
        anyHeld = anyHeld || pb.held > 0.0f;
    }

    // Tempo, swing and note-repeat timing for the block.
    const double tempo = clampFinite (bpm, 40.0, 240.0, 93.0);
    // At 48000 Hz and 120 BPM a beat is 24000 samples, a sixteenth 6000 and an eighth 12000.
    const double beatSamples = fs * (60.0 / tempo);
    const double sixteenth = beatSamples * 0.25;
    const double eighth = 2.0 * sixteenth;
    const double swing = std::clamp (params.seqSwing * 0.01, 0.5, 0.75);

    const int repeatMode = std::clamp (params.noteRpt, 0, 5);
    RepeatTiming repeat;
    switch (repeatMode)
    {
        case 1: repeat = { beatSamples, swing }; break;
        case 2: repeat = { beatSamples * 0.6666666666666666, 0.5 }; break;
        case 3: repeat = { eighth, swing }; break;
        case 4: repeat = { beatSamples * 0.3333333333333333, 0.5 }; break;
        case 5: repeat = { sixteenth, 0.5 }; break;
        default: break;
    }
    const double repeatPeriod = repeat.period;
    // Minimum gap after any trigger before note repeat may retrigger, taken from the unclamped
    // period: a 6000-sample sixteenth gives 1500.
    const uint64_t repeatSpacing = std::max<uint64_t> (16, static_cast<uint64_t> (repeatPeriod * 0.25));
    // Mode 0 keeps the default 16-sample period; the floor keeps tickAt from dividing by a tiny
    // period.
    repeat.period = std::max (repeatPeriod, 16.0);

    // Note repeat runs while a mode is chosen and a pad is held; a new hold starts its own clock
    // (or follows the sequencer's), and the first retrigger waits for the next tick.
    const bool repeating = repeatMode > 0 && anyHeld;
    if (repeating)
    {
        if (! repeatActive)
        {
            repeatActive = true;
            uint64_t start = sequencerClock;
            if (! sequencerRunning)
            {
                repeatClock = 0;
                start = 0;
            }
            // Starting from the current tick means the first retrigger waits for the next tick
            // rather than firing at once.
            lastRepeatTick = repeat.tickAt (start);
        }
    }
    else
    {
        repeatActive = false;
        lastRepeatTick = noRepeatTick;
    }

    // The grid is copied once per block so each step reads a consistent pattern; it stays empty
    // when the sequencer is stopped.
    StepPattern grid {};
    if (sequencerRunning)
    {
        for (size_t pad = 0; pad < (size_t) numPads; ++pad)
            for (size_t step = 0; step < (size_t) numSteps; ++step)
                grid[pad][step] = stepGrid[pad][step].load (relaxed);
    }
    else
    {
        // Resetting to -1 makes step 0 fire when the sequencer starts again.
        lastStep = -1;
        displayStep.store (-1, relaxed);
    }

    // The modulator's rate is constant over the block.
    double modRate = std::clamp (params.modRate, 0.05, 16.0);
    if (params.modWave == 3)
    {
        // Maps 0.05 to 16 on a log scale onto the eight multipliers (16 / 0.05 = 320): a rate of
        // 16 picks index 7, giving 16 Hz at 120 BPM.
        const double r = std::clamp (std::log (modRate / 0.05) / std::log (320.0), 0.0, 1.0);
        const auto index = std::min<long> (std::lround (7.0 * r), 7);
        modRate = tempo / 60.0 * tempoSyncMultipliers[(size_t) index];
    }
    // The phase advances once per 16-sample modulation update, hence the factor 16.
    const double modPhaseStep = modRate * 16.0 / fs;
    const double modDepth = std::clamp (params.modDepth, -1.0, 1.0);
    const double mix = std::clamp (params.mix, 0.0, 1.0);
    const bool modulationActive = std::abs (params.decayGrit) > 0.001 || std::abs (modDepth) > 0.001;

    std::array<double, numPads> blockPeak {};
    double lastEnvelope = 0.0;
    double lastModulation = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        // Counters stop at the ceiling instead of wrapping, so a long-idle pad still passes the
        // repeat spacing test.
        for (auto& count : samplesSinceTrigger)
            if (count < triggerCounterCeiling)
                ++count;

        if (sequencerRunning)
        {
            const uint64_t c = sequencerClock++;
            const double t = static_cast<double> (c) / eighth;
            const double whole = std::floor (t);
            // Sixteen steps span one bar; each odd step waits for the swing share of its eighth.
            const int step = 2 * static_cast<int> (static_cast<uint64_t> (whole) & 7) + (t - whole >= swing ? 1 : 0);
            if (step != lastStep)
            {
                lastStep = step;
                displayStep.store (step, relaxed);
                for (int pad = 0; pad < numPads; ++pad)
                {
                    const uint8_t hit = grid[(size_t) pad][(size_t) step];
                    if (hit != 0)
                        startVoice (pad, static_cast<float> (hit) / 127.0f, true);
                }
            }
        }

        if (repeating)
        {
            // The clock was already advanced above, so minus one is this sample's value; without
            // the sequencer the repeat keeps its own clock.
            uint64_t c = sequencerClock - 1;
            if (! sequencerRunning)
                c = repeatClock++;
            const uint64_t tick = repeat.tickAt (c);
            if (tick != lastRepeatTick)
            {
                lastRepeatTick = tick;
                for (int pad = 0; pad < numPads; ++pad)
                    if (pads[(size_t) pad].held > 0.0f && samplesSinceTrigger[(size_t) pad] >= repeatSpacing)
                        startVoice (pad, pads[(size_t) pad].held, false);
            }
        }

        double dryL = 0.0, dryR = 0.0;
        double voiceOut[numPads] {};
        bool sounding = false;

        for (size_t k = 0; k < voices.size(); ++k)
        {
            auto& voice = voices[k];
            if (! voice.active)
                continue;

            const auto& pb = pads[k];
            if (pb.frames < 4)
            {
                voice.active = false;
                continue;
            }

            if (voice.needsStart)
            {
                // A fresh voice starts at the window edge its direction reads from.
                voice.position = voice.reverse ? pb.windowEnd : pb.windowStart;
                voice.needsStart = false;
            }

            const double position = voice.position;
            // A position that is not finite (a runaway pitch step) must never index the sample.
            if (! std::isfinite (position) || (voice.reverse ? position <= pb.windowStart : position >= pb.windowEnd))
            {
                voice.active = false;
                continue;
            }
            sounding = true;

            // Keeping p just below the last frame leaves j + 1 in range for the interpolation.
            const double p = std::clamp (position, 0.0, static_cast<double> (pb.frames - 1) - 1.0e-6);
            const auto j = static_cast<size_t> (p);
            const float a = pb.data[j];
            const float x = a + (pb.data[j + 1] - a) * static_cast<float> (p - static_cast<double> (j));

            // Ramp near either edge: 4 samples past windowStart the fade is 4 / 16 = 0.25.
            const double fade = std::clamp (std::min ({ 1.0, (position - pb.windowStart) / edgeFadeSamples,
                                                        (pb.windowEnd - position) / edgeFadeSamples }),
                                            0.0, 1.0);

            if (voice.choked)
            {
                // A choked voice decays geometrically and stops once its gain falls below 1e-4.
                voice.gain *= chokeCoefficient;
                if (voice.gain < 1.0e-4f)
                    voice.active = false; // this sample still sounds
            }

            const double out = static_cast<double> (x * voice.velocity * voice.gain) * fade * pb.gainLinear;
            voiceOut[k] = out;
            // A pan position of 0 gives each side half of the voice.
            dryL += (1.0 - padPanPositions[k]) * out * 0.5;
            dryR += (1.0 + padPanPositions[k]) * out * 0.5;

            voice.position = voice.reverse ? position - pb.step : position + pb.step;
        }

        if (monoReference != nullptr)
            monoReference[i] = static_cast<float> ((dryL + dryR) * 0.5);

        const double peak = std::max (std::abs (dryL), std::abs (dryR));
        // One-pole follower with separate attack and release coefficients depending on whether the
        // peak rises or falls.
        envelopeLevel += (peak - envelopeLevel) * (peak > envelopeLevel ? envelopeAttack : envelopeRelease);

        // Modulation every 16 samples from the block start: the envelope and the modulator move
        // the converter's filter corner, bit depth and glitch energy.
        if (useConverterBank && (i & 15) == 0)
        {
            const double env = std::pow (std::clamp (envelopeLevel * 1.45, 0.0, 1.0), 0.85);

            modPhase += modPhaseStep;
            if (modPhase >= 1.0)
            {
                // Each wrap of the phase also draws a new random value, which waves other than 0
                // and 1 hold until the next wrap.
                modPhase -= std::floor (modPhase);
                modRandomState += 0x9E3779B97F4A7C15ull;
                modHeldValue = unitFromBits (splitMix64Mix (modRandomState)) * 2.0 - 1.0;
            }

            double mod = modHeldValue;
            if (params.modWave == 0)
                mod = std::sin (2.0 * std::numbers::pi * modPhase);
            else if (params.modWave == 1)
                mod = modPhase < 0.5 ? 4.0 * modPhase - 1.0 : 3.0 - 4.0 * modPhase;

            // Shift is in semitones: 12 doubles the cutoff, so a base of 8800 Hz becomes 17600 Hz.
            const double shift = env * params.envFilterSt + modDepth * 24.0 * mod;
            if (modulationActive || std::abs (shift) > 0.001)
            {
                EngineParams modulated = params;
                modulated.bypPost = 0;
                const double base = modulated.cutoff > 15.0 ? modulated.cutoff : 8800.0;
                modulated.cutoff = std::clamp (base * std::exp2 (shift / 12.0), 25.0, 22000.0);
                // The gate opens as the envelope falls while signal remains, so positive grit hits
                // the decay and negative grit follows the envelope.
                const double gate =
                    (peak > 1.0e-4 || envelopeLevel > 4.0e-4) ? std::clamp (1.0 - env, 0.0, 1.0) : 0.0;
                const double grit = params.decayGrit >= 0.0 ? params.decayGrit * gate : -params.decayGrit * env;
                modulated.phBits = std::clamp (modulated.phBits - 5.5 * grit - 1.5 * std::max (0.0, modDepth * mod),
                                               4.0, 16.0);
                modulated.glitch = std::clamp ((1.0 + 1.25 * grit) * modulated.glitch, 0.0, 4.0);
                converterBank.setParams (modulated);
            }

            lastEnvelope = env;
            lastModulation = mod;
        }

        // Silent samples in mixing mode leave the main output untouched and skip the converter,
        // but still zero the direct outputs.
        if (! sounding && ! replaceOutput)
        {
            if (directOuts != nullptr)
                for (int k = 0; k < numPads; ++k)
                    if (directOuts[k] != nullptr)
                        directOuts[k][i] = 0.0f;
            continue;
        }

        double outL = dryL, outR = dryR;
        const double* direct = voiceOut;
        Tdm8VoiceFrame frame;
        if (useConverterBank)
        {
            // The converter's per-voice output replaces the dry voices for the direct outputs and
            // meters.
            frame = converterBank.processVoices (voiceOut);
            outL = frame.left * mix + dryL * (1.0 - mix);
            outR = frame.right * mix + dryR * (1.0 - mix);
            direct = frame.voice.data();
        }

        if (replaceOutput)
        {
            left[i] = static_cast<float> (outL);
            if (right != nullptr)
                right[i] = static_cast<float> (outR);
        }
        else
        {
            left[i] += static_cast<float> (outL);
            if (right != nullptr)
                right[i] += static_cast<float> (outR);
        }

        for (size_t k = 0; k < (size_t) numPads; ++k)
        {
            if (directOuts != nullptr && directOuts[k] != nullptr)
                directOuts[k][i] = static_cast<float> (direct[k]);
            blockPeak[k] = std::max (blockPeak[k], std::abs (direct[k]));
        }
    }

    if (envelopeOut != nullptr)
        *envelopeOut = static_cast<float> (lastEnvelope);
    if (modulatorOut != nullptr)
        *modulatorOut = static_cast<float> (lastModulation);

    for (size_t k = 0; k < (size_t) numPads; ++k)
    {
        const auto& voice = voices[k];
        // Meters fall by 14 percent per block unless the block's peak is higher.
        const float decayed = meterLevel[k].load (relaxed) * 0.86f;
        meterLevel[k].store (std::max (decayed, static_cast<float> (blockPeak[k])), relaxed);
        meterVelocity[k].store (voice.active ? voice.velocity : 0.0f, relaxed);

        const int64_t n = pads[k].frames;
        // A playhead of -1 marks a pad that is not playing or has too short a sample.
        const float head = voice.active && n >= 2
                               ? static_cast<float> (std::clamp (voice.position / static_cast<double> (n - 1), 0.0, 1.0))
                               : -1.0f;
        playhead[k].store (head, relaxed);
    }
}

} // namespace quillmarsh::tz48
