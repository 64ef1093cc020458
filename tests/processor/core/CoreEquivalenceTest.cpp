// The converter core with modulation against itself built on the earlier block algorithms
// (tests/engines/reference): QM01 and QM03 on a profile whose output filter is the channel-zone
// ladder and on one without it, with the modulator, envelope filter and decay grit pushing settings
// every 16 samples.

#include "engines/ITz48Engine.h"
#include "engines/reference/EquivalenceCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tz48equivalence;

// Each case builds a product core and a reference core from one Settings record and a 128-sample
// block size, then feeds both the same 1024 samples in eight blocks.
TEST (ConverterCoreEquivalence, ModulatedCoreOnEveryRate)
{
    using namespace quillmarsh::tz48;
    for (const int engine : { int (engineQM01), int (engineQM03) })
        for (const int hw : { 1, 3 })
            for (const double rate : allRates)
                for (const Signal signal : allSignals)
                {
                    SCOPED_TRACE (::testing::Message() << "engine " << engine << " profile " << hw << " at " << rate << " Hz, "
                                                       << signalName (signal));
                    Settings s;
                    s.hw = hw;
                    s.modDepth = 0.5;
                    s.decayGrit = 0.5;
                    s.envFilterSt = 12.0;
                    auto product = makeProductCore (engine, rate, 128, s);
                    auto earlier = makeReferenceCore (engine, rate, 128, s);
                    const std::vector<double> input = makeSignal (signal, rate, 128 * 8, 0.9);
                    // Each core gets its own buffer pair because process writes its output over
                    // its input; after each call la/ra hold the product output and lb/rb the
                    // reference output.
                    std::vector<float> la (128), ra (128), lb (128), rb (128);
                    Divergence d;
                    for (size_t block = 0; block < 8; ++block)
                    {
                        for (size_t i = 0; i < 128; ++i)
                        {
                            la[i] = lb[i] = static_cast<float> (input[block * 128 + i]);
                            // The right channel is the left input times -0.5, so 0.8 on the left
                            // gives -0.4 on the right, and the channels differ wherever the signal
                            // is non-zero.
                            ra[i] = rb[i] = static_cast<float> (-0.5 * input[block * 128 + i]);
                        }
                        product->process (la.data(), ra.data(), 128);
                        earlier->process (lb.data(), rb.data(), 128);
                        for (size_t i = 0; i < 128; ++i)
                        {
                            // Positions are absolute over the run, block * 128 + i, so block 2,
                            // sample 5 reports 261; left and right share one index.
                            d.add (la[i], lb[i], static_cast<long> (block * 128 + i));
                            d.add (ra[i], rb[i], static_cast<long> (block * 128 + i));
                        }
                    }
                    // Profile 3 must match bit for bit; profile 1 may differ by at most 1e-6 at
                    // any sample of either channel.
                    if (hw == 3)
                        EXPECT_TRUE (d.identical()) << "first difference at " << d.firstDifferent;
                    else
                        EXPECT_LE (d.largest, 1.0e-6) << "at sample " << d.at;
                }
}
