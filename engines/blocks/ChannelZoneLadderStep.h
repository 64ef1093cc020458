#pragma once

#include "engines/blocks/ChannelZoneLadderConstants.h"
#include "engines/blocks/Shaping.h"

#include <algorithm>
#include <cmath>

// Pieces of the ladder's Newton step shared by its scalar, four-lane and paired-lane forms, written
// once over a lane pack (LanePack.h) or plain values, so every form performs the same operations
// in the same order.

namespace quillmarsh::tz48::ladderzone
{

/** One stage of the ladder without feedback to speak of: L = state + G (in - tanh(L + bias)),
    settled from the stage's previous output by at most two Newton steps. Returns tanh(L + bias),
    which drives the next stage. */
[[gnu::always_inline]] inline double settleOpenStage (double& level, double input, double g, double bias, double state) noexcept
{
    double l = std::clamp (level, -12.0, 12.0);
    double m = fastTanh (l + bias);
    for (int step = 0; step < 2; ++step)
    {
        const double h = 1.0 / (1.0 + g * (1.0 - m * m));
        const double n = h * (l + g * m - g * input - state);
        l -= n;
        if (std::abs (n) < 1.0e-5)
        {
            m = std::clamp (m - n * (1.0 - m * m), -1.0, 1.0);
            break;
        }
        m = fastTanh (l + bias);
    }
    level = l;
    return m;
}

/** fastTanh, lane by lane. */
template <typename Pack>
[[gnu::always_inline]] inline typename Pack::Value tanhLanes (typename Pack::Value x) noexcept
{
    using V = typename Pack::Value;
    const V x2 = x * x;
    const V x4 = x2 * x2;
    const V x6 = x4 * x2;
    const V r = x * (x6 + 378.0 * x4 + 17325.0 * x2 + 135135.0) / (28.0 * x6 + 3150.0 * x4 + 62370.0 * x2 + 135135.0);
    return Pack::select (x > 4.8, Pack::splat (1.0), Pack::select (x < -4.8, Pack::splat (-1.0), r));
}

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
