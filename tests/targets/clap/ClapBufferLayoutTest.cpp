// The plug-in called through clap_entry as a host calls it, handed the buffers a host may choose for
// the ports it does not use: the direct ports' channels on the main pair, on one buffer of the
// host's, or on the input (with the main port on buffers of its own, or in place over the input),
// or cut from one buffer or the main pair so that they overlap only partly.
// Every pad's note reaches the main output at the level it has with separate buffers, with separate
// buffers each direct port carries its pad, a buffer only direct ports share carries the first pad
// on it (never what the host left there), and no block touches the heap.

#include "ClapAllocationCounter.h"
#include "ClapHostTestSupport.h"

#include "tests/HostBufferLayouts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace tz48test;
using namespace tz48test::hostbuffers;

namespace
{

struct Layout
{
    const char* name;
    Channels channels;
    bool input;   // a quiet tone on the input
    bool inPlace; // the main port on the input's own buffers
};

std::ostream& operator<< (std::ostream& out, const Layout& l) { return out << l.name; }

const Layout layouts[] = {
    { "Separate", Channels::separate, false, false },
    { "DirectPortsOnTheMainPair", Channels::directsOnMain, false, false },
    { "DirectPortsShareOneBuffer", Channels::directsOnOne, false, false },
    { "SeparateWithInput", Channels::separate, true, false },
    { "DirectPortsOnTheInput", Channels::directsOnInput, true, false },
    { "DirectPortsOnTheInputWithTheMainPortInPlace", Channels::directsOnInput, true, true },
    { "DirectPortsOverlappingInOneBuffer", Channels::directsOverlapOne, false, false },
    { "DirectPortsOverlappingTheMainPair", Channels::directsOverlapMain, false, false },
};

// The host's memory: every output channel's own, the host's scratch buffer, then the input pair.
constexpr int inputOwnMemory = memoryChannels;
constexpr int hostMemoryChannels = memoryChannels + 2;
constexpr uint32_t numPorts = numChannels / 2;

struct PadRun
{
    double mainPeak = 0.0;
    double mainLatePeak = 0.0;           // the main pair's second half of each block
    std::array<double, 8> directPeak {}; // each direct port's left channel as handed over
    double directsOnlyPeak = 0.0;        // the buffer only direct ports share, if the layout has one
    uint64_t heapCalls = 0;
    bool everyChannelWritten = true;     // finite, and never what the host left there
};

double peakOf (const float* x, int samples = blockSize)
{
    double peak = 0.0;
    for (int i = 0; i < samples; ++i)
        peak = std::max (peak, static_cast<double> (std::abs (x[i])));
    return peak;
}

class ClapBufferLayout : public ClapHost, public ::testing::WithParamInterface<Layout>
{
protected:
    /** Each pad's note at velocity 127 in the first block after an activation, one pad at a time. */
    std::array<PadRun, 8> playPads (const Layout& layout)
    {
        std::array<PadRun, 8> runs {};
        auto rig = makeRig();
        if (rig == nullptr || rig->inputPorts() < 1 || rig->outputPorts() != numPorts)
        {
            ADD_FAILURE() << "no plug-in with one input and " << numPorts << " output ports";
            return runs;
        }

        std::vector<std::vector<float>> memory ((size_t) hostMemoryChannels, std::vector<float> ((size_t) memoryLength));
        const int inputAt = layout.inPlace ? 0 : inputOwnMemory;
        std::array<float*, 2> inputChannels { memory[(size_t) inputAt].data(), memory[(size_t) inputAt + 1].data() };
        std::array<float*, numChannels> outputChannels {};
        for (int ch = 0; ch < numChannels; ++ch)
            outputChannels[(size_t) ch] = memory[(size_t) memoryChannelOf (layout.channels, ch, inputAt)].data()
                                          + memoryOffsetOf (layout.channels, ch);

        clap_audio_buffer_t input {};
        input.data32 = inputChannels.data();
        input.channel_count = 2;
        std::array<clap_audio_buffer_t, numPorts> outputs {};
        for (uint32_t port = 0; port < numPorts; ++port)
        {
            outputs[port].data32 = outputChannels.data() + 2 * port;
            outputs[port].channel_count = 2;
        }

        const int directsOnly = directsOnlyBufferOf (layout.channels, inputAt);
        const bool counting = AllocationCounter::available();

        for (int pad = 0; pad < 8; ++pad)
        {
            auto& run = runs[(size_t) pad];
            if (! rig->activate (rate, blockSize)) // every pad from silence
            {
                ADD_FAILURE() << "activation failed";
                return runs;
            }

            for (int b = 0; b < blocksPerNote; ++b)
            {
                for (int m = 0; m < hostMemoryChannels; ++m)
                {
                    const int inputChannel = m - inputAt;
                    for (int i = 0; i < memoryLength; ++i)
                        memory[(size_t) m][(size_t) i] = inputChannel == 0 || inputChannel == 1
                                                             ? (layout.input ? 0.02f * std::sin (0.013f * (float) (b * blockSize + i) + (float) inputChannel) : 0.0f)
                                                             : hostLeftovers;
                }

                rig->in.clear();
                rig->out.clear();
                if (b == 0)
                    rig->in.midi (0, 0x90, static_cast<uint8_t> (36 + pad), 127);

                if (counting)
                    AllocationCounter::start();
                const auto status = rig->processBuffers (blockSize, &input, 1, outputs.data(), numPorts);
                if (counting)
                    run.heapCalls += AllocationCounter::stop();
                EXPECT_EQ (status, CLAP_PROCESS_CONTINUE);

                // Where channels overlap only partly, the ones left out keep what the host left in
                // the memory no channel before them covers: only the main pair, and the first direct
                // channel of memory only direct ports share, are written whole.
                const size_t wholeChannels = ! overlapsPartly (layout.channels) ? outputChannels.size()
                                                                                 : (directsOnly >= 0 ? 3u : 2u);
                for (size_t ch = 0; ch < wholeChannels; ++ch)
                    run.everyChannelWritten = run.everyChannelWritten
                                              && std::all_of (outputChannels[ch], outputChannels[ch] + blockSize, [] (float x)
                                                              { return std::isfinite (x) && std::abs (x) < hostLeftovers; });
                run.mainPeak = std::max ({ run.mainPeak, peakOf (outputChannels[0]), peakOf (outputChannels[1]) });
                run.mainLatePeak = std::max ({ run.mainLatePeak, peakOf (outputChannels[0] + blockSize / 2, blockSize / 2),
                                               peakOf (outputChannels[1] + blockSize / 2, blockSize / 2) });
                for (size_t k = 0; k < 8; ++k)
                    run.directPeak[k] = std::max (run.directPeak[k], peakOf (outputChannels[2 + 2 * k]));
                if (directsOnly >= 0)
                    run.directsOnlyPeak = std::max (run.directsOnlyPeak, peakOf (memory[(size_t) directsOnly].data()));
            }
        }

        rig->deactivate();
        return runs;
    }

    /** The pads in separate buffers, with or without the input tone; played once per test program. */
    const std::array<PadRun, 8>& reference (bool input)
    {
        static std::array<std::optional<std::array<PadRun, 8>>, 2> runs;
        auto& run = runs[input ? 1 : 0];
        if (! run.has_value())
            run = playPads ({ "reference", Channels::separate, input, false });
        return *run;
    }
};

TEST_P (ClapBufferLayout, EveryPadReachesTheMainOutputAtItsLevel)
{
    const auto& layout = GetParam();
    const auto& expected = reference (layout.input);
    const auto got = playPads (layout);

    for (size_t pad = 0; pad < 8; ++pad)
    {
        // The fixture passes its input to the main output; the product plays the pad there.
        if (! expect().fixture)
        {
            EXPECT_GT (expected[pad].mainPeak, 0.05) << "pad " << pad + 1 << " in separate buffers";
        }

        EXPECT_NEAR (got[pad].mainPeak, expected[pad].mainPeak, converterNoise) << "pad " << pad + 1;
        EXPECT_NEAR (got[pad].mainLatePeak, expected[pad].mainLatePeak, converterNoise) << "pad " << pad + 1 << ", late in each block";
        EXPECT_TRUE (got[pad].everyChannelWritten) << "pad " << pad + 1 << ": an output channel not finite or never written";
        EXPECT_EQ (got[pad].heapCalls, 0u) << "pad " << pad + 1;

        if (layout.channels == Channels::separate)
        {
            EXPECT_GT (got[pad].directPeak[pad], 0.05) << "direct port of pad " << pad + 1;
        }

        // A buffer only direct ports share carries pad 1's direct output, the first one on it.
        if (directsOnlyBufferOf (layout.channels, layout.inPlace ? 0 : inputOwnMemory) >= 0)
        {
            EXPECT_NEAR (got[pad].directsOnlyPeak, expected[pad].directPeak[0], converterNoise)
                << "the direct ports' shared buffer at pad " << pad + 1 << "'s note";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Layouts, ClapBufferLayout, ::testing::ValuesIn (layouts),
                          [] (const ::testing::TestParamInfo<Layout>& info) { return std::string (info.param.name); });

} // namespace
