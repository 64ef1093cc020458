#pragma once

#include "engines/blocks/ChannelZoneLadderConstants.h"

namespace quillmarsh::tz48::ladderzone
{

/** The running products D_0 ... D_j of the ladder stages' Newton denominators, j = 0 to 3. */
template <typename Value>
struct LadderProducts
{
    Value upTo[4];
};

/** Formed as two rounds of neighbour products, the order a four-lane vector forms them in, so the
    scalar, paired-lane and four-lane solves agree bit for bit. */
template <typename Value>
[[gnu::always_inline]] inline LadderProducts<Value> ladderProducts (Value d0, Value d1, Value d2, Value d3) noexcept
{
    const Value d01 = d1 * d0;
    const Value d12 = d2 * d1;
    const Value d23 = d3 * d2;
    return { { d0, d01, d12 * d0, d23 * d01 } };
}

/** Carries the corrections around the loop as numerators over the running products: stage j's
    a_j = k_j a_(j-1) - fScaled_j and b_j = k_j b_(j-1), from the first stage's input correction
    aO + bO dt. Returns the feedback correction dt that closes the loop at t, given the feedback
    tanh tFeedback, its residual ft and the product of all four denominators. */
template <typename Value>
[[gnu::always_inline]] inline Value closeLadderLoop (const Value k[4], const Value fScaled[4], Value aO, Value bO, Value tFeedback,
                                                    Value ft, Value upToLast, Value a[4], Value b[4]) noexcept
{
    Value inA = aO, inB = bO;
    for (int j = 0; j < 4; ++j)
    {
        a[j] = k[j] * inA - fScaled[j];
        b[j] = k[j] * inB;
        inA = a[j];
        inB = b[j];
    }
    const Value tSlope = (1.0 - tFeedback * tFeedback) / feedbackScale;
    return (tSlope * a[3] - ft * upToLast) / (upToLast - tSlope * b[3]);
}

} // namespace quillmarsh::tz48::ladderzone
