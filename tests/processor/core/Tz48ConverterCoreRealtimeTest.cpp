// Counts heap allocations on the audio path. The sanitizer builds bring their own allocator
// replacement, so the count is taken in the plain builds only.

#if ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)

#include "processor/core/Tz48ConverterCore.h"

#include "CoreTestSignals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingAllocations = false;
thread_local int allocationCount = 0;
} // namespace

void* operator new (std::size_t size)
{
    if (countingAllocations)
        ++allocationCount;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

namespace quillmarsh::tz48
{
namespace
{

using namespace coretest;

// Configuring and processing blocks never touches the heap, for any engine, with the reference
// running, modulation pushing settings every 16 samples and a unit-seed change re-preparing engines.
TEST (Tz48ConverterCoreRealtime, BlocksNeverAllocate)
{
    auto core = std::make_unique<Tz48ConverterCore>();
    core->prepare (48000.0, 128);
    std::vector<float> l = sine (128, 220.0, 0.5), r = noise (128, 5, 0.3f);

    for (int t = 0; t < numEngineTypes; ++t)
    {
        std::array<SlotSettings, 4> slots = startingArena();
        for (auto& s : slots)
        {
            s.engine = static_cast<uint8_t> (t);
            s.params.modDepth = 0.4;
            s.params.decayGrit = -0.3;
        }

        countingAllocations = true;
        allocationCount = 0;
        for (int block = 0; block < 8; ++block)
        {
            if (block == 4)
                slots[0].params.unitSeed ^= 0x55;
            core->configure (slots.data(), 0, 1, static_cast<ListenMode> (block % numListenModes), true, 0.3, false, 120.0);
            core->process (l.data(), block % 3 == 0 ? nullptr : r.data(), 128);
            core->feedTelemetry (r.data(), l.data(), nullptr, 128, 0.5f, 0.1f);
        }
        countingAllocations = false;
        EXPECT_EQ (allocationCount, 0) << "engine type " << t;
    }
}

} // namespace
} // namespace quillmarsh::tz48

#endif
