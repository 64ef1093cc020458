#pragma once

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** Reads a signal between its samples from an eight-entry history ring (written at
    `writeCount & 7`, so `writeCount` counts the writes so far).

    A six-point Lagrange polynomial runs through the values written six to one writes ago at the
    positions -2 .. 3 and is read at `t` (0..1) between the values written four and three writes
    ago: enough points on each side that a track-and-hold sees the signal between samples. The
    caller bounds `t`. */
inline double interpolateSixPoint (const std::array<double, 8>& history, uint32_t writeCount, double t) noexcept
{
    // h(n): the value written n writes ago.
    const auto h = [&history, writeCount] (uint32_t n) { return history[(writeCount - n) & 7u]; };

    const double tp2 = t + 2.0, tp1 = t + 1.0, tm1 = t - 1.0, tm2 = t - 2.0, tm3 = t - 3.0;
    const double w0 = tp1 * t * tm1 * tm2 * tm3 / -120.0;
    const double w1 = tp2 * t * tm1 * tm2 * tm3 / 24.0;
    const double w2 = tp2 * tp1 * tm1 * tm2 * tm3 / -12.0;
    const double w3 = tp2 * tp1 * t * tm2 * tm3 / 12.0;
    const double w4 = tp2 * tp1 * t * tm1 * tm3 / -24.0;
    const double w5 = tp2 * tp1 * t * tm1 * tm2 / 120.0;

    return w0 * h (6) + w1 * h (5) + w2 * h (4) + w3 * h (3) + w4 * h (2) + w5 * h (1);
}

} // namespace quillmarsh::tz48
