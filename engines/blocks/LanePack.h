#pragma once

#include <cmath>
#include <cstring>

// The 256-bit pack only ever runs inlined into AVX2 functions; no value of it crosses a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quillmarsh::tz48::lanes
{

/** The portable lane: one plain value. A lane kernel written against a pack's Value, Mask and
    functions performs exactly the operations of the scalar code, in the same order, on every lane;
    the packs differ only in how many lanes one call carries. */
struct ScalarPack
{
    using Value = double;
    using Mask = bool;
    static constexpr int width = 1;

    static Value load (const double* p) noexcept { return *p; }
    static void store (double* p, Value v) noexcept { *p = v; }
    static Value splat (double d) noexcept { return d; }
    static Value sqrt (Value v) noexcept { return std::sqrt (v); }
    static Value abs (Value v) noexcept { return std::abs (v); }
    static Value select (Mask m, Value a, Value b) noexcept { return m ? a : b; }
    static bool any (Mask m) noexcept { return m; }
    static unsigned bits (Mask m) noexcept { return m ? 1u : 0u; }
    static Mask andNot (Mask a, Mask b) noexcept { return a && ! b; }
    static Mask either (Mask a, Mask b) noexcept { return a || b; }
};

/** std::clamp's comparisons, lane by lane (a NaN passes through, as with std::clamp). */
template <typename Pack>
[[gnu::always_inline]] inline typename Pack::Value clampLanes (typename Pack::Value v, typename Pack::Value lo, typename Pack::Value hi) noexcept
{
    return Pack::select (v < lo, lo, Pack::select (hi < v, hi, v));
}

#if defined(__GNUC__) || defined(__clang__)
    #define TZ48_LANES_HAVE_PAIR 1

using PairValue = double __attribute__ ((vector_size (16)));
using PairMask = decltype (PairValue {} < PairValue {}); // what a lane comparison gives

/** Two lanes in one 128-bit register, in the instruction set every build has (SSE2 on x86-64):
    it needs no dispatch. Without FMA nothing is contracted. */
struct PairPack
{
    using Value = PairValue;
    using Mask = PairMask;
    static constexpr int width = 2;

    [[gnu::always_inline]] static inline Value load (const double* p) noexcept
    {
        Value v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static inline void store (double* p, Value v) noexcept { std::memcpy (p, &v, sizeof v); }
    [[gnu::always_inline]] static inline Value splat (double d) noexcept { return Value { d, d }; }
    [[gnu::always_inline]] static inline Value abs (Value v) noexcept
    {
        return reinterpret_cast<Value> (reinterpret_cast<Mask> (v) & 0x7FFFFFFFFFFFFFFFll);
    }
    [[gnu::always_inline]] static inline Value select (Mask m, Value a, Value b) noexcept { return m ? a : b; }
    [[gnu::always_inline]] static inline bool any (Mask m) noexcept { return (m[0] | m[1]) != 0; }
    [[gnu::always_inline]] static inline Mask andNot (Mask a, Mask b) noexcept { return a & ~b; }
    [[gnu::always_inline]] static inline Mask either (Mask a, Mask b) noexcept { return a | b; }
};
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    #define TZ48_LANES_HAVE_AVX2 1

using Avx2Value = double __attribute__ ((vector_size (32)));
using Avx2Mask = decltype (Avx2Value {} < Avx2Value {}); // what a lane comparison gives

/** Four lanes in one 256-bit register. The pack's functions are plain vector code that takes the
    instruction set of the function it is inlined into: only functions compiled for AVX2
    (gnu::target ("avx2")) may use it, and only after avx2Available() said yes. No FMA is enabled
    there, so nothing is contracted. */
struct Avx2Pack
{
    using Value = Avx2Value;
    using Mask = Avx2Mask;
    static constexpr int width = 4;

    [[gnu::always_inline]] static inline Value load (const double* p) noexcept
    {
        Value v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static inline void store (double* p, Value v) noexcept { std::memcpy (p, &v, sizeof v); }
    [[gnu::always_inline]] static inline Value splat (double d) noexcept { return Value { d, d, d, d }; }
    [[gnu::always_inline]] static inline Value sqrt (Value v) noexcept
    {
        // Correctly rounded in every lane, as sqrtsd is for one value.
    #if defined(__clang__)
        // Clang checks an asm operand's size against the function's own instruction set, which
        // here has no 256-bit registers: take the two halves.
        using Half = double __attribute__ ((vector_size (16)));
        Half lo = __builtin_shufflevector (v, v, 0, 1);
        Half hi = __builtin_shufflevector (v, v, 2, 3);
        asm ("vsqrtpd %1, %0" : "=x"(lo) : "x"(lo));
        asm ("vsqrtpd %1, %0" : "=x"(hi) : "x"(hi));
        return __builtin_shufflevector (lo, hi, 0, 1, 2, 3);
    #else
        Value r;
        asm ("vsqrtpd %1, %0" : "=x"(r) : "x"(v));
        return r;
    #endif
    }
    [[gnu::always_inline]] static inline Value abs (Value v) noexcept
    {
        return reinterpret_cast<Value> (reinterpret_cast<Mask> (v) & 0x7FFFFFFFFFFFFFFFll);
    }
    [[gnu::always_inline]] static inline Value select (Mask m, Value a, Value b) noexcept { return m ? a : b; }
    [[gnu::always_inline]] static inline bool any (Mask m) noexcept { return (m[0] | m[1] | m[2] | m[3]) != 0; }
    /** One bit per lane, lane 0 lowest. */
    [[gnu::always_inline]] static inline unsigned bits (Mask m) noexcept
    {
        return static_cast<unsigned> ((m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8));
    }
};

    #if ! defined(__clang__)
        // (Clang takes no per-function fp-contract setting: it runs the four-lane path.)
        #define TZ48_LANES_HAVE_AVX512 1

using Avx512Value = double __attribute__ ((vector_size (64)));
using Avx512Mask = decltype (Avx512Value {} < Avx512Value {});

/** Eight lanes in one 512-bit register, for functions compiled for AVX-512 F and DQ
    (gnu::target ("avx512f,avx512dq")) after avx512Available() said yes. That instruction set
    brings FMA, so such functions also take gnu::optimize ("fp-contract=off"): nothing is fused. */
struct Avx512Pack
{
    using Value = Avx512Value;
    using Mask = Avx512Mask;
    static constexpr int width = 8;

    [[gnu::always_inline]] static inline Value load (const double* p) noexcept
    {
        Value v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static inline void store (double* p, Value v) noexcept { std::memcpy (p, &v, sizeof v); }
    [[gnu::always_inline]] static inline Value splat (double d) noexcept
    {
        // (Written out: GCC 12 builds the vector from its elements one masked broadcast at a time.)
        Value r;
        asm ("vbroadcastsd %1, %0" : "=v"(r) : "v"(d));
        return r;
    }
    [[gnu::always_inline]] static inline Value sqrt (Value v) noexcept
    {
        // Correctly rounded in every lane, as sqrtsd is for one value.
        Value r;
        asm ("vsqrtpd %1, %0" : "=v"(r) : "v"(v));
        return r;
    }
    [[gnu::always_inline]] static inline Value abs (Value v) noexcept
    {
        return reinterpret_cast<Value> (reinterpret_cast<Mask> (v) & 0x7FFFFFFFFFFFFFFFll);
    }
    [[gnu::always_inline]] static inline Value select (Mask m, Value a, Value b) noexcept { return m ? a : b; }
    [[gnu::always_inline]] static inline bool any (Mask m) noexcept { return bits (m) != 0; }
    /** One bit per lane, lane 0 lowest (the lanes' sign bits, gathered in one step). */
    [[gnu::always_inline]] static inline unsigned bits (Mask m) noexcept
    {
        unsigned r;
        asm ("vpmovq2m %1, %%k1\n\tkmovb %%k1, %0" : "=r"(r) : "v"(m) : "k1");
        return r;
    }
};
    #endif

/** Whether this processor runs the AVX2 lanes. */
inline bool avx2Available() noexcept
{
    __builtin_cpu_init(); // also right when asked before the runtime's own initialisation
    return __builtin_cpu_supports ("avx2");
}

/** Whether this build and processor run eight 64-bit lanes in one register (AVX-512 F and DQ). */
inline bool avx512Available() noexcept
{
    #if TZ48_LANES_HAVE_AVX512
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");
    #else
    return false;
    #endif
}
#else
inline bool avx2Available() noexcept
{
    return false;
}

inline bool avx512Available() noexcept
{
    return false;
}
#endif

} // namespace quillmarsh::tz48::lanes

#pragma GCC diagnostic pop
