#pragma once

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** Cut points of a loop: the start frame of slices 1 to 8 followed by the total frame count, so
    slice k spans [points[k], points[k + 1]). */
using SlicePoints = std::array<int32_t, 9>;

/** Cuts a loop into eight parts: equal divisions, each inner point moved onto the strongest energy
    onset within 36 ms and then onto the quietest sample within 48 frames of it. Loops of 16383
    frames or fewer, or without a left channel, keep the equal divisions. The mono source is the mean
    of both channels when a right channel is given. Allocates nothing (the live resampler calls it on
    the audio thread). */
SlicePoints findSlicePoints (const float* left, const float* right, int numFrames, double sampleRate) noexcept;

/** One frame of the mono import source: the mean of both channels when a right channel is given,
    else the left channel; a sample that is not finite reads as silence. */
inline float importMonoSample (const float* left, const float* right, int64_t i) noexcept
{
    const float x = right != nullptr ? (left[i] + right[i]) * 0.5f : left[i];
    return x - x == 0.0f ? x : 0.0f;
}

/** Linear resampling of the mono import source: output sample j reads position start + j * ratio,
    clamped to the last frame. `frames` must be at least 1. */
void resampleImport (const float* left, const float* right, int64_t frames, int64_t start, double ratio,
                     float* out, int64_t numOut) noexcept;

/** Short linear ramps at the ends of a cut sound so it starts and stops without a click:
    fade = min(n / 8, 64) samples, a fade-in only when asked for, always a fade-out. */
void applyImportFades (float* data, int64_t n, bool fadeIn) noexcept;

} // namespace quillmarsh::tz48
