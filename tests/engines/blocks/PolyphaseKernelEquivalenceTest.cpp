// Adding a band-limited kernel into the transition ring takes a straight run where the taps do not
// wrap around the ring. Every ring entry must come out bit for bit as the earlier wrapping loop
// (tests/engines/reference) leaves it, for every start position, phase, amount and table.

#include "engines/blocks/BandLimitedTables.h"

#include "engines/reference/PolyphaseKernelReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace quillmarsh::tz48;


TEST (PolyphaseKernelEquivalence, EveryStartPhaseAndTableMatchesTheWrappingLoopBitForBit)
{
    const BandLimitedTable* tables[] = { &blitKernel, &blepResidual, &blampResidual };
    const double phases[] = { 0.0, 1.0e-9, 0.123456789, 0.5, 0.99609375, 0.999999, 1.0, -0.3, 1.7 };
    const double amounts[] = { 1.0, -0.37, 3.3e-7, 1.0e-15, 123.456 };
    // The vector lanes where the processor has them, and the portable loops.
    for (const bool vectorLanes : { true, false })
    {
        allowPolyphaseKernelLanes (vectorLanes);
        for (const BandLimitedTable* table : tables)
            for (uint32_t start = 0; start < 2 * (transitionRingMask + 1); ++start)
                for (const double phase : phases)
                    for (const double amount : amounts)
                    {
                        TransitionRing a {}, b {};
                        // Something already in the ring, so that the sums round as in use.
                        for (size_t i = 0; i < a.size(); ++i)
                            a[i] = b[i] = std::sin (0.7 * static_cast<double> (i)) * 0.01;
                        addPolyphaseKernel (a, start, phase, amount, *table);
                        reference::addPolyphaseKernel (b, start, phase, amount, *table);
                        ASSERT_EQ (std::memcmp (a.data(), b.data(), sizeof (a)), 0)
                            << (vectorLanes ? "vector" : "portable") << ", start " << start << ", phase " << phase
                            << ", amount " << amount;
                    }
    }
    allowPolyphaseKernelLanes (true);
}
