#include "processor/Tz48AudioProcessor.h"

#include <cmath>
#include <numbers>

namespace
{
    constexpr double twoPi = 2.0 * std::numbers::pi;

    // Angular frequencies of the programs' fixed tones, 2 pi times the frequency in Hz.
    constexpr double hatRingA = twoPi * 6840.0;  // break hi-hat: ring-modulated pair
    constexpr double hatRingB = twoPi * 4310.0;
    constexpr double hatCarrier = twoPi * 7400.0; // bass program's hi-hat carrier
    constexpr double probeHigh = twoPi * 6350.0; // sine probe: a high partial ...
    constexpr double probeLow = twoPi * 997.0;   // ... and a tone off any harmonic grid

    // The chord's five partials, C3 E-flat3 G3 B-flat3 D4; the low ones lean left, the high ones right.
    constexpr double chordHz[5] = { 130.81, 155.56, 196.0, 233.08, 293.66 };

    /** Rates below 8000 Hz, or not finite, play as 8000 Hz. */
    double programRate (double sampleRate) noexcept
    {
        return std::isfinite (sampleRate) && sampleRate > 8000.0 ? sampleRate : 8000.0;
    }

    /** Step index (0..15) and the seconds since that step began, for steps of `stepSeconds`. */
    struct StepPosition
    {
        uint32_t step;
        double sinceStep;
        double steps; // the position in steps, not wrapped to the bar
    };

    StepPosition stepAt (double t, double stepSeconds) noexcept
    {
        const double u = t / stepSeconds;
        const double whole = std::floor (u);
        return { static_cast<uint32_t> (static_cast<uint64_t> (whole) & 15u), (u - whole) * stepSeconds, u };
    }
} // namespace

//==============================================================================
void AuditionGenerator::restart() noexcept
{
    clock = 0;
    loopReadPos = 0.0;
}

double AuditionGenerator::nextNoise() noexcept
{
    uint32_t x = noiseState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Xorshift never leaves 0 on its own; a zero state is put back on its starting value.
    noiseState = x != 0 ? x : initialNoiseState;
    return static_cast<double> (x & 0xFFFFu) / 32768.0 - 1.0;
}

AuditionGenerator::Frame AuditionGenerator::next (int source, double sampleRate, const AuditionLoopView* loop) noexcept
{
    if (source == static_cast<int> (AuditionSource::wavLoop))
        return nextLoopFrame (loop, sampleRate);
    return nextGenerated (source, sampleRate);
}

AuditionGenerator::Frame AuditionGenerator::nextGenerated (int source, double sampleRate) noexcept
{
    const double t = static_cast<double> (clock) / programRate (sampleRate);
    ++clock;

    switch (source)
    {
        case static_cast<int> (AuditionSource::bassAndHats): return bassAndHats (t);
        case static_cast<int> (AuditionSource::minorNinthChord): return minorNinthChord (t);
        case static_cast<int> (AuditionSource::sineProbe): return sineProbe (t);
        default: return breakBeat (t);
    }
}

AuditionGenerator::Frame AuditionGenerator::nextLoopFrame (const AuditionLoopView* loop, double sampleRate) noexcept
{
    if (loop == nullptr || loop->left == nullptr || loop->frames <= 4)
        return nextGenerated (static_cast<int> (AuditionSource::breakBeat), sampleRate);

    const float* right = loop->right != nullptr ? loop->right : loop->left;
    const auto n = static_cast<uint64_t> (loop->frames);
    const double length = static_cast<double> (n);

    double pos = loopReadPos;
    if (! (pos >= 0.0 && pos < length)) // a position from another loop, or not a number
        pos = 0.0;

    const double whole = std::floor (pos);
    const uint64_t i0 = static_cast<uint64_t> (whole) % n;
    const uint64_t i1 = (i0 + 1) % n;
    const float f = static_cast<float> (pos - whole);

    const float outL = loop->left[i0] + (loop->left[i1] - loop->left[i0]) * f;
    const float outR = right[i0] + (right[i1] - right[i0]) * f;

    // The loop plays at its own rate; a file rate far above the host's could step past the end
    // more than once, so the position is wrapped fully rather than by one length.
    const double step = loop->sampleRate / programRate (sampleRate);
    pos += std::isfinite (step) && step > 0.0 ? step : 1.0;
    if (pos >= length)
        pos -= length;
    if (pos >= length)
        pos = std::fmod (pos, length);
    loopReadPos = pos;

    return { outL, outR };
}

AuditionGenerator::Frame AuditionGenerator::breakBeat (double t) noexcept
{
    // Sixteenth notes at 93 BPM.
    constexpr double stepSeconds = 15.0 / 93.0;
    const auto at = stepAt (t, stepSeconds);
    const uint32_t step = at.step;
    const double d = at.sinceStep;
    const double n = nextNoise();

    // Kick with a falling pitch sweep on steps 1, 8 and 11, a softer one on step 16.
    double kickLevel = 0.0;
    if (step == 0 || step == 7 || step == 10)
        kickLevel = 0.85;
    else if (step == 15)
        kickLevel = 0.55;
    const double kick =
        kickLevel * std::exp (-11.5 * d) * std::sin (twoPi * (54.0 * d + 2.1 * (1.0 - std::exp (-55.0 * d))));

    // Backbeat snare on steps 5 and 13, a ghost note on step 10: noise burst over a tuned shell.
    double snareLevel = 0.0, snareDecay = 0.0;
    if (step == 4 || step == 12)
    {
        snareLevel = 0.76;
        snareDecay = 14.5;
    }
    else if (step == 9)
    {
        snareLevel = 0.28;
        snareDecay = 28.0;
    }
    const double snare =
        snareLevel
        * (0.58 * n * std::exp (-snareDecay * d)
           + 0.48 * std::exp (-22.0 * d) * std::sin (twoPi * (192.0 * d + 0.4 * (1.0 - std::exp (-90.0 * d)))));

    // Hi-hat on every step: open on steps 7 and 15, tight on the off-beats.
    double hatLevel = 0.18, hatDecay = 40.0;
    if (step == 6 || step == 14)
    {
        hatLevel = 0.28;
        hatDecay = 12.0;
    }
    else if ((step & 1u) != 0)
    {
        hatDecay = 58.0;
    }
    const double hat =
        hatLevel * (0.35 * std::sin (hatRingA * t) * std::sin (hatRingB * t) + 0.65 * n) * std::exp (-hatDecay * d);

    const double left = 0.85 * std::tanh (1.05 * (1.04 * snare + kick + 0.88 * hat));
    const double right = 0.85 * std::tanh (1.05 * (0.96 * snare + kick + 1.12 * hat));
    return { static_cast<float> (left), static_cast<float> (right) };
}

AuditionGenerator::Frame AuditionGenerator::bassAndHats (double t) noexcept
{
    // Sixteenth notes at 92 BPM; the bass changes note on steps 7 and 11 of the bar.
    constexpr double stepSeconds = 15.0 / 92.0;
    const auto at = stepAt (t, stepSeconds);
    const uint32_t step = at.step;
    const double d = at.sinceStep;
    const double bar = at.steps - 16.0 * std::floor (at.steps / 16.0);

    double f = 51.91, tau = bar * stepSeconds;
    if (step >= 10)
    {
        f = 58.27;
        tau = (bar - 10.0) * stepSeconds;
    }
    else if (step >= 6)
    {
        f = 46.25;
        tau = (bar - 6.0) * stepSeconds;
    }
    // A sub bass with a short upward pitch blip at each note start.
    const double bass = 0.78 * std::exp (-1.9 * tau) * std::sin (twoPi * (f * tau + 0.045 * f * (1.0 - std::exp (-42.0 * tau))));

    const double n = nextNoise();
    const double hatDecay = (step & 3u) == 2 ? 18.0 : 55.0;
    const double hat = 0.22 * n * std::sin (hatCarrier * t) * std::exp (-hatDecay * d);

    return { static_cast<float> (0.9 * hat + bass), static_cast<float> (1.1 * hat + bass) };
}

AuditionGenerator::Frame AuditionGenerator::minorNinthChord (double t) noexcept
{
    // Sixteen steps of 1/6 s; the chord is struck on steps 1, 4, 7, 11 and 15 and rings on softly between.
    const double sixths = 6.0 * t;
    const double whole = std::floor (sixths);
    const auto step = static_cast<uint32_t> (static_cast<uint64_t> (whole) & 15u);

    double e = 0.02;
    if (step == 0 || step == 3 || step == 6 || step == 10 || step == 14)
    {
        const double sinceStrike = (sixths - whole) / 6.0;
        e = std::exp (-(step == 10 ? 3.5 : 7.5) * sinceStrike);
    }

    // Each partial is phase-modulated by its own third harmonic and brightened by its seventh
    // while the strike is fresh.
    double left = 0.0, right = 0.0;
    for (size_t i = 0; i < 5; ++i)
    {
        const double p = twoPi * chordHz[i] * t;
        const double v = std::sin (p + 0.45 * e * std::sin (3.0 * p)) + 0.15 * e * e * std::sin (7.0 * p);
        left += (0.22 - 0.02 * static_cast<double> (i)) * v;
        right += (0.14 + 0.02 * static_cast<double> (i)) * v;
    }
    return { static_cast<float> (e * left), static_cast<float> (e * right) };
}

AuditionGenerator::Frame AuditionGenerator::sineProbe (double t) noexcept
{
    // A 2 ms click every 2 s marks the probe's period.
    const double sinceClick = std::fmod (t, 2.0);
    const double click = sinceClick < 0.002 ? 0.65 * std::exp (-2200.0 * sinceClick) : 0.0;
    const auto y = static_cast<float> (0.24 * std::sin (probeHigh * t) + 0.52 * std::sin (probeLow * t) + click);
    return { y, y };
}

//==============================================================================
void Tz48AudioProcessor::setAuditionEnabled (bool on)
{
    if (on && auditionSource.load() == static_cast<int> (AuditionSource::externalInput))
        auditionSource.store (static_cast<int> (AuditionSource::breakBeat));
    auditionEnabled.store (on);
}

void Tz48AudioProcessor::setAuditionSource (int source)
{
    auditionSource.store (source);
    if (source != static_cast<int> (AuditionSource::externalInput))
        auditionEnabled.store (true);
}

std::pair<float, float> Tz48AudioProcessor::nextAuditionSample (int source, double sampleRate) noexcept
{
    if (source != static_cast<int> (AuditionSource::wavLoop))
        return audition.nextGenerated (source, sampleRate);

    // The loop side keeps its own reference, so the frames stay valid after the one try; a busy
    // flag or no loop plays the break for this sample.
    const LoadedLoopData* loop = acquireAuditionLoop();
    if (loop == nullptr)
        return audition.nextGenerated (static_cast<int> (AuditionSource::breakBeat), sampleRate);

    const auto& buffer = loop->buffer;
    AuditionLoopView view;
    if (buffer.getNumChannels() > 0)
    {
        view.left = buffer.getReadPointer (0);
        view.right = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : view.left;
        view.frames = buffer.getNumSamples();
    }
    view.sampleRate = loop->sampleRate;
    return audition.nextLoopFrame (&view, sampleRate);
}
