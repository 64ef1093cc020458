// The main output whatever buffers a host hands over for the outputs it does not use: channels that
// share memory, wholly or in part, with the main pair, with the input or with one another. Every pad's note gives the
// main output the same level in every layout, the direct outputs with memory of their own carry
// their pads, a buffer only direct outputs share carries the first pad on it (never what the host
// left in it), and no block touches the heap.

#include "CallbackTestHelpers.h"

#include "ClapAllocationCounter.h"
#include "tests/HostBufferLayouts.h"

#include <array>
#include <memory>
#include <ostream>
#include <vector>

using namespace tz48test;
using namespace tz48test::hostbuffers;

namespace
{
    struct Layout
    {
        const char* name;
        Channels channels;
        bool input;        // a quiet tone on the input, so the voices go through the converter core
        bool mainPairOnly = false; // the default layout: two channels, the output in place over the input
    };

    std::ostream& operator<< (std::ostream& out, const Layout& l) { return out << l.name; }

    const Layout layouts[] = {
        { "Separate", Channels::separate, false },
        { "DirectOutputsOnTheMainPair", Channels::directsOnMain, false },
        { "DirectOutputsShareOneBuffer", Channels::directsOnOne, false },
        { "DirectLeftChannelsOnTheMainLeft", Channels::directLeftsOnMain, false },
        { "MainPairInPlaceOverTheInput", Channels::separate, false, true },
        { "SeparateWithInput", Channels::separate, true },
        { "DirectOutputsOnTheInput", Channels::directsOnInput, true },
        { "DirectOutputsOnTheMainPairWithInput", Channels::directsOnMain, true },
        { "DirectOutputsOverlappingInOneBuffer", Channels::directsOverlapOne, false },
        { "DirectOutputsOverlappingTheMainPair", Channels::directsOverlapMain, false },
    };

    /** The host's memory and the channel pointers it hands over for one layout. */
    struct HostBlock
    {
        explicit HostBlock (const Layout& l) : memory (memoryChannels, memoryLength)
        {
            pointers.resize (l.mainPairOnly ? 2 : (size_t) numChannels);
            for (size_t ch = 0; ch < pointers.size(); ++ch)
                pointers[ch] = memory.getWritePointer (memoryChannelOf (l.channels, (int) ch)) + memoryOffsetOf (l.channels, (int) ch);
        }

        juce::AudioBuffer<float> view() { return { pointers.data(), (int) pointers.size(), blockSize }; }

        juce::AudioBuffer<float> memory;
        std::vector<float*> pointers;
    };

    struct PadRun
    {
        double mainPeak = 0.0;
        double mainLatePeak = 0.0; // the main pair's second half of each block
        std::array<double, 8> directRightPeak {};
        double directsOnlyBufferPeak = 0.0;
        uint64_t heapCalls = 0;
        bool finite = true;
    };

    /** One pad's note at velocity 127 in the first block of a freshly prepared processor. */
    PadRun playPad (const Layout& layout, int pad)
    {
        auto p = makeProcessorWithDirectOuts (layout.mainPairOnly ? 0 : 8, rate, blockSize);
        HostBlock host (layout);
        const int directsOnly = layout.mainPairOnly ? -1 : directsOnlyBufferOf (layout.channels);
        auto buffer = host.view();
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        PadRun run;
        const bool counting = AllocationCounter::available();

        for (int b = 0; b < blocksPerNote; ++b)
        {
            // The main pair is the input (silent or a tone); the rest holds what the host left there.
            // Written through its channels: the plug-in's writes went past the buffer, whose clear()
            // would take it as still clear.
            for (int ch = 0; ch < host.memory.getNumChannels(); ++ch)
                juce::FloatVectorOperations::fill (host.memory.getWritePointer (ch), ch < 2 ? 0.0f : hostLeftovers, memoryLength);
            if (layout.input)
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        host.pointers[(size_t) ch][i] = 0.02f * std::sin (0.013f * (float) (b * blockSize + i) + (float) ch);
            midi.clear();
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + pad, (juce::uint8) 127), 0);

            if (counting)
                AllocationCounter::start();
            p->processBlock (buffer, midi);
            if (counting)
                run.heapCalls += AllocationCounter::stop();

            // Where channels overlap only partly, the ones left out keep what the host left in the
            // memory no channel before them covers: only the main pair, and the first direct channel
            // of memory only direct outputs share, are written whole.
            const size_t wholeChannels = ! overlapsPartly (layout.channels) ? host.pointers.size() : (directsOnly >= 0 ? 3u : 2u);
            for (size_t ch = 0; ch < wholeChannels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    run.finite = run.finite && std::isfinite (host.pointers[ch][i]) && std::abs (host.pointers[ch][i]) < 1000.0f;
            for (int ch = 0; ch < 2; ++ch)
            {
                run.mainPeak = std::max (run.mainPeak, (double) buffer.getMagnitude (ch, 0, blockSize));
                run.mainLatePeak = std::max (run.mainLatePeak, (double) buffer.getMagnitude (ch, blockSize / 2, blockSize / 2));
            }
            if (host.pointers.size() == (size_t) numChannels)
                for (int k = 0; k < 8; ++k)
                    run.directRightPeak[(size_t) k] = std::max (run.directRightPeak[(size_t) k],
                                                                (double) buffer.getMagnitude (3 + 2 * k, 0, blockSize));
            if (directsOnly >= 0)
                run.directsOnlyBufferPeak = std::max (run.directsOnlyBufferPeak,
                                                      (double) host.memory.getMagnitude (directsOnly, 0, blockSize));
        }
        return run;
    }

    /** The pad in separate buffers, with or without the input tone; played once per test program. */
    const PadRun& reference (int pad, bool input)
    {
        static std::array<std::unique_ptr<PadRun>, 16> runs;
        auto& run = runs[(size_t) (pad + (input ? 8 : 0))];
        if (run == nullptr)
            run = std::make_unique<PadRun> (playPad ({ "reference", Channels::separate, input }, pad));
        return *run;
    }

    class HostBufferLayout : public ::testing::TestWithParam<Layout>
    {
    };
} // namespace

TEST_P (HostBufferLayout, EveryPadReachesTheMainOutputAtItsLevel)
{
    const auto& layout = GetParam();

    for (int pad = 0; pad < 8; ++pad)
    {
        const auto& expected = reference (pad, layout.input);
        const auto got = playPad (layout, pad);

        ASSERT_GT (expected.mainPeak, 0.05) << "pad " << pad + 1 << " in separate buffers";
        EXPECT_TRUE (got.finite) << "pad " << pad + 1 << ": an output channel not finite or never written";
        EXPECT_NEAR (got.mainPeak, expected.mainPeak, converterNoise) << "pad " << pad + 1;
        EXPECT_NEAR (got.mainLatePeak, expected.mainLatePeak, converterNoise) << "pad " << pad + 1 << ", late in each block";
        EXPECT_EQ (got.heapCalls, 0u) << "pad " << pad + 1;

        // A right channel of the pad's own still carries it, whatever its left shares.
        if (! layout.mainPairOnly && (layout.channels == Channels::separate || layout.channels == Channels::directLeftsOnMain))
        {
            EXPECT_NEAR (got.directRightPeak[(size_t) pad], expected.directRightPeak[(size_t) pad], converterNoise)
                << "direct output of pad " << pad + 1;
        }

        // A buffer only direct outputs share carries pad 1's direct output, the first one on it.
        if (! layout.mainPairOnly && directsOnlyBufferOf (layout.channels) >= 0)
        {
            EXPECT_NEAR (got.directsOnlyBufferPeak, expected.directRightPeak[0], converterNoise)
                << "the direct outputs' shared buffer at pad " << pad + 1 << "'s note";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Layouts, HostBufferLayout, ::testing::ValuesIn (layouts),
                          [] (const auto& info) { return std::string (info.param.name); });
