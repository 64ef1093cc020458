// One tick of the editor's refresh timer (30 a second while the panel is open) on a processor that
// runs audio: idle in the signal views, during a palette morph, and in the filter response view, which
// also fetches both slot records.

#include "editor/Tz48AudioProcessorEditor.h"
#include "processor/Tz48AudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
    struct Panel
    {
        Panel()
        {
            processor.prepareToPlay (48000.0, 512);
            runBlock();
            editor.reset (dynamic_cast<Tz48AudioProcessorEditor*> (processor.createEditor()));
            editor->stopTimer(); // ticks come from the benchmark loop
            for (int i = 0; i < 10; ++i)
                editor->timerCallback();
        }

        void runBlock()
        {
            buffer.clear();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) (clock + (uint64_t) i)));
            clock += 512;
            processor.processBlock (buffer, midi);
        }

        void setHardware (int index)
        {
            auto* param = processor.parameters.getParameter ("tz48_hardware");
            param->setValueNotifyingHost (param->convertTo0to1 ((float) index));
        }

        Tz48AudioProcessor processor;
        juce::AudioBuffer<float> buffer { 11 * 2, 512 };
        juce::MidiBuffer midi;
        uint64_t clock = 0;
        std::unique_ptr<Tz48AudioProcessorEditor> editor;
    };

    /** A tick after each audio block, in the given view. */
    void tickInView (benchmark::State& state, int view)
    {
        Panel panel;
        panel.editor->selectCrtView (view);
        for (auto _ : state)
        {
            state.PauseTiming();
            panel.runBlock();
            state.ResumeTiming();
            panel.editor->timerCallback();
        }
    }

    void BM_TimerTickScope (benchmark::State& state) { tickInView (state, 0); }
    void BM_TimerTickBode (benchmark::State& state) { tickInView (state, 2); }
    void BM_TimerTickPads (benchmark::State& state) { tickInView (state, 3); }

    /** Ticks while the hardware keeps changing, so every tick blends the palette. */
    void BM_TimerTickDuringPaletteMorph (benchmark::State& state)
    {
        Panel panel;
        int hardware = 0;
        int64_t ticks = 0;
        for (auto _ : state)
        {
            if (ticks++ % 4 == 0)
            {
                state.PauseTiming();
                hardware = (hardware + 3) % 11;
                panel.setHardware (hardware);
                state.ResumeTiming();
            }
            panel.editor->timerCallback();
        }
    }
} // namespace

BENCHMARK (BM_TimerTickScope)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TimerTickBode)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TimerTickPads)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TimerTickDuringPaletteMorph)->Unit (benchmark::kMicrosecond);
