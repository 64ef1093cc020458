// SCOPE, FFT and BODE: the active slot (ACT) against the reference slot (REF).

#include "editor/Tz48MainCrtDisplay.h"

#include "editor/Tz48MainCrtInternal.h"
#include "engines/PlaybackClock.h"

#include <algorithm>
#include <cmath>

using namespace tz48crt;

namespace
{
// Used in double precision for the window table, the FFT twiddles and the sinc aperture.
constexpr double pi = 3.14159265358979323846;

/** Hann window over 511 intervals, built once. */
const std::array<float, 512>& fftWindow()
{
    // Built on first call; w[0] and w[511] are both 0, and the 512 values sum to 255.5.
    static const auto table = [] {
        std::array<float, 512> w {};
        for (int n = 0; n < 512; ++n)
            w[(size_t) n] = (float) ((1.0 - std::cos (2.0 * pi * n / 511.0)) / 2.0);
        return w;
    }();
    return table;
}

/** Level of a bin in dB, -90..6; the transform's 512-point Hann peak of 256 reads 0 dB at full scale. */
float binLevelDb (std::complex<float> x) noexcept
{
    // A full-scale sine centred on a bin gives a magnitude of about the window sum over two (≈
    // 128), so dividing by 128 reads it near 0 dB.
    const float m = std::abs (x) / 128.0f;
    // A non-finite magnitude counts as silence; the 0.00001 floor (−100 dB) is then clamped to
    // −90.
    const float db = 20.0f * std::log10 (std::max (std::isfinite (m) ? m : 0.0f, 0.00001f));
    return std::clamp (db, -90.0f, 6.0f);
}

/** Starts the path at its first point and joins every later one with a straight line. */
void extend (juce::Path& path, bool first, float x, float y)
{
    if (first)
        path.startNewSubPath (x, y);
    else
        path.lineTo (x, y);
}

void drawDashedMarker (juce::Graphics& g, float x, float top, float bottom, float thickness)
{
    // Four pixels drawn, three skipped.
    static const float dashes[] = { 4.0f, 3.0f };
    g.drawDashedLine ({ x, top, x, bottom }, dashes, 2, thickness);
}
} // namespace

//==============================================================================
// Mappings and models.

float tz48crt::fftFreqToX (Rect a, float hz) noexcept
{
    const float f = std::isfinite (hz) ? std::clamp (hz, 40.0f, 22000.0f) : 40.0f;
    // Log axis over 40 Hz..22 kHz, a ratio of 550: 1 kHz lands at ln 25 / ln 550 ≈ 0.51 of the
    // width.
    return a.getX() + std::log (f / 40.0f) / std::log (550.0f) * a.getWidth();
}

float tz48crt::bodeFreqToX (Rect a, float hz) noexcept
{
    const float f = std::isfinite (hz) ? std::clamp (hz, 20.0f, 22000.0f) : 20.0f;
    // Log axis over 20 Hz..22 kHz, a ratio of 1100: 2 kHz lands at ln 100 / ln 1100 ≈ 0.66 of the
    // width.
    return a.getX() + std::log (f / 20.0f) / std::log (1100.0f) * a.getWidth();
}

float tz48crt::bodeDbToY (Rect a, float db) noexcept
{
    const float d = std::isfinite (db) ? std::clamp (db, -42.0f, 18.0f) : -42.0f;
    // −42 dB is the bottom and +18 dB the top: 0 dB sits 0.7 of the height up; non-finite input
    // pins to the bottom.
    return a.getY() + a.getHeight() - (d + 42.0f) / 60.0f * a.getHeight();
}

bool tz48crt::fftBinShown (int k, float sampleRate) noexcept
{
    const float f = (float) k * sampleRate / 512.0f;
    // Bin k is k·fs/512 Hz; DC and bins from 256 up are never shown. At 48 kHz the spacing is
    // 93.75 Hz and bin 234 (21937.5 Hz) is the last one shown.
    return k >= 1 && k <= 255 && f >= 40.0f && f <= 22000.0f;
}

// In-place radix-2 transform of exactly 512 points, unnormalised, with the negative-exponent
// (forward) sign.
void tz48crt::fft512 (std::complex<float>* x) noexcept
{
    constexpr int n = 512;
    // j tracks the bit-reversed value of i by adding one from the top bit down; the i < j test
    // swaps each pair once.
    for (int i = 1, j = 0; i < n; ++i)
    {
        int bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }

    // Nine stages, with butterfly spans from 2 up to 512.
    for (int length = 2; length <= n; length <<= 1)
    {
        const float angle = (float) (-2.0 * pi / length);
        // Twiddles come from repeated multiplication by this step rather than a table, so float
        // rounding builds up over at most 256 products.
        const std::complex<float> step (std::cos (angle), std::sin (angle));
        const int half = length / 2;
        for (int start = 0; start < n; start += length)
        {
            std::complex<float> twiddle (1.0f, 0.0f);
            for (int k = 0; k < half; ++k)
            {
                const std::complex<float> u = x[start + k];
                const std::complex<float> v = x[start + k + half] * twiddle;
                x[start + k] = u + v;
                x[start + k + half] = u - v;
                twiddle *= step;
            }
        }
    }
}

double tz48crt::bodePlaybackClockHz (const SlotSettings& slot) noexcept
{
    const auto& profile = quillmarsh::tz48::profileFor (std::min<uint8_t> (slot.params.hw, 10));
    // hw is unsigned, so capping it at 10 keeps the profile index within 0..10.
    return quillmarsh::tz48::computePlaybackClock (profile, slot.params, -1.0).clockRate;
}

SlotSettings tz48crt::bodeModulatedSlot (SlotSettings a, float modValue) noexcept
{
    auto& p = a.params;
    // A cutoff at or below 15 Hz (stored as -1) means "unset": the filter sits at the profile's own
    // output corner, so that corner is what the modulator moves.
    const double corner = p.cutoff > 15.0 ? p.cutoff : quillmarsh::tz48::profileFor (std::min<uint8_t> (p.hw, 10)).outputCornerHz;
    const double depth = std::isfinite (p.modDepth) ? p.modDepth : 0.0;
    const double value = std::isfinite (modValue) ? (double) modValue : 0.0;
    // Full depth with a value of 1 moves the corner 24 semitones: corner 1000 Hz, depth 0.5 and
    // value 1 give 2000 Hz.
    const double moved = corner * std::pow (2.0, depth * 24.0 * value / 12.0);
    // A non-finite result keeps the unmodulated corner; otherwise the cutoff is bounded to 25
    // Hz..22 kHz.
    p.cutoff = std::isfinite (moved) ? std::clamp (moved, 25.0, 22000.0) : corner;
    return a;
}

float tz48crt::bodeResponseDb (const SlotSettings& slot, double fsd, float frequencyHz, float envLevel) noexcept
{
    const auto& s = slot.params;
    const auto& profile = quillmarsh::tz48::profileFor (std::min<uint8_t> (s.hw, 10));
    const double f1 = std::max ((double) frequencyHz, 10.0);
    const double env = std::isfinite (envLevel) ? (double) envLevel : 0.0;

    // Zero-order-hold aperture of the playback clock, scaled by the sinc subspace.
    const double x = std::min (0.98 * fsd, f1) * pi / std::max (fsd, 2000.0);
    const double aperture = x > 0.0001 ? std::abs (std::sin (x) / x) : 1.0;
    // The sinc floor of 0.05 limits the droop to about −26 dB; phSinc scales it, and 0 removes it.
    const double base = 20.0 * std::log10 (std::max (aperture, 0.05)) * s.phSinc;

    // With the post filter bypassed only the aperture droop remains.
    if (s.bypPost != 0)
        return (float) base;

    const double c0 = s.cutoff > 15.0 ? s.cutoff : profile.outputCornerHz;
    // The envelope shifts the corner by env·envFilterSt semitones: 1000 Hz with env 1 and 12 st
    // gives 2000 Hz.
    const double fc = std::clamp (c0 * std::pow (2.0, env * s.envFilterSt / 12.0), 25.0, 20000.0);
    const double q = std::clamp (s.res, 0.0, 1.0);
    const double r = f1 / std::max (fc, 20.0);

    std::complex<double> h;
    // Butterworth-shaped magnitudes, −3 dB at r = 1: sixth order here (36 dB per octave), second
    // order below (12 dB per octave).
    if (profile.filterKind == 1)
        return (float) (base - 10.0 * std::log10 (std::pow (r, 12.0) + 1.0));
    if (profile.filterKind == 2)
        return (float) (base - 10.0 * std::log10 (std::pow (r, 4.0) + 1.0));
    if (profile.filterKind == 0 && s.chanMode == 1)
    {
        // These two channel modes use fixed corners, ignoring cutoff and resonance; at u = 1 the
        // magnitude is 1/|0.3 + 1.7i|, about −4.7 dB.
        const double u = f1 / 3600.0;
        h = 1.0 / std::complex<double> (1.0 - 0.7 * u * u, 1.7 * u);
    }
    else if (profile.filterKind == 0 && s.chanMode == 2)
    {
        const double u = f1 / 7200.0;
        h = 1.0 / std::complex<double> (1.0 - 0.65 * u * u, 1.65 * u);
    }
    else if ((profile.filterKind == 5 && s.twoPole != 0) || (profile.index == 5 && s.twoPole != 0) || profile.filterKind == 6)
    {
        // Damping falls as resonance rises: q = 0 gives k ≈ 1.72 (−4.7 dB at the corner); q = 1
        // gives k ≈ 0.124 (+18.2 dB peak).
        const double k = 1.0 / (7.5 * q * q + 0.58);
        h = 1.0 / std::complex<double> (1.0 - r * r, k * r);
    }
    else
    {
        const double r2 = r * r;
        // (1 + ir)^4 with 3.85·q^1.15 added to the real part: at r = 1, q = 0 gives −12 dB, q = 1
        // gives about +16.5 dB, and q = 1 lowers DC to about −13.7 dB.
        h = 1.0 / std::complex<double> (1.0 - 6.0 * r2 + r2 * r2 + 3.85 * std::pow (q, 1.15), 4.0 * r - 4.0 * r2 * r);
    }
    // The magnitude floor of 0.00001 keeps the result at or above −100 dB plus the aperture term.
    return (float) (base + 20.0 * std::log10 (std::max (std::abs (h), 0.00001)));
}

float tz48crt::bodeResponseDb (const SlotSettings& slot, float frequencyHz, float envLevel) noexcept
{
    // Derives the playback clock from the slot, then evaluates the full model.
    return bodeResponseDb (slot, bodePlaybackClockHz (slot), frequencyHz, envLevel);
}

//==============================================================================
// Bodies.

void Tz48MainCrtDisplay::paintScope (juce::Graphics& g, Rect a)
{
    // Triggers on the first upward zero crossing of the ACT trace from sample 64 to 559, falling
    // back to 64; reads reach index trigger + 383, at most 942.
    int trigger = 64;
    for (int k = 64; k <= 559; ++k)
        if (act[(size_t) k - 1] <= 0.0f && act[(size_t) k] > 0.0f)
        {
            trigger = k;
            break;
        }

    const float mid = a.getY() + a.getHeight() / 2.0f;
    // Clamped samples reach 1.25·0.42 = 0.525 of the height from the centre.
    const float amp = 0.42f * a.getHeight();
    actPath.clear();
    refPath.clear();
    for (int i = 0; i < 384; ++i)
    {
        const auto s = (size_t) (trigger + i);
        // 384 points span the full width, the last on the right edge.
        const float x = a.getX() + (float) i * a.getWidth() / 383.0f;
        extend (actPath, i == 0, x, mid - std::clamp (act[s], -1.25f, 1.25f) * amp);
        // REF uses ACT's trigger, so the two traces stay time-aligned.
        extend (refPath, i == 0, x, mid - std::clamp (ref[s], -1.25f, 1.25f) * amp);
    }

    // REF is drawn first so ACT lies on top.
    drawPhosphorPath (g, refPath, colour (7).withAlpha ((juce::uint8) 184), 1.4f);
    drawPhosphorPath (g, actPath, colour (5), 2.0f);

    // Slot indices are clamped to 0..3 before picking a letter.
    juce::String footer = juce::String ("TRACE: ACT [") + "ABCD"[std::clamp (frame.activeSlot, 0, 3)] + "] + REF ["
                          + "ABCD"[std::clamp (frame.refSlot, 0, 3)] + "]  |  LAT " + juce::String (frame.latencySamples) + " smp";
    // Auto-gain is listed only when it exceeds ±0.05 dB.
    if (std::abs (frame.activeGainDb) > 0.05f)
        footer << "  |  AUTO-GAIN " << fixed (frame.activeGainDb, 1) << " dB";

    g.setFont (fontScopeFooter);
    g.setColour (colour (10));
    g.drawText (footer, Rect { 14.0f, std::max ((float) getHeight() - 20.0f, 0.0f) - 5.0f, a.getWidth() - 8.0f, 14.0f },
                juce::Justification::centredLeft, false);
}

void Tz48MainCrtDisplay::paintFft (juce::Graphics& g, Rect a)
{
    const auto& w = fftWindow();
    for (size_t n = 0; n < 512; ++n)
    {
        // Samples 512..1023 of each trace are windowed, with a zero imaginary part.
        actSpectrum[n] = { w[n] * act[512 + n], 0.0f };
        refSpectrum[n] = { w[n] * ref[512 + n], 0.0f };
    }
    fft512 (actSpectrum.data());
    fft512 (refSpectrum.data());

    const float fs = frame.sampleRate;
    const float bottom = a.getBottom();
    actPath.clear();
    refPath.clear();
    bool first = true;
    for (int k = 1; k <= 255; ++k)
    {
        if (! fftBinShown (k, fs))
            continue;
        const float x = fftFreqToX (a, (float) k * fs / 512.0f);
        // −90..+6 dB spans the full height, so 0 dB sits at 90/96 ≈ 0.94 of it.
        extend (actPath, first, x, bottom - (binLevelDb (actSpectrum[(size_t) k]) + 90.0f) / 96.0f * a.getHeight());
        extend (refPath, first, x, bottom - (binLevelDb (refSpectrum[(size_t) k]) + 90.0f) / 96.0f * a.getHeight());
        first = false;
    }

    drawPhosphorPath (g, refPath, colour (7).withAlpha ((juce::uint8) 173), 1.3f);
    drawPhosphorPath (g, actPath, colour (5), 1.9f);

    // Half the playback clock is marked f_NYQ only when it falls inside the 40 Hz..22 kHz axis.
    const float q = frame.clockHz / 2.0f;
    if (q >= 40.0f && q <= 22000.0f)
    {
        const float x = fftFreqToX (a, q);
        g.setColour (colour (6).withAlpha ((juce::uint8) 217));
        drawDashedMarker (g, x, a.getY(), a.getBottom(), 1.4f);
        g.setFont (fontFooter);
        g.drawText ("f_NYQ", Rect { x - 24.0f, a.getY() + 2.0f, 48.0f, 12.0f }, juce::Justification::centred, false);
    }

    g.setFont (fontFooter);
    g.setColour (colour (10));
    g.drawText ("40Hz           200Hz           1kHz            5kHz          20kHz",
                Rect { 16.0f, std::max ((float) getHeight() - 20.0f, 0.0f) - 5.0f, a.getWidth() - 12.0f, 14.0f },
                juce::Justification::centred, false);
}

void Tz48MainCrtDisplay::paintBode (juce::Graphics& g, Rect a)
{
    actPath.clear();
    refPath.clear();
    for (int i = 0; i < bodePoints; ++i)
    {
        // x follows the index alone, not a frequency; bodePoints must be at least 2 for this
        // division.
        const float x = a.getX() + a.getWidth() * (float) i / (float) (bodePoints - 1);
        extend (actPath, i == 0, x, bodeDbToY (a, frame.bodeAct[(size_t) i]));
        extend (refPath, i == 0, x, bodeDbToY (a, frame.bodeRef[(size_t) i]));
    }

    drawPhosphorPath (g, refPath, colour (7).withAlpha ((juce::uint8) 184), 1.5f);
    drawPhosphorPath (g, actPath, colour (5), 2.2f);

    // The Nyquist marker uses the Bode axis range of 20 Hz..22 kHz.
    const float q = frame.clockHz / 2.0f;
    if (q >= 20.0f && q <= 22000.0f)
    {
        g.setColour (colour (6).withAlpha ((juce::uint8) 204));
        drawDashedMarker (g, bodeFreqToX (a, q), a.getY(), a.getBottom(), 1.3f);
    }

    g.setFont (fontFooter);
    g.setColour (colour (10));
    g.drawText ("LIVE ENV+MOD BODE (-42..+18 dB): 20Hz    200Hz    2kHz    20kHz",
                Rect { 16.0f, std::max ((float) getHeight() - 20.0f, 0.0f) - 5.0f, a.getWidth() - 12.0f, 14.0f },
                juce::Justification::centred, false);
}
