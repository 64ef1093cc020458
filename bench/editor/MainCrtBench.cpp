// One paint of each main CRT view at the design size (450 x 290), drawn into images at 1x and 2x
// scale, as the editor runs it: the refresh copies the frame, the paint blits the cached tube and
// glass and draws the view. Next to it, the work a paint used to repeat every frame and that is now
// cached or moved to the refresh: the tube and glass drawn directly, the chop view's bank scan and
// name look-ups, and BODE's slot fetch with a playback clock computed per point.

#include "editor/Tz48CrtPrimitives.h"
#include "editor/Tz48MainCrtDisplay.h"
#include "processor/Tz48AudioProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
    struct Canvas
    {
        Canvas (float scale)
            : image (juce::Image::ARGB, juce::roundToInt (450.0f * scale), juce::roundToInt (290.0f * scale), true),
              g (image)
        {
            g.addTransform (juce::AffineTransform::scale (scale));
        }

        juce::Image image;
        juce::Graphics g;
    };

    /** A prepared processor with audio in the scopes, a pattern, sounding pads and a user sample. */
    struct Rig
    {
        Rig()
        {
            processor.prepareToPlay (48000.0, 256);
            auto& deck = processor.padDeck;
            deck.loadPatternPreset (1);
            deck.setPadChop (0, 0.1f, 0.8f);
            std::vector<float> tone (48000 * 4);
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = 0.7f * std::sin (0.01f * (float) i) * std::exp (-0.00002f * (float) i);
            deck.loadPadSample (0, tone.data(), nullptr, (int) tone.size(), 48000.0, "LONG TONE");

            juce::AudioBuffer<float> buffer (juce::jmax (2, processor.getTotalNumOutputChannels()), 256);
            juce::MidiBuffer midi;
            for (int b = 0; b < 32; ++b)
            {
                if (b == 30)
                    for (int p = 0; p < 8; ++p)
                        processor.triggerPad (p, 0.9f);
                buffer.clear();
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (ch, i, 0.5f * std::sin (0.05f * (float) (b * 256 + i)));
                processor.processBlock (buffer, midi);
            }
            display.setSize (450, 290);
        }

        Tz48AudioProcessor processor;
        Tz48Palette palette = paletteForHardware (1);
        int view = 0;
        int pad = 0;
        Tz48MainCrtDisplay display { processor, &palette, &view, &pad, nullptr, nullptr };
    };

    Rig& rig()
    {
        static Rig r;
        return r;
    }

    /** Refresh and paint of one view: the cost of one timer tick's frame. */
    void BM_MainCrt_Frame (benchmark::State& state)
    {
        auto& r = rig();
        r.view = (int) state.range (0);
        Canvas canvas ((float) state.range (1));
        r.display.refreshFromProcessor();
        r.display.paintEntireComponent (canvas.g, true); // layers built once, outside the timing
        for (auto _ : state)
        {
            r.display.refreshFromProcessor();
            r.display.paintEntireComponent (canvas.g, true);
        }
        static const char* const names[] = { "SCOPE", "FFT", "BODE", "PADS", "SEQ", "CHOP", "frame only (tube, header, glass)" };
        state.SetLabel (names[state.range (0)]);
    }

    /** What the cached tube and glass layers replace: both drawn directly every frame. */
    void BM_MainCrt_TubeAndGlassDirect (benchmark::State& state)
    {
        auto& r = rig();
        Canvas canvas ((float) state.range (0));
        const juce::Rectangle<float> bounds (0.0f, 0.0f, 450.0f, 290.0f);
        for (auto _ : state)
        {
            drawCrtTube (canvas.g, bounds, r.palette, 10, 6);
            drawCrtGlass (canvas.g, bounds, r.palette);
        }
    }

    /** The glass alone drawn directly, and its cached layer blitted. */
    void BM_MainCrt_Glass (benchmark::State& state)
    {
        auto& r = rig();
        Canvas canvas ((float) state.range (1));
        const juce::Rectangle<float> bounds (0.0f, 0.0f, 450.0f, 290.0f);
        Tz48CachedLayer layer;
        const bool cached = state.range (0) != 0;
        for (auto _ : state)
        {
            if (cached)
                layer.draw (canvas.g, 450, 290, r.palette, 0, false, [&] (juce::Graphics& lg) { drawCrtGlass (lg, bounds, r.palette); });
            else
                drawCrtGlass (canvas.g, bounds, r.palette);
        }
        state.SetLabel (cached ? "cached layer" : "direct");
    }

    /** What the chop view's bank cache replaces: per paint, the waveform scan of a 4 s sample (176
        and 8 columns, each under the bank flag's reference) and the eight name look-ups. */
    void BM_MainCrt_ChopBankScanPerPaint (benchmark::State& state)
    {
        auto& r = rig();
        float mins[176], maxs[176];
        double ms = 0.0;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize (r.processor.padDeck.getPadWaveform (0, mins, maxs, 176, &ms));
            benchmark::DoNotOptimize (r.processor.padDeck.getPadWaveform (0, mins, maxs, 8, &ms));
            for (int p = 0; p < 8; ++p)
                benchmark::DoNotOptimize (r.processor.getPadName (p));
        }
    }

    /** BODE's curves from the slot records, with each slot's playback clock computed per point
        (as a paint did it) and once per fetch (as the refresh does it). */
    void BM_MainCrt_BodeCurves (benchmark::State& state)
    {
        auto& r = rig();
        const bool clockPerPoint = state.range (0) == 0;
        for (auto _ : state)
        {
            const SlotSettings a = tz48crt::bodeModulatedSlot (r.processor.getSlotSettings (r.processor.getActiveSlot()), 0.3f);
            const SlotSettings b = r.processor.getSlotSettings (r.processor.getRefSlot());
            const double ca = clockPerPoint ? 0.0 : tz48crt::bodePlaybackClockHz (a);
            const double cb = clockPerPoint ? 0.0 : tz48crt::bodePlaybackClockHz (b);
            float sum = 0.0f;
            for (int i = 0; i < 180; ++i)
            {
                const float f = 20.0f * std::pow (1100.0f, (float) i / 179.0f);
                sum += clockPerPoint ? tz48crt::bodeResponseDb (a, f, 0.4f) + tz48crt::bodeResponseDb (b, f, 0.4f)
                                     : tz48crt::bodeResponseDb (a, ca, f, 0.4f) + tz48crt::bodeResponseDb (b, cb, f, 0.4f);
            }
            benchmark::DoNotOptimize (sum);
        }
        state.SetLabel (clockPerPoint ? "clock per point (old)" : "clock per fetch (new)");
    }
}

BENCHMARK (BM_MainCrt_Frame)->ArgsProduct ({ { 0, 1, 2, 3, 4, 5, 6 }, { 1, 2 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_MainCrt_TubeAndGlassDirect)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_MainCrt_Glass)->ArgsProduct ({ { 0, 1 }, { 1, 2 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_MainCrt_ChopBankScanPerPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_MainCrt_BodeCurves)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
