// The plug-in's processing thread over a long run: after a warm-up, a thousand blocks at each of
// several block sizes, with every output port (the direct outputs included) connected, notes arriving
// and every parameter automated in turn, make no heap call (allocation or free) on that thread.

#include "ClapAllocationCounter.h"
#include "ClapHostTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tz48test;

namespace
{

constexpr double rate = 48000.0;

struct BlockPlan
{
    const char* name;
    uint32_t maxFrames;
    std::vector<uint32_t> frames; // cycled through, as a host that varies its block length does
};

const BlockPlan plans[] = {
    { "32 samples", 32, { 32 } },
    { "128 samples", 128, { 128 } },
    { "1024 samples", 1024, { 1024 } },
    { "varying up to 512 samples", 512, { 512, 100, 1, 0, 333 } },
};

TEST_F (ClapHost, ProcessingThreadMakesNoHeapCallsOverAThousandBlocks)
{
    if (! AllocationCounter::available())
        GTEST_SKIP() << "the sanitizer owns the allocator in this build";

    for (const auto& plan : plans)
    {
        SCOPED_TRACE (plan.name);
        auto rig = makeRig();
        ASSERT_NE (rig, nullptr);
        ASSERT_EQ (rig->outputPorts(), expect().outputPorts);
        const auto infos = rig->paramInfos();
        ASSERT_FALSE (infos.empty());
        ASSERT_TRUE (rig->activate (rate, plan.maxFrames));

        std::vector<float> input (plan.maxFrames);
        uint64_t heapCalls = 0;
        int blocksCounted = 0;
        bool finite = true;

        for (int block = 0; block < warmUpBlocks + countedBlocks; ++block)
        {
            const auto frames = plan.frames[static_cast<size_t> (block) % plan.frames.size()];
            input.resize (frames);
            for (uint32_t i = 0; i < frames; ++i)
                input[i] = 0.3f * static_cast<float> (std::sin (0.03 * (block * 1024 + static_cast<int> (i))));

            // The block's events, made on the host side before the block.
            rig->in.clear();
            rig->out.clear();
            const auto& info = infos[static_cast<size_t> (block) % infos.size()];
            const auto t = 0.5 + 0.5 * std::sin (0.07 * block);
            rig->in.paramValue (0, info.id, info.min_value + t * (info.max_value - info.min_value));
            if (block % 8 == 0)
                rig->in.noteOn (0, static_cast<int16_t> (36 + (block / 8) % 8), 0.8);
            if (block % 8 == 4)
                rig->in.midi (frames > 0 ? frames - 1 : 0, 0x80, static_cast<uint8_t> (36 + (block / 8) % 8), 0);

            const bool counted = block >= warmUpBlocks;
            if (counted)
                AllocationCounter::start();

            const auto status = rig->processWithInput (frames, input);

            if (counted)
            {
                heapCalls += AllocationCounter::stop();
                ++blocksCounted;
            }

            ASSERT_EQ (status, CLAP_PROCESS_CONTINUE) << "block " << block;
            finite = finite && rig->outputsFinite (frames);
        }

        rig->deactivate();
        EXPECT_EQ (blocksCounted, countedBlocks);
        EXPECT_TRUE (finite);
        EXPECT_EQ (heapCalls, 0u) << "heap calls on the processing thread in " << blocksCounted << " blocks";
    }
}

} // namespace
