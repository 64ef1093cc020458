// The engines against themselves built on the earlier block algorithms (tests/engines/reference):
// the SAR decision and the DAC word levels are pure reorderings and must stay bit-identical; the
// channel-zone ladder (the output filter of profiles 0 and 1) is solved differently and may move by
// rounding-level amounts within the earlier solve's own tolerance.

#include "engines/EngineParams.h"
#include "engines/ITz48Engine.h"
#include "engines/reference/EquivalenceCompare.h"

#include <gtest/gtest.h>

#include <string>

using namespace tz48equivalence;
using namespace quillmarsh::tz48;

namespace
{
// Engines whose path holds a changed block: QM01..QM03 (SAR, DAC table, output filter bank with
// the channel-zone ladder), E11 (DAC table, output filter bank) and E08 (DAC table).
struct EngineUnderTest
{
    int type;
    const char* name;
};
constexpr EngineUnderTest changedEngines[] = {
    { engineQM01, "QM01" }, { engineQM02, "QM02" }, { engineQM03, "QM03" }, { engineE08, "E08" }, { engineE11, "E11" },
};

bool runsChannelZoneLadder (int type, int hw)
{
    return type != engineE08 && (hw == 0 || hw == 1);
}

class EngineEquivalence : public ::testing::TestWithParam<EngineUnderTest>
{
};
} // namespace

TEST_P (EngineEquivalence, EveryProfileRateAndSignalWithModulation)
{
    const EngineUnderTest e = GetParam();
    for (int hw = 0; hw < numConverterProfiles; ++hw)
        for (const double rate : allRates)
            for (const Signal signal : allSignals)
                for (const bool modulate : { true, false })
                {
                    if (! modulate && signal != Signal::sine)
                        continue;
                    SCOPED_TRACE (::testing::Message() << e.name << " profile " << hw << " at " << rate << " Hz, "
                                                       << signalName (signal) << (modulate ? ", modulated" : ", static"));
                    Settings s;
                    s.hw = hw;
                    const double corner = profileFor (static_cast<uint8_t> (hw)).outputCornerHz;
                    const Divergence d = compareEngine (e.type, rate, s, corner, signal, modulate, 1536);
                    if (runsChannelZoneLadder (e.type, hw))
                        EXPECT_LE (d.largest, 1.0e-6) << "at sample " << d.at;
                    else
                        EXPECT_TRUE (d.identical()) << "first difference at sample " << d.firstDifferent << ", largest "
                                                    << d.largest;
                }
}

INSTANTIATE_TEST_SUITE_P (ChangedBlocks, EngineEquivalence, ::testing::ValuesIn (changedEngines),
                          [] (const auto& info) { return std::string (info.param.name); });

// At high resonance the earlier ladder solve stops short of convergence (the channel-zone filter's
// equivalence test shows its residual against the product's). At 0.64 the engines keep the
// filter's bound; at resonance 1, where the earlier result depends on its starting guess by up to
// 3.7e-2 per sample and the ladder rings at the corner, the deviations accumulate through the ring
// and the engines' make-up gain to at most 0.11 (measured), bounded here at 0.15.
TEST (EngineEquivalence, HighResonanceStaysWithinTheEarlierSolvesTolerance)
{
    struct Case
    {
        double resonance;
        double bound;
    };
    for (const EngineUnderTest& e : { changedEngines[0], changedEngines[2] })
        for (const Case c : { Case { 0.64, 2.5e-5 }, Case { 1.0, 0.15 } })
            for (const int hw : { 0, 1 })
                for (const double rate : allRates)
                    for (const Signal signal : allSignals)
                    {
                        SCOPED_TRACE (::testing::Message() << e.name << " profile " << hw << " resonance " << c.resonance << " at "
                                                           << rate << " Hz, " << signalName (signal));
                        Settings s;
                        s.hw = hw;
                        s.res = c.resonance;
                        const double corner = profileFor (static_cast<uint8_t> (hw)).outputCornerHz;
                        const Divergence d = compareEngine (e.type, rate, s, corner, signal, true, 1536);
                        EXPECT_LE (d.largest, c.bound) << "at sample " << d.at;
                    }
}
