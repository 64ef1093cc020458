// When the reference engines process: whenever the reference can be heard (listen modes 1 to 5, a
// blind trial whichever slot X is), whenever the loudness match learns its level, and while an
// editor shows it. Otherwise they rest, and the active output, the latency and the alignment must
// be exactly what they are with the reference running.

#include "processor/core/Tz48ConverterCore.h"

#include "CoreTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quillmarsh::tz48
{
namespace
{

using namespace coretest;

constexpr double rate = 48000.0;
constexpr int blockSize = 128;

struct Arena
{
    const char* name;
    std::array<SlotSettings, 4> slots;
};

// The starting slots A and B (two QM03 on different machines); a fast active engine against a
// slower reference, so the reference side sets the alignment; and both sides modulated.
std::vector<Arena> arenas()
{
    std::vector<Arena> out;
    out.push_back ({ "starting", startingArena() });

    auto slower = startingArena();
    slower[0].engine = engineE01;
    out.push_back ({ "reference sets the latency", slower });

    auto modulated = startingArena();
    for (auto* s : { &modulated[0], &modulated[1] })
    {
        s->params.modDepth = 0.5;
        s->params.modRate = 3.0;
        s->params.envFilterSt = 12.0;
        s->params.decayGrit = 0.4;
    }
    out.push_back ({ "modulated", modulated });
    return out;
}

struct Controls
{
    ListenMode mode = ListenMode::activeSlot;
    bool xIsRef = false;
    bool autoGain = false;
    bool displays = false;
    double morph = 0.0;
};

struct CoreRun
{
    std::vector<float> left, right, refScope, activeScope;
    std::vector<int> latency;
    std::vector<bool> parked;
};

// Runs 24 blocks of a sine plus noise; `displaysFor` may switch the displays per block.
template <typename DisplaysFor>
CoreRun runCore (const std::array<SlotSettings, 4>& slots, const Controls& c, DisplaysFor displaysFor)
{
    // Built once (sixty engines); prepare clears everything a run leaves behind.
    static Tz48ConverterCore core;
    core.prepare (rate, blockSize);
    constexpr size_t blocks = 16;
    CoreRun run;
    run.left = sine (blocks * blockSize, 220.0, 0.5);
    run.right = noise (blocks * blockSize, 11, 0.3f);
    for (size_t b = 0; b < blocks; ++b)
    {
        core.configure (slots.data(), 0, 1, c.mode, c.autoGain, c.morph, c.xIsRef, 120.0, displaysFor (b));
        core.process (run.left.data() + b * blockSize, run.right.data() + b * blockSize, blockSize);
        const auto& t = core.getTelemetry();
        const uint32_t end = t.scopeWritePos.load();
        for (uint32_t i = end - blockSize; i != end; ++i)
        {
            run.refScope.push_back (t.refScope[i & ConverterTelemetry::scopeMask].load());
            run.activeScope.push_back (t.activeScope[i & ConverterTelemetry::scopeMask].load());
        }
        run.latency.push_back (core.getRackL().getLatencySamples());
        run.parked.push_back (core.getRackL().isReferenceParked() || core.getRackR().isReferenceParked());
    }
    return run;
}

CoreRun runCore (const std::array<SlotSettings, 4>& slots, const Controls& c)
{
    return runCore (slots, c, [&] (size_t) { return c.displays; });
}

void expectSameAudio (const CoreRun& a, const CoreRun& b, const std::string& what)
{
    ASSERT_EQ (a.left.size(), b.left.size());
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        ASSERT_EQ (a.left[i], b.left[i]) << what << ", left sample " << i;
        ASSERT_EQ (a.right[i], b.right[i]) << what << ", right sample " << i;
    }
    EXPECT_EQ (a.latency, b.latency) << what;
}

TEST (ReferenceSide, ProcessesWheneverItCanBeHeardOrIsNeeded)
{
    struct Case
    {
        const char* name;
        Controls controls;
    };
    const Case cases[] = {
        { "Ref Slot", { ListenMode::refSlot } },
        { "Split", { ListenMode::splitLR } },
        { "Delta 0 dB", { ListenMode::delta0dB } },
        { "Delta +18 dB", { ListenMode::delta18dB } },
        { "Delta +36 dB", { ListenMode::delta36dB } },
        { "blind trial, X active", { ListenMode::blindAbx, false } },
        { "blind trial, X reference", { ListenMode::blindAbx, true } },
        { "auto-gain", { ListenMode::activeSlot, false, true } },
        { "editor open", { ListenMode::activeSlot, false, false, true } },
        { "editor open, morph", { ListenMode::activeSlot, false, false, true, 0.4 } },
    };

    for (const auto& arena : arenas())
        for (const auto& c : cases)
        {
            const std::string what = std::string (arena.name) + ", " + c.name;
            const CoreRun run = runCore (arena.slots, c.controls);
            for (bool parked : run.parked)
                ASSERT_FALSE (parked) << what;

            // The same as with the displays holding the reference on: output, scope and latency.
            Controls forced = c.controls;
            forced.displays = true;
            const CoreRun reference = runCore (arena.slots, forced);
            expectSameAudio (run, reference, what);
            ASSERT_EQ (run.refScope, reference.refScope) << what;

            // And the reference scope shows the reference, not the active side it carries at rest.
            double difference = 0.0;
            for (size_t i = 0; i < run.refScope.size(); ++i)
                difference = std::max (difference, (double) std::abs (run.refScope[i] - run.activeScope[i]));
            EXPECT_GT (difference, 1.0e-3) << what;
        }
}

TEST (ReferenceSide, RestsInActiveSlotModeAndTheActiveOutputStaysBitIdentical)
{
    for (const auto& arena : arenas())
        for (double morph : { 0.0, 0.4 })
        {
            const std::string what = std::string (arena.name) + ", morph " + std::to_string (morph);
            Controls closed;
            closed.morph = morph;
            const CoreRun resting = runCore (arena.slots, closed);
            for (bool parked : resting.parked)
                ASSERT_TRUE (parked) << what;
            EXPECT_EQ (resting.refScope, resting.activeScope) << what;

            Controls open = closed;
            open.displays = true;
            const CoreRun running = runCore (arena.slots, open);
            expectSameAudio (resting, running, what);

            // An editor that opens and closes while audio plays moves nothing either.
            const CoreRun toggled = runCore (arena.slots, closed, [] (size_t block) { return (block / 3) % 2 == 1; });
            expectSameAudio (resting, toggled, what + ", editor toggled");
        }
}

TEST (ReferenceSide, EqualSlotsStillIdleWithTheEditorOpen)
{
    // With nothing to compare, the reference side carries the active side as before.
    Tz48ConverterCore core;
    core.prepare (rate, blockSize);
    const auto slots = startingArena();
    std::vector<float> l = sine (512, 220.0, 0.5), r = l;
    core.configure (slots.data(), 0, 0, ListenMode::activeSlot, false, 0.0, false, 120.0, true);
    core.process (l.data(), r.data(), 512);
    EXPECT_FALSE (core.getRackL().isReferenceRunning());
    EXPECT_EQ (core.getTelemetry().nullResidualDb.load(), -160.0f);
}

} // namespace
} // namespace quillmarsh::tz48
