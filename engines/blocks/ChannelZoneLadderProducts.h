#pragma once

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

} // namespace quillmarsh::tz48::ladderzone
