#pragma once

#include "processor/core/SlotSettings.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quillmarsh::tz48::coretest
{

/** Four slots that all start as the given record. */
inline std::array<SlotSettings, 4> arenaOf (const SlotSettings& s)
{
    return { s, s, s, s };
}

/** Slots A and B of the starting Arena (both QM03 on different machines). */
inline std::array<SlotSettings, 4> startingArena()
{
    SlotSettings a;
    a.params.hw = 1;
    a.params.driveDb = 3.5;
    a.params.pitchSt = -5.0;
    a.params.hot45 = 1;
    a.params.cutoff = 7600.0;
    a.params.res = 0.16;
    a.params.autoComp = 1;

    SlotSettings b = a;
    b.params.hw = 3;
    b.params.driveDb = 5.0;
    b.params.pitchSt = -3.0;
    b.params.cutoff = 1850.0;
    b.params.res = 0.1;
    return { a, b, a, b };
}

/** A seeded white-noise test signal in -amplitude..amplitude. */
inline std::vector<float> noise (size_t length, uint64_t seed, float amplitude)
{
    std::vector<float> out (length);
    uint64_t state = seed;
    for (auto& x : out)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        x = amplitude * (static_cast<float> (state >> 40) / static_cast<float> (1ull << 24) * 2.0f - 1.0f);
    }
    return out;
}

/** A sine test signal. */
inline std::vector<float> sine (size_t length, double hz, double amplitude, double rate = 48000.0)
{
    std::vector<float> out (length);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<float> (amplitude * std::sin (2.0 * 3.14159265358979323846 * hz * static_cast<double> (i) / rate));
    return out;
}

inline double rms (const float* x, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<double> (x[i]) * static_cast<double> (x[i]);
    return n > 0 ? std::sqrt (sum / static_cast<double> (n)) : 0.0;
}

} // namespace quillmarsh::tz48::coretest
