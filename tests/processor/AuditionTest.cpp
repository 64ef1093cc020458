// The audition programs, their setters, the noise and the loop player, checked against the programs'
// formulas evaluated here on their own, and the live/offline separation of their running state.

#include "ProcessorTestHelpers.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using namespace tz48test;

namespace
{
    constexpr double pi = std::numbers::pi;

    /** The programs' xorshift noise from a given state; returns the value and advances the state. */
    double referenceNoise (uint32_t& state)
    {
        // Xorshift with shifts 13, 17 and 5. The low 16 bits map onto [-1, 1): x = 0 gives -1.0,
        // and 0xFFFF gives 65535 / 32768 - 1 ≈ 0.99997. A zero result is replaced only in the
        // stored state, so the value returned for it is still -1.0.
        uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x == 0 ? 0x1200beefu : x;
        return (double) (x & 0xFFFF) / 32768.0 - 1.0;
    }

    // A 16-step bar with steps of S = 15/93 s. u counts steps, step is the step within the bar and
    // d is the time since the step began. Kicks fall on steps 0, 7 and 10, and more softly on 15.
    // Snares fall on 4 and 12, with a ghost on 9. Hats play on every step, shorter on odd steps
    // and open on 6 and 14. The sum goes through tanh, with slightly different left and right
    // weights. At t = 0 only the hat noise 0.18 × 0.65 × n = 0.117 n remains.
    std::pair<double, double> referenceBreak (double t, double n)
    {
        const double S = 15.0 / 93.0;
        const double u = t / S;
        const int step = (int) std::trunc (u) % 16;
        const double d = (u - std::floor (u)) * S;

        const double kickAmp = (step == 0 || step == 7 || step == 10) ? 0.85 : (step == 15 ? 0.55 : 0.0);
        const double kick = kickAmp * std::exp (-11.5 * d) * std::sin (2 * pi * (54 * d + 2.1 * (1 - std::exp (-55 * d))));

        double level = 0, decay = 0;
        if (step == 4 || step == 12) { level = 0.76; decay = 14.5; }
        if (step == 9) { level = 0.28; decay = 28; }
        const double snare = level * (0.58 * n * std::exp (-decay * d)
                                      + 0.48 * std::exp (-22 * d) * std::sin (2 * pi * (192 * d + 0.4 * (1 - std::exp (-90 * d)))));

        double hatDecay = step % 2 == 1 ? 58 : 40, hatLevel = 0.18;
        if (step == 6 || step == 14) { hatDecay = 12; hatLevel = 0.28; }
        const double hat = hatLevel * (0.35 * std::sin (2 * pi * 6840 * t) * std::sin (2 * pi * 4310 * t) + 0.65 * n)
                           * std::exp (-hatDecay * d);

        return { 0.85 * std::tanh (1.05 * (1.04 * snare + kick + 0.88 * hat)),
                 0.85 * std::tanh (1.05 * (0.96 * snare + kick + 1.12 * hat)) };
    }

    // Steps of 15/92 s. The note lasts steps 0–5 at 51.91 Hz, 6–9 at 46.25 Hz and 10–15 at 58.27
    // Hz. tau is the time since that note began, taken from b, the step position within the bar. A
    // hat sounds on every step, decaying more slowly when step % 4 is 2.
    std::pair<double, double> referenceBass (double t, double n)
    {
        const double S = 15.0 / 92.0;
        const double u = t / S;
        const int step = (int) std::trunc (u) % 16;
        const double d = (u - std::floor (u)) * S;
        const double b = u - 16 * std::floor (u / 16);
        double f = 51.91, tau = b * S;
        if (step >= 10) { f = 58.27; tau = (b - 10) * S; }
        else if (step >= 6) { f = 46.25; tau = (b - 6) * S; }
        const double bass = 0.78 * std::exp (-1.9 * tau) * std::sin (2 * pi * (f * tau + 0.045 * f * (1 - std::exp (-42 * tau))));
        const double hat = 0.22 * n * std::sin (2 * pi * 7400 * t) * std::exp (-(step % 4 == 2 ? 18.0 : 55.0) * d);
        return { 0.9 * hat + bass, 1.1 * hat + bass };
    }

    // Steps of 1/6 s. Steps 0, 3, 6, 10 and 14 strike with a decaying envelope E, and step 10
    // decays more slowly (3.5 against 7.5). Every other step holds E at 0.02. Five partials are
    // phase-modulated by E. Their left weights fall from 0.22 to 0.14 while the right weights rise
    // from 0.14 to 0.22.
    std::pair<double, double> referenceChord (double t)
    {
        const int step = (int) std::trunc (6 * t) % 16;
        double E = 0.02;
        if (step == 0 || step == 3 || step == 6 || step == 10 || step == 14)
            E = std::exp (-(step == 10 ? 3.5 : 7.5) * ((6 * t - std::floor (6 * t)) / 6));
        const double f[5] = { 130.81, 155.56, 196.0, 233.08, 293.66 };
        double l = 0, r = 0;
        for (int i = 0; i < 5; ++i)
        {
            const double p = 2 * pi * f[i] * t;
            const double v = std::sin (p + 0.45 * E * std::sin (3 * p)) + 0.15 * E * E * std::sin (7 * p);
            l += (0.22 - 0.02 * i) * v;
            r += (0.14 + 0.02 * i) * v;
        }
        return { E * l, E * r };
    }

    // Two steady sines, plus a click during the first 2 ms of every 2-second period. At t = 0 the
    // sines are 0 and the click is 0.65.
    double referenceProbe (double t)
    {
        const double f = std::fmod (t, 2.0);
        const double click = f < 0.002 ? 0.65 * std::exp (-2200 * f) : 0.0;
        return 0.24 * std::sin (2 * pi * 6350 * t) + 0.52 * std::sin (2 * pi * 997 * t) + click;
    }

    /** A loop published the way the import publishes one. */
    std::shared_ptr<Tz48AudioProcessor::LoadedLoopData> makeLoop (std::vector<float> left, std::vector<float> right,
                                                                    double rate)
    {
        auto loop = std::make_shared<Tz48AudioProcessor::LoadedLoopData>();
        // A loop with no right channel gets one channel, which the processor plays on both sides.
        loop->buffer.setSize (right.empty() ? 1 : 2, (int) left.size());
        for (size_t i = 0; i < left.size(); ++i)
        {
            loop->buffer.setSample (0, (int) i, left[i]);
            if (! right.empty())
                loop->buffer.setSample (1, (int) i, right[i]);
        }
        loop->sampleRate = rate;
        return loop;
    }

    void publishLoop (Tz48AudioProcessor& p, std::shared_ptr<const Tz48AudioProcessor::LoadedLoopData> loop)
    {
        // The loop is published under loopLock. Raising the generation makes the audio side
        // restart at frame 0 when it next picks the loop up.
        const ScopedSpinLock lock (p.loopLock);
        p.loadedLoop = std::move (loop);
        ++p.loopGeneration;
    }

    constexpr double rate48k = 48000.0;
} // namespace

TEST (Audition, SettersFollowTheSourceRules)
{
    Tz48AudioProcessor p;
    p.setAuditionEnabled (true);
    EXPECT_EQ (p.auditionSource.load(), 1) << "switching on with the host input selects the break";
    EXPECT_TRUE (p.auditionEnabled.load());

    p.setAuditionEnabled (false);
    EXPECT_EQ (p.auditionSource.load(), 1) << "switching off keeps the source";
    EXPECT_FALSE (p.auditionEnabled.load());

    p.auditionSource.store (3);
    p.setAuditionEnabled (true);
    EXPECT_EQ (p.auditionSource.load(), 3);

    p.setAuditionSource (0);
    EXPECT_TRUE (p.auditionEnabled.load()) << "source 0 does not switch the audition off";
    p.setAuditionEnabled (false);
    p.setAuditionSource (4);
    EXPECT_TRUE (p.auditionEnabled.load());
    p.setAuditionSource (-9);
    EXPECT_EQ (p.auditionSource.load(), -9) << "no range check";
}

TEST (Audition, NoiseStepsAndEscapesZero)
{
    // A thousand draws are compared with the reference. Each stays in [-1, 1) and never leaves the
    // state at zero.
    AuditionGenerator g;
    uint32_t state = 0x1200beef;
    for (int i = 0; i < 1000; ++i)
    {
        const double expected = referenceNoise (state);
        const double n = g.nextNoise();
        ASSERT_EQ (n, expected) << i;
        ASSERT_GE (n, -1.0);
        ASSERT_LT (n, 1.0);
        ASSERT_NE (g.noiseState, 0u);
    }

    // A zero state returns -1.0 and is reseeded to the same starting state the loop above used.
    g.noiseState = 0;
    EXPECT_EQ (g.nextNoise(), -1.0);
    EXPECT_EQ (g.noiseState, 0x1200beefu);
}

TEST (Audition, FirstSamplesOfEveryGeneratedProgram)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int source : { 1, 2, 3, 4 })
        {
            AuditionGenerator g;
            uint32_t noise = AuditionGenerator::initialNoiseState;
            // The sample time is k / rate from clock 0. Programs 1 and 2 draw one noise value per
            // sample, while programs 3 and 4 draw none. The final check therefore finds the noise
            // state moved only for the first two.
            for (int k = 0; k < 64; ++k)
            {
                const double t = (double) k / rate;
                std::pair<double, double> expected;
                switch (source)
                {
                    case 1: expected = referenceBreak (t, referenceNoise (noise)); break;
                    case 2: expected = referenceBass (t, referenceNoise (noise)); break;
                    case 3: expected = referenceChord (t); break;
                    default: expected = { referenceProbe (t), referenceProbe (t) }; break;
                }
                const auto [l, r] = g.nextGenerated (source, rate);
                ASSERT_NEAR (l, expected.first, 1e-6) << "source " << source << " sample " << k << " at " << rate;
                ASSERT_NEAR (r, expected.second, 1e-6) << "source " << source << " sample " << k << " at " << rate;
            }
            EXPECT_EQ (g.clock, 64u);
            EXPECT_EQ (g.noiseState, noise) << "noise is drawn only by the break and the bass programs";
        }
    }
}

TEST (Audition, EveryStepOfTheBar)
{
    // A few samples into and late in each of the sixteen steps (the chord's held steps, its slow
    // strike on step 11 and the bass note changes included), with the noise in step.
    const struct { int source; double stepSeconds; } programs[] = {
        { 1, 15.0 / 93.0 }, { 2, 15.0 / 92.0 }, { 3, 1.0 / 6.0 }, { 4, 0.25 },
    };
    for (const auto& prog : programs)
    {
        // Two bars, so the step % 16 wrap and the bass's position within the bar are both
        // exercised.
        for (int step = 0; step < 32; ++step) // two bars
        {
            for (double into : { 0.01, 0.5, 0.97 })
            {
                AuditionGenerator g;
                // For example, break step 4 at 0.5 gives 4.5 × 15/93 × 48000 ≈ 34838.7, truncated
                // to 34838. t is recomputed from that clock so the reference sees the same time.
                g.clock = (uint64_t) ((step + into) * prog.stepSeconds * rate48k);
                // A distinct starting state per step, so the noise term cannot match by chance.
                g.noiseState = 0x2468aceu + (uint32_t) step;
                uint32_t noise = g.noiseState;
                const double t = (double) g.clock / rate48k;

                std::pair<double, double> expected;
                switch (prog.source)
                {
                    case 1: expected = referenceBreak (t, referenceNoise (noise)); break;
                    case 2: expected = referenceBass (t, referenceNoise (noise)); break;
                    case 3: expected = referenceChord (t); break;
                    default: expected = { referenceProbe (t), referenceProbe (t) }; break;
                }
                const auto [l, r] = g.nextGenerated (prog.source, rate48k);
                // The tolerance is looser than at clock 0 because the phases here are taken at
                // larger t.
                ASSERT_NEAR (l, expected.first, 2e-6) << prog.source << " step " << step << " + " << into;
                ASSERT_NEAR (r, expected.second, 2e-6) << prog.source << " step " << step << " + " << into;
            }
        }
    }

    // The chord's strike on step 11 outlasts the others.
    const double halfStep = 1.0 / 12.0;
    AuditionGenerator early, late;
    // Half a step is 1/12 s, which is 4000 samples. The late clock is (10/6 + 1/12) × 48000 =
    // 84000, half a step into step 10, so both start the same distance after their strikes.
    early.clock = (uint64_t) (halfStep * rate48k);                 // step 1, half a step after its strike
    late.clock = (uint64_t) ((10.0 / 6.0 + halfStep) * rate48k);   // step 11, the same distance after
    double earlyPeak = 0.0, latePeak = 0.0;
    for (int k = 0; k < 2000; ++k)
    {
        earlyPeak = std::max (earlyPeak, (double) std::abs (early.nextGenerated (3, rate48k).first));
        latePeak = std::max (latePeak, (double) std::abs (late.nextGenerated (3, rate48k).first));
    }
    EXPECT_GT (latePeak, 1.5 * earlyPeak) << "exp(-3.5 x) against exp(-7.5 x) half a step after the strike";
}

TEST (Audition, ReferencePointsOfThePrograms)
{
    // Sine probe: the click alone at t = 0, gone by 2.5 ms, back after 2 s.
    {
        AuditionGenerator g;
        const auto first = g.nextGenerated (4, rate48k);
        EXPECT_FLOAT_EQ (first.first, 0.65f);
        EXPECT_FLOAT_EQ (first.second, 0.65f);

        // 120 samples at 48 kHz is 2.5 ms, past the 2 ms click window.
        g.clock = 120; // 2.5 ms: the two sines alone
        const double t = 0.0025;
        EXPECT_NEAR (g.nextGenerated (4, rate48k).first,
                     0.24 * std::sin (2 * pi * 6350 * t) + 0.52 * std::sin (2 * pi * 997 * t), 1e-6);

        // 96000 samples is exactly 2 s, so fmod gives 0 and the click is back. The sines complete
        // whole cycles, so they add almost nothing.
        g.clock = 96000; // 2 s: the click returns at full height
        EXPECT_NEAR (g.nextGenerated (4, rate48k).first, 0.65, 1e-4);
    }

    // Break at t = 0: only the hat's noise, 0.18 x 0.65 x n.
    {
        AuditionGenerator g;
        uint32_t state = AuditionGenerator::initialNoiseState;
        const double n = referenceNoise (state);
        const auto [l, r] = g.nextGenerated (1, rate48k);
        // 0.117 is 0.18 × 0.65, the hat's noise weight, since the kick, the snare and the hat's
        // sine product are all 0 at t = 0.
        EXPECT_NEAR (l, 0.85 * std::tanh (1.05 * 0.88 * 0.117 * n), 1e-6);
        EXPECT_NEAR (r, 0.85 * std::tanh (1.05 * 1.12 * 0.117 * n), 1e-6);
    }

    // Any source number that is not a program plays the break.
    for (int source : { 0, 1, 6, 7, -3, 1000 })
    {
        // Sources that are not programs 2, 3 or 4 play the break, including 0, 6, 7 and negative
        // numbers.
        AuditionGenerator g, breakBeat;
        for (int k = 0; k < 32; ++k)
            ASSERT_EQ (g.nextGenerated (source, rate48k), breakBeat.nextGenerated (1, rate48k)) << source;
    }

    // Rates below 8000 Hz, or not finite, play at 8000 Hz.
    for (double low : { 4000.0, 0.0, -1.0, std::nan ("") })
    {
        AuditionGenerator g, at8k;
        // A nonzero clock gives a nonzero t, so any difference in the rate used would change the
        // output.
        g.clock = at8k.clock = 77;
        ASSERT_EQ (g.nextGenerated (4, low), at8k.nextGenerated (4, 8000.0)) << low;
    }
}

TEST (Audition, LoopStepsWrapsAndInterpolates)
{
    // Five frames at the host's rate: one frame per sample, wrapping after five.
    {
        const std::vector<float> l { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f }, r { -0.1f, -0.2f, -0.3f, -0.4f, -0.5f };
        const AuditionLoopView view { l.data(), r.data(), 5, rate48k };
        AuditionGenerator g;
        for (int k = 0; k < 12; ++k)
        {
            // At the file's own rate the position moves one frame per sample and wraps after frame
            // 4: k = 5 reads frame 0 again.
            const auto [a, b] = g.nextLoopFrame (&view, rate48k);
            EXPECT_FLOAT_EQ (a, l[(size_t) (k % 5)]) << k;
            EXPECT_FLOAT_EQ (b, r[(size_t) (k % 5)]) << k;
        }
        EXPECT_EQ (g.clock, 0u) << "the program clock stands while the loop plays";
    }

    // A 44.1 kHz loop in an 88.2 kHz host: half a frame per sample, linear in between.
    {
        const std::vector<float> l { 0.0f, 1.0f, -1.0f, 0.5f, 0.25f, 0.0f };
        const AuditionLoopView view { l.data(), l.data(), 6, 44100.0 };
        AuditionGenerator g;
        // The position moves 0.5 frames per sample. Index 1 reads halfway between 0 and 1, giving
        // 0.5. Index 5 reads at frame 2.5, between -1 and 0.5, giving -0.25. Index 11 interpolates
        // between the last frame and frame 0, and index 12 has wrapped to frame 0.
        const float expected[] = { 0.0f, 0.5f, 1.0f, 0.0f, -1.0f, -0.25f, 0.5f, 0.375f, 0.25f, 0.125f, 0.0f, 0.0f, 0.0f };
        for (float e : expected)
            EXPECT_FLOAT_EQ (g.nextLoopFrame (&view, 88200.0).first, e);
    }

    // Four frames or fewer, or no loop, play the break and move its clock.
    {
        const std::vector<float> l { 0.9f, 0.9f, 0.9f, 0.9f };
        const AuditionLoopView view { l.data(), l.data(), 4, rate48k };
        AuditionGenerator g, breakBeat;
        for (int k = 0; k < 8; ++k)
        {
            // Both calls go through the same generator g, so each iteration moves its break clock
            // twice, matched by two steps of breakBeat.
            ASSERT_EQ (g.nextLoopFrame (&view, rate48k), breakBeat.nextGenerated (1, rate48k));
            ASSERT_EQ (g.nextLoopFrame (nullptr, rate48k), breakBeat.nextGenerated (1, rate48k));
        }
    }

    // A file rate far above the host's keeps the position inside the loop.
    {
        const std::vector<float> l (7, 0.25f);
        // At 1e12 Hz each sample advances about 2.08e7 frames, and the position must still wrap
        // into [0, 7).
        const AuditionLoopView view { l.data(), l.data(), 7, 1.0e12 };
        AuditionGenerator g;
        for (int k = 0; k < 100; ++k)
        {
            ASSERT_FLOAT_EQ (g.nextLoopFrame (&view, rate48k).first, 0.25f);
            ASSERT_GE (g.loopReadPos, 0.0);
            ASSERT_LT (g.loopReadPos, 7.0);
        }
    }
}

TEST (Audition, ProcessorLoopSourceUsesThePublishedLoop)
{
    Tz48AudioProcessor p;
    p.prepareToPlay (rate48k, 64);

    // No loop yet: the break.
    AuditionGenerator breakBeat;
    // Source 5 is the loop source. With no loop published, it plays the break.
    EXPECT_EQ (p.nextAuditionSample (5, rate48k), breakBeat.nextGenerated (1, rate48k));

    publishLoop (p, makeLoop ({ 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f }, {}, rate48k));
    EXPECT_FLOAT_EQ (p.nextAuditionSample (5, rate48k).first, 0.1f);
    // Each call advances one frame, so this second call reads frame 1 (0.2), on the right as well
    // as the left.
    EXPECT_FLOAT_EQ (p.nextAuditionSample (5, rate48k).second, 0.2f) << "a one-channel loop plays on both sides";
    EXPECT_FLOAT_EQ (p.nextAuditionSample (5, rate48k).first, 0.3f);

    // A busy loop flag plays the break for that sample and leaves the loop where it was.
    {
        // A copy of the live clock and noise state predicts the break that the processor plays
        // while loopLock is taken. The loop position is not moved, so the next call reads frame 3
        // (0.4).
        AuditionGenerator expected;
        expected.clock = p.audition.clock;
        expected.noiseState = p.audition.noiseState;
        const ScopedSpinLock held (p.loopLock);
        EXPECT_EQ (p.nextAuditionSample (5, rate48k), expected.nextGenerated (1, rate48k));
    }
    EXPECT_FLOAT_EQ (p.nextAuditionSample (5, rate48k).first, 0.4f);

    // A new loop starts from its first frame, picked up by the audio side.
    publishLoop (p, makeLoop ({ -0.5f, -0.6f, -0.7f, -0.8f, -0.9f }, { 0.5f, 0.6f, 0.7f, 0.8f, 0.9f }, rate48k));
    const auto first = p.nextAuditionSample (5, rate48k);
    EXPECT_FLOAT_EQ (first.first, -0.5f);
    EXPECT_FLOAT_EQ (first.second, 0.5f);

    // prepareToPlay restarts the loop and the program clock, not the noise.
    p.nextAuditionSample (1, rate48k);
    const uint32_t noise = p.audition.noiseState;
    p.prepareToPlay (rate48k, 64);
    EXPECT_EQ (p.audition.clock, 0u);
    EXPECT_EQ (p.audition.loopReadPos, 0.0);
    EXPECT_EQ (p.audition.noiseState, noise);
    EXPECT_FLOAT_EQ (p.nextAuditionSample (5, rate48k).first, -0.5f);
}

TEST (Audition, OfflineGeneratorLeavesTheLiveProgramInPlace)
{
    Tz48AudioProcessor p;
    p.prepareToPlay (rate48k, 64);
    for (int k = 0; k < 1000; ++k)
        p.nextAuditionSample (1, rate48k);

    // A snapshot of the live generator after 1000 break samples.
    AuditionGenerator liveCopy = p.audition;

    // An offline render runs its own generator from the start.
    AuditionGenerator offline, fresh;
    for (int k = 0; k < 5000; ++k)
        ASSERT_EQ (offline.next (1, rate48k, nullptr), fresh.nextGenerated (1, rate48k));

    for (int k = 0; k < 100; ++k)
        ASSERT_EQ (p.nextAuditionSample (1, rate48k), liveCopy.nextGenerated (1, rate48k));
}
