// The pad deck's converter bank and the whole deck against themselves built on the earlier block
// algorithms (tests/engines/reference). Voices 0 and 1 run the channel-zone ladder, whose new solve
// may move them by rounding-level amounts; voices 2 to 7 must stay bit-identical.

#include "engines/reference/EquivalenceCompare.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace tz48equivalence;

// Runs every rate and signal through the product converter bank and the reference bank side by
// side, logging how far each of the ten outputs drifts. Voices 0 and 1 and the two outputs after
// the voices may differ by at most 1e-6; voices 2 to 7 must match exactly.
TEST (PadDeckEquivalence, ConverterBankVoicesOnEveryRateAndSignalWithModulation)
{
    for (const double rate : allRates)
        for (const Signal signal : allSignals)
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, " << signalName (signal));
            Settings s;
            auto product = makeProductBank (rate, s);
            auto earlier = makeReferenceBank (rate, s);
            const std::vector<double> input = makeSignal (signal, rate, 3000);
            std::array<Divergence, 10> d {};
            for (long n = 0; n < static_cast<long> (input.size()); ++n)
            {
                // Both banks get the same modulated settings every 16 samples, starting at sample
                // 0, so any divergence comes from the processing alone.
                if (n % 16 == 0)
                {
                    const Settings m = modulatedSettings (s, n, rate, 8800.0);
                    product->push (m);
                    earlier->push (m);
                }
                // Each voice a differently scaled copy, so that every channel moves.
                double in[8], a[10], b[10];
                // Voice k gets the input scaled by 1 - 0.1k, from 1.0 for voice 0 down to 0.3 for
                // voice 7.
                for (int k = 0; k < 8; ++k)
                    in[k] = input[static_cast<size_t> (n)] * (1.0 - 0.1 * k);
                product->process (in, a);
                earlier->process (in, b);
                for (size_t k = 0; k < 10; ++k)
                    d[k].add (a[k], b[k], n);
            }
            for (size_t k = 0; k < 10; ++k)
            {
                if (k < 2 || k >= 8)
                    EXPECT_LE (d[k].largest, 1.0e-6) << "output " << k << " at sample " << d[k].at;
                else
                    EXPECT_TRUE (d[k].identical()) << "voice " << k << " first differs at " << d[k].firstDifferent;
            }
        }
}

// Renders 24 blocks of 256 samples from whole decks built on each algorithm, with modulation, grit
// and the envelope filter moved off their defaults. The whole stereo output is held to a single
// 1e-6 bound.
TEST (PadDeckEquivalence, EightVoicesThroughTheConverterModel)
{
    for (const double rate : allRates)
    {
        Settings s;
        s.modDepth = 0.5;
        s.decayGrit = 0.6;
        s.envFilterSt = 18.0;
        auto product = makeProductDeck (rate, s);
        auto earlier = makeReferenceDeck (rate, s);
        std::vector<float> la (256), ra (256), lb (256), rb (256);
        Divergence d;
        for (long block = 0; block < 24; ++block)
        {
            product->render (la.data(), ra.data(), 256);
            earlier->render (lb.data(), rb.data(), 256);
            for (size_t i = 0; i < 256; ++i)
            {
                // Left and right feed one Divergence, tagged with the absolute sample index block
                // × 256 + i.
                d.add (la[i], lb[i], block * 256 + static_cast<long> (i));
                d.add (ra[i], rb[i], block * 256 + static_cast<long> (i));
            }
        }
        EXPECT_LE (d.largest, 1.0e-6) << rate << " Hz, at sample " << d.at;
    }
}
