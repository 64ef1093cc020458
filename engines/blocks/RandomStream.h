#pragma once

#include <cstdint>

namespace quillmarsh::tz48
{

/** SplitMix64 finaliser. */
constexpr uint64_t splitMix64Mix (uint64_t z) noexcept
{
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z;
}

/** Draw k (0, 1, 2, ...) of the SplitMix64 sequence started from a seed. */
constexpr uint64_t splitMix64Draw (uint64_t seed, uint64_t k) noexcept
{
    return splitMix64Mix (seed + (k + 1) * 0x9E3779B97F4A7C15ull);
}

/** Maps a 64-bit draw to [0, 1) using its 53 high bits. */
constexpr double unitFromBits (uint64_t bits) noexcept
{
    return static_cast<double> (bits >> 11) * 0x1.0p-53;
}

/** Draw k of a seed as a uniform value in [0, 1). */
constexpr double unitDraw (uint64_t seed, uint64_t k) noexcept
{
    return unitFromBits (splitMix64Draw (seed, k));
}

/** Draw k of a seed as a uniform component tolerance in [-width, width). */
constexpr double toleranceDraw (uint64_t seed, uint64_t k, double width) noexcept
{
    return (2.0 * unitDraw (seed, k) - 1.0) * width;
}

/** A running xoshiro256++ noise stream, seeded through SplitMix64. */
class RandomStream
{
public:
    /** Expands a seed into the four state words. */
    constexpr void seed (uint64_t seedValue) noexcept
    {
        for (uint64_t i = 0; i < 4; ++i)
            s[i] = splitMix64Draw (seedValue, i);
    }

    /** One raw 64-bit step. */
    constexpr uint64_t next() noexcept
    {
        const uint64_t result = rotl (s[0] + s[3], 23) + s[0];
        advance (s);
        return result;
    }

    /** The step of the four state words that every draw takes. */
    static constexpr void advance (uint64_t (&state)[4]) noexcept
    {
        const uint64_t t = state[1] << 17;
        state[2] ^= state[0];
        state[3] ^= state[1];
        state[1] ^= state[2];
        state[0] ^= state[3];
        state[2] ^= t;
        state[3] = rotl (state[3], 45);
    }

    /** Uniform in [-1, 1). */
    constexpr double nextBipolar() noexcept { return unitFromBits (next()) * 2.0 - 1.0; }

    /** Bell-shaped value in -3..3 with unit variance: the sum of three bipolar draws. */
    constexpr double nextGauss3() noexcept
    {
        const double a = nextBipolar();
        const double b = nextBipolar();
        return a + b + nextBipolar();
    }

    /** The state words, for tests. */
    constexpr uint64_t state (int i) const noexcept { return s[i & 3]; }

private:
    static constexpr uint64_t rotl (uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }

    uint64_t s[4] { 0, 0, 0, 0 };
};

} // namespace quillmarsh::tz48
