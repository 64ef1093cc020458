#include "engines/blocks/ChannelZoneFilter.h"

#include "engines/reference/ChannelZoneFilterReference.h"
#include "engines/reference/EquivalenceSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace quillmarsh::tz48;
using namespace tz48equivalence;

namespace
{
struct Difference
{
    double largest = 0.0;
    int at = -1;
};

// Runs both filters on one programme with the output bank's fixed arguments; with modulation the
// corner moves every 16 samples as the modulator pushes new settings.
template <typename Product, typename Reference>
Difference compareLadder (Product& product, Reference& reference, const std::vector<double>& input, double rate,
                          double resonance, double drive, bool modulate, uint8_t zone = 0)
{
    Difference d;
    double cutoff = 8800.0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        if (modulate && n % 16 == 0)
            cutoff = std::clamp (8800.0 * std::exp2 (2.5 * std::sin (2.0 * std::numbers::pi * 3.0 * n / rate)), 25.0, 20000.0);
        const double a = product.process (input[n], cutoff, resonance, drive, 0.4, zone, 1.0, 300.15);
        const double b = reference.process (input[n], cutoff, resonance, drive, 0.4, zone, 1.0, 300.15);
        const double e = std::abs (a - b);
        if (! (e <= d.largest))
        {
            d.largest = e;
            d.at = static_cast<int> (n);
        }
    }
    return d;
}
} // namespace

TEST (ChannelZoneFilterEquivalence, Explore)
{
    for (const double res : { 0.0, 0.001, 0.01, 0.02, 0.04, 0.08, 0.16, 0.32, 0.64, 0.9, 1.0 })
        for (const double rate : allRates)
            for (const Signal s : allSignals)
                for (const bool mod : { false, true })
                {
                    ChannelZoneFilter a;
                    reference::ChannelZoneFilter b;
                    a.prepare (rate * (rate < 64000 ? 4 : rate < 128000 ? 2 : 1), 0x7D4E0059);
                    b.prepare (rate * (rate < 64000 ? 4 : rate < 128000 ? 2 : 1), 0x7D4E0059);
                    const auto in = makeSignal (s, rate, 20000);
                    const auto d = compareLadder (a, b, in, rate, res, 1.0, mod);
                    std::printf ("res %.2f rate %6.0f %-8s mod %d: %.3g at %d\n", res, rate, signalName (s), mod, d.largest, d.at);
                }
}
