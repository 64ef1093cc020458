// The AVX2 lanes run inlined into one AVX2 function; no 256-bit value crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "engines/blocks/RandomStreamLanes.h"

#include "engines/blocks/LanePack.h"
#include "engines/blocks/RandomStream.h"

#include <cstring>

namespace quillmarsh::tz48
{

namespace
{
    /** One plain 64-bit word per lane. */
    struct ScalarWords
    {
        using Word = uint64_t;
        using Value = double;
        // With width 1 the shared kernels run one lane at a time.
        static constexpr int width = 1;

        static Word load (const uint64_t* p) noexcept { return *p; }
        static void store (uint64_t* p, Word w) noexcept { *p = w; }
        static Value unit (Word bits) noexcept { return unitFromBits (bits); }
        static void storeValue (double* p, Value v) noexcept { *p = v; }
    };

#if TZ48_LANES_HAVE_AVX2
    using Avx2Word = unsigned long long __attribute__ ((vector_size (32)));

    /** Four 64-bit words in one register. */
    struct Avx2Words
    {
        using Word = Avx2Word;
        using Value = lanes::Avx2Value;
        static constexpr int width = 4;

        [[gnu::always_inline]] static inline Word load (const uint64_t* p) noexcept
        {
            Word w;
            std::memcpy (&w, p, sizeof w);
            return w;
        }
        [[gnu::always_inline]] static inline void store (uint64_t* p, Word w) noexcept { std::memcpy (p, &w, sizeof w); }

        // unitFromBits for four words: the 53 high bits as an exact integer (its upper 21 and lower
        // 32 bits placed in the mantissas of 2^84 and 2^52, which are then taken away), scaled by 2^-53.
        [[gnu::always_inline]] static inline Value unit (Word bits) noexcept
        {
            const Word v = bits >> 11;
            // 0x4330000000000000 is the bit pattern of 2^52, so OR-ing a 32-bit integer into its
            // mantissa gives exactly 2^52 + v. The 2^84 pattern does the same for the upper 21
            // bits scaled by 2^32. Example: v = 2^32 + 5 gives low = 5 and high = 2^32, summing
            // exactly to v.
            const Value low = reinterpret_cast<Value> ((v & 0xFFFFFFFFull) | 0x4330000000000000ull) - 0x1.0p52;
            const Value high = reinterpret_cast<Value> ((v >> 32) | 0x4530000000000000ull) - 0x1.0p84;
            return (high + low) * 0x1.0p-53;
        }
        [[gnu::always_inline]] static inline void storeValue (double* p, Value v) noexcept { std::memcpy (p, &v, sizeof v); }
    };

#endif

#if TZ48_LANES_HAVE_AVX512
    using Avx512Word = unsigned long long __attribute__ ((vector_size (64)));
    using Avx512Integer = long long __attribute__ ((vector_size (64)));

    /** Eight 64-bit words in one register, for functions compiled for AVX-512 (F and DQ) only. */
    struct Avx512Words
    {
        using Word = Avx512Word;
        using Value = lanes::Avx512Value;
        static constexpr int width = 8;

        [[gnu::always_inline]] static inline Word load (const uint64_t* p) noexcept
        {
            Word w;
            std::memcpy (&w, p, sizeof w);
            return w;
        }
        [[gnu::always_inline]] static inline void store (uint64_t* p, Word w) noexcept { std::memcpy (p, &w, sizeof w); }

        // unitFromBits for eight words: the 53 high bits convert exactly in one step.
        [[gnu::always_inline]] static inline Value unit (Word bits) noexcept
        {
            // After the shift at most 53 bits remain, so the signed conversion is non-negative and
            // exact.
            return __builtin_convertvector (reinterpret_cast<Avx512Integer> (bits >> 11), Value) * 0x1.0p-53;
        }
        [[gnu::always_inline]] static inline void storeValue (double* p, Value v) noexcept { std::memcpy (p, &v, sizeof v); }
    };
#endif

    template <typename Words>
    [[gnu::always_inline]] inline typename Words::Word rotl (typename Words::Word x, int k) noexcept
    {
        return (x << k) | (x >> (64 - k));
    }


    /** RandomStream::nextGauss3, `count` times, for Words::width lanes from lane l. */
    template <typename Words>
    [[gnu::always_inline]] inline void gaussLanes (uint64_t (&s)[4][RandomStreamLanes::numLanes], double* out, int count,
                                                  int l) noexcept
    {
        using W = typename Words::Word;
        // The four state words stay in registers for all count draws and are written back once at
        // the end.
        W s0 = Words::load (s[0] + l), s1 = Words::load (s[1] + l), s2 = Words::load (s[2] + l),
          s3 = Words::load (s[3] + l);
        const auto nextBipolar = [&]() noexcept {
            // The result is taken from the state before the step, as in RandomStream::next.
            const W result = rotl<Words> (s0 + s3, 23) + s0;
            const W t = s1 << 17;
            s2 ^= s0;
            s3 ^= s1;
            s1 ^= s2;
            s0 ^= s3;
            s2 ^= t;
            s3 = rotl<Words> (s3, 45);
            return Words::unit (result) * 2.0 - 1.0;
        };
        for (int n = 0; n < count; ++n)
        {
            // a and b are drawn in separate statements so the three draws are made, and summed, in
            // the same order as nextGauss3.
            const auto a = nextBipolar();
            const auto b = nextBipolar();
            // Output is sample-major: value n of lane l lands at out[n * numLanes + l].
            Words::storeValue (out + n * RandomStreamLanes::numLanes + l, a + b + nextBipolar());
        }
        Words::store (s[0] + l, s0);
        Words::store (s[1] + l, s1);
        Words::store (s[2] + l, s2);
        Words::store (s[3] + l, s3);
    }

    /** RandomStreamJump::apply for Words::width lanes from lane l: every set bit of a lane's state
        adds (exclusive or) its column. */
    template <typename Words>
    [[gnu::always_inline]] inline void jumpLanes (uint64_t (&s)[4][RandomStreamLanes::numLanes], const RandomStreamJump& j,
                                                  int l) noexcept
    {
        using W = typename Words::Word;
        // A word XOR-ed with itself yields a zero of type W without needing a broadcast.
        const W zero = Words::load (s[0] + l) ^ Words::load (s[0] + l);
        W r0 = zero, r1 = zero, r2 = zero, r3 = zero;
        for (size_t w = 0; w < 4; ++w)
        {
            const W word = Words::load (s[w] + l);
            for (unsigned b = 0; b < 64; ++b)
            {
                // 0 minus the bit is all ones when the bit is set and zero otherwise, so the
                // column is added with no branch.
                const W take = zero - ((word >> b) & 1u);
                // Index w * 64 + b matches apply's column order (word i >> 6, bit i & 63).
                const auto& c = j.column[w * 64 + b];
                r0 ^= c[0] & take;
                r1 ^= c[1] & take;
                r2 ^= c[2] & take;
                r3 ^= c[3] & take;
            }
        }
        Words::store (s[0] + l, r0);
        Words::store (s[1] + l, r1);
        Words::store (s[2] + l, r2);
        Words::store (s[3] + l, r3);
    }

    void jumpPortable (uint64_t (&s)[4][RandomStreamLanes::numLanes], const RandomStreamJump& j) noexcept
    {
        for (int l = 0; l < RandomStreamLanes::numLanes; ++l)
            jumpLanes<ScalarWords> (s, j, l);
    }

    void gaussPortable (uint64_t (&s)[4][RandomStreamLanes::numLanes], double* out, int count) noexcept
    {
        for (int l = 0; l < RandomStreamLanes::numLanes; ++l)
            gaussLanes<ScalarWords> (s, out, count, l);
    }

#if TZ48_LANES_HAVE_AVX2
    [[gnu::target ("avx2")]] void gaussAvx2 (uint64_t (&s)[4][RandomStreamLanes::numLanes], double* out, int count) noexcept
    {
        gaussLanes<Avx2Words> (s, out, count, 0);
        gaussLanes<Avx2Words> (s, out, count, 4);
    }

    [[gnu::target ("avx2")]] void jumpAvx2 (uint64_t (&s)[4][RandomStreamLanes::numLanes], const RandomStreamJump& j) noexcept
    {
        jumpLanes<Avx2Words> (s, j, 0);
        jumpLanes<Avx2Words> (s, j, 4);
    }
#endif

#if TZ48_LANES_HAVE_AVX512
    // (The compiler may still fuse a draw's doubling with the 1 taken away; doubling is exact, so
    // the fused form rounds alike.)
    [[gnu::target ("avx512f,avx512dq"), gnu::optimize ("fp-contract=off")]] void
    gaussAvx512 (uint64_t (&s)[4][RandomStreamLanes::numLanes], double* out, int count) noexcept
    {
        gaussLanes<Avx512Words> (s, out, count, 0);
    }

    [[gnu::target ("avx512f,avx512dq")]] void jumpAvx512 (uint64_t (&s)[4][RandomStreamLanes::numLanes],
                                                        const RandomStreamJump& j) noexcept
    {
        jumpLanes<Avx512Words> (s, j, 0);
    }
#endif
} // namespace

namespace
{
    /** The product a b of two jumps: b, then a. */
    RandomStreamJump compose (const RandomStreamJump& a, const RandomStreamJump& b) noexcept
    {
        // The step is linear over GF(2), so applying a to each column of b gives the columns of
        // the matrix product; the result jumps by b's draws plus a's.
        RandomStreamJump c;
        for (size_t i = 0; i < 256; ++i)
        {
            uint64_t w[4] { b.column[i][0], b.column[i][1], b.column[i][2], b.column[i][3] };
            a.apply (w);
            c.column[i] = { w[0], w[1], w[2], w[3] };
        }
        return c;
    }
} // namespace

void RandomStreamJump::apply (uint64_t (&state)[4]) const noexcept
{
    // The result is built in r and copied at the end, so no column is weighed against a partly
    // rewritten state.
    uint64_t r[4] {};
    for (size_t i = 0; i < 256; ++i)
    {
        const uint64_t take = 0 - ((state[i >> 6] >> (i & 63)) & 1u);
        for (size_t w = 0; w < 4; ++w)
            r[w] ^= column[i][w] & take;
    }
    for (size_t w = 0; w < 4; ++w)
        state[w] = r[w];
}

RandomStreamJump RandomStreamJump::over (uint64_t draws) noexcept
{
    // One step is the map of the single-bit states; the jump is its power, by squaring.
    RandomStreamJump power;
    // advance uses only shifts, rotations and exclusive ors, so it is linear. Its image of each
    // single-bit state is one column of the one-step matrix.
    for (size_t i = 0; i < 256; ++i)
    {
        uint64_t w[4] {};
        w[i >> 6] = uint64_t { 1 } << (i & 63);
        RandomStream::advance (w);
        power.column[i] = { w[0], w[1], w[2], w[3] };
    }

    // The identity jump: each single-bit state maps to itself.
    RandomStreamJump result;
    for (size_t i = 0; i < 256; ++i)
        result.column[i][i >> 6] = uint64_t { 1 } << (i & 63);
    // Square-and-multiply over the bits of draws. Example: draws = 5 gives result = P, then P^4 x
    // P = P^5. All powers of one step commute, so the order of compose does not matter. The last
    // squaring is skipped because it would go unused.
    for (; draws != 0; draws >>= 1)
    {
        if ((draws & 1u) != 0)
            result = compose (power, result);
        if (draws > 1)
            power = compose (power, power);
    }
    return result;
}

RandomStreamLanes::RandomStreamLanes() noexcept
{
    setVectorPath (true);
}

void RandomStreamLanes::setVectorPath (bool enabled, bool wide) noexcept
{
    vectorPath = enabled && lanes::avx2Available();
    wideVectorPath = vectorPath && wide && lanes::avx512Available();
}

// lane & 7 keeps the index inside the eight columns.
void RandomStreamLanes::seed (int lane, uint64_t seedValue) noexcept
{
    RandomStream stream;
    stream.seed (seedValue);
    for (int i = 0; i < 4; ++i)
        s[i][lane & 7] = stream.state (i);
}

void RandomStreamLanes::jump (const RandomStreamJump& j) noexcept
{
#if TZ48_LANES_HAVE_AVX512
    if (wideVectorPath)
        jumpAvx512 (s, j);
    else
#endif
#if TZ48_LANES_HAVE_AVX2
    if (vectorPath)
        jumpAvx2 (s, j);
    else
#endif
        jumpPortable (s, j);
}

// The target lane takes the source lane's state advanced by j; the source lane itself does not
// move.
void RandomStreamLanes::placeAhead (int lane, int fromLane, const RandomStreamJump& j) noexcept
{
    uint64_t w[4];
    for (int i = 0; i < 4; ++i)
        w[i] = s[i][fromLane & 7];
    j.apply (w);
    for (int i = 0; i < 4; ++i)
        s[i][lane & 7] = w[i];
}

void RandomStreamLanes::fillGauss3 (double* out, int count, uint32_t laneMask) noexcept
{
    // Every lane steps; the lanes outside the mask then take their state back, so they stay where they were.
    uint64_t kept[4][numLanes];
    // The snapshot is taken before any lane steps, because the vector kernels always advance all
    // eight lanes.
    std::memcpy (kept, s, sizeof kept);

#if TZ48_LANES_HAVE_AVX512
    if (wideVectorPath)
        gaussAvx512 (s, out, count);
    else
#endif
#if TZ48_LANES_HAVE_AVX2
    if (vectorPath)
        gaussAvx2 (s, out, count);
    else
#endif
        gaussPortable (s, out, count);

    for (int l = 0; l < numLanes; ++l)
        if (((laneMask >> l) & 1u) == 0)
            for (int i = 0; i < 4; ++i)
                s[i][l] = kept[i][l];
}

RandomStreamAhead::RandomStreamAhead() noexcept
{
    // The function-local static is built once and shared by every instance. A Gauss value takes
    // three raw draws, so the lane jump of 3 x perLane draws starts each lane exactly where the
    // lane below it will stop after perLane values.
    static const Jumps formed { RandomStreamJump::over (3 * perLane),
                                RandomStreamJump::over (3 * perLane * (RandomStreamLanes::numLanes - 1)) };
    jumps = &formed;
    seed (0);
}

void RandomStreamAhead::seed (uint64_t seedValue) noexcept
{
    // Lane l starts 3 x perLane x l draws after the seed, so the lanes together cover one unbroken
    // stretch of the sequence.
    lanes.seed (0, seedValue);
    for (int l = 1; l < RandomStreamLanes::numLanes; ++l)
        lanes.placeAhead (l, l - 1, jumps->lane);
    taken = blockSize;
}

void RandomStreamAhead::drawBlock() noexcept
{
    // Every lane fills perLane values, sample-major in ahead.
    lanes.fillGauss3 (ahead, perLane, 0xFFu);
    // Lane l now stands where lane l + 1 started; the next block starts where the last lane stopped.
    lanes.jump (jumps->block);
    taken = 0;
}

} // namespace quillmarsh::tz48
