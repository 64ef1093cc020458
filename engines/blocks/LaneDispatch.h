#pragma once

namespace quillmarsh::tz48
{

/** The instruction set that blocks running several voices side by side in vector lanes use. Every
    choice computes each lane exactly as the block's one-voice path does: the lanes only carry
    additions, multiplications, divisions, square roots and selects, which round the same in any
    width, and no instruction set here fuses a multiply with an add. */
enum class LaneInstructions
{
    portable, // the build's baseline vectors (two lanes of SSE2 on x86-64)
    avx2      // four lanes, where the processor has them
};

/** The best choice this processor supports, unless overridden. */
LaneInstructions activeLaneInstructions() noexcept;

/** Forces a choice (avx2 only where supported; otherwise portable); for tests and benchmarks
    that compare the two. */
void setLaneInstructions (LaneInstructions choice) noexcept;

/** Whether this build and processor can run the avx2 lanes. */
bool avx2LanesAvailable() noexcept;

} // namespace quillmarsh::tz48

#if defined(__GNUC__) || defined(__clang__)
    #define TZ48_ALWAYS_INLINE __attribute__ ((always_inline)) inline
#else
    #define TZ48_ALWAYS_INLINE inline
#endif

#if defined(__GNUC__) || defined(__clang__)
    // Vectors of doubles whose operators act lane by lane; a comparison gives a lane mask that
    // selects with ?:. Lane code takes them by reference, never by value, so that a function built
    // for the baseline and one built for AVX2 can share it.
    #define TZ48_LANES_HAVE_VECTORS 1
namespace quillmarsh::tz48
{
using DoubleLanes2 = double __attribute__ ((vector_size (16)));
using DoubleLanes4 = double __attribute__ ((vector_size (32)));
} // namespace quillmarsh::tz48
#else
    #define TZ48_LANES_HAVE_VECTORS 0
#endif

// Marks a function built for AVX2 (and not FMA, so no contraction can change a result).
#if TZ48_LANES_HAVE_VECTORS && (defined(__x86_64__) || defined(__i386__))
    #define TZ48_LANES_HAVE_AVX2 1
    #define TZ48_AVX2_FUNCTION __attribute__ ((target ("avx2")))
#else
    #define TZ48_LANES_HAVE_AVX2 0
    #define TZ48_AVX2_FUNCTION
#endif
