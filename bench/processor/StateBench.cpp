// The saved state: what saving and restoring the whole state costs on the host's state thread, the
// same through a preset file, and the cost of choosing a factory program.

#include "processor/Tz48AudioProcessor.h"
#include "files/Tz48SafeXml.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
    /** A processor whose state is not the starting one: another program, slot and pad settings. */
    std::unique_ptr<Tz48AudioProcessor> makeMovedProcessor()
    {
        auto p = std::make_unique<Tz48AudioProcessor>();
        // Program 31 is chosen while slot 2 is active and program 9 on slot 0, so more than the
        // active slot differs from the start.
        p->setActiveSlot (2);
        p->setCurrentProgram (31);
        p->setActiveSlot (0);
        p->setCurrentProgram (9);
        for (int pad = 0; pad < 8; ++pad)
        {
            // Each setting scales with the pad index: pad 0 keeps tune and gain at 0 and chop
            // start at 0, while pad 7 gets tune -2.59, chop start 0.21 and gain -10.5.
            p->padDeck.setPadTune (pad, -0.37f * (float) pad);
            p->padDeck.setPadChop (pad, 0.03f * (float) pad, 0.9f);
            p->padDeck.setPadGain (pad, -1.5f * (float) pad);
        }
        p->padDeck.loadPatternPreset (2);
        return p;
    }

    void BM_GetStateInformation (benchmark::State& state)
    {
        auto p = makeMovedProcessor();
        // The block is reused on every save. The "bytes" counter reports the size of the last
        // saved state.
        juce::MemoryBlock block;
        for (auto _ : state)
        {
            p->getStateInformation (block);
            benchmark::DoNotOptimize (block.getData());
        }
        state.counters["bytes"] = (double) block.getSize();
    }
    BENCHMARK (BM_GetStateInformation)->Unit (benchmark::kMicrosecond);

    void BM_SetStateInformation (benchmark::State& state)
    {
        auto source = makeMovedProcessor();
        juce::MemoryBlock moved, fresh;
        source->getStateInformation (moved);
        // A temporary processor in its starting state supplies the second state to alternate with.
        Tz48AudioProcessor().getStateInformation (fresh);

        Tz48AudioProcessor p;
        bool toggle = false;
        for (auto _ : state)
        {
            // Alternate between two states so that every restore really moves the parameters.
            const auto& block = (toggle = ! toggle) ? moved : fresh;
            // toggle flips before it is tested, so the first restore applies the moved state and
            // the second the fresh one.
            p.setStateInformation (block.getData(), (int) block.getSize());
        }
    }
    BENCHMARK (BM_SetStateInformation)->Unit (benchmark::kMicrosecond);

    void BM_ScreenAndParseStateBlock (benchmark::State& state)
    {
        auto p = makeMovedProcessor();
        juce::MemoryBlock block;
        p->getStateInformation (block);
        for (auto _ : state)
            benchmark::DoNotOptimize (quillmarsh::tz48::files::parseStateBlock (block.getData(), (int) block.getSize()));
    }
    BENCHMARK (BM_ScreenAndParseStateBlock)->Unit (benchmark::kMicrosecond);

    void BM_PresetSaveAndLoad (benchmark::State& state)
    {
        auto p = makeMovedProcessor();
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("tz48_state_bench", ".tz48preset", false);
        juce::String status;
        for (auto _ : state)
        {
            // The || short-circuits, so the load is not attempted when the save fails, and either
            // failure skips the row.
            if (! p->savePresetFile (file, status) || ! p->loadPresetFile (file, status))
                state.SkipWithError ("preset file round trip failed");
        }
        // The file is named uniquely in the temporary folder and is removed once the iterations
        // end.
        file.deleteFile();
    }
    BENCHMARK (BM_PresetSaveAndLoad)->Unit (benchmark::kMicrosecond);

    void BM_SetCurrentProgram (benchmark::State& state)
    {
        Tz48AudioProcessor p;
        int program = 0;
        for (auto _ : state)
        {
            p.setCurrentProgram (program);
            // Wrapping at getNumPrograms steps through every factory program in turn and back to
            // 0.
            program = (program + 1) % p.getNumPrograms();
        }
    }
    BENCHMARK (BM_SetCurrentProgram)->Unit (benchmark::kMicrosecond);
}
