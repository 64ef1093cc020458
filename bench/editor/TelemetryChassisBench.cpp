// One paint of the telemetry display and of the panel artwork at their size in the panel, drawn into
// images at 1x and 2x scale. The telemetry display is timed as the editor runs it (cached layers, only
// the levels drawn) next to the plain drawing of every layer per frame; the panel artwork as the
// image it is buffered to (built once per palette or text change) and as the blit of that image.

#include "processor/Tz48AudioProcessor.h"
#include "tests/editor/TelemetryReference.h"

#include "editor/Tz48ChassisBackground.h"
#include "editor/Tz48SubspaceTelemetryCrt.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
    float fromDb (float db)
    {
        return std::pow (10.0f, db / 20.0f);
    }

    /** Levels that move from frame to frame, so each frame lights a different set of segments. */
    Tz48SubspaceTelemetryCrt::Levels levelsForFrame (int64_t frame)
    {
        Tz48SubspaceTelemetryCrt::Levels l;
        const float wobble = (float) (frame % 7);
        l.energies = { fromDb (-4.0f - wobble), fromDb (-18.0f - wobble), fromDb (-33.0f + wobble), fromDb (-52.0f), 0.0f };
        l.peaks = { fromDb (-6.0f - wobble), fromDb (-9.0f), fromDb (0.5f - wobble), fromDb (-2.0f) };
        return l;
    }

    /** A window's back buffer on this platform: 24-bit RGB, drawn through the editor's scale. */
    struct Canvas
    {
        Canvas (int w, int h, float scale)
            : image (juce::Image::RGB, juce::roundToInt ((float) w * scale), juce::roundToInt ((float) h * scale), true),
              g (image)
        {
            g.addTransform (juce::AffineTransform::scale (scale));
        }

        juce::Image image;
        juce::Graphics g;
    };

    struct Displays
    {
        Displays()
        {
            crt.setSize (450, 194);
            chassis.setSize (1320, 880);
            // The editor's content component: the panel is painted through its parent, which is
            // where the buffered image is used.
            content.setSize (1320, 880);
            content.addAndMakeVisible (chassis);
        }

        ~Displays()
        {
            content.removeAllChildren();
        }

        Tz48AudioProcessor processor;
        Tz48Palette palette = paletteForHardware (1);
        juce::String status = "Preset loaded: FACTORY 01.";
        Tz48SubspaceTelemetryCrt crt { processor, &palette };
        Tz48ChassisBackground chassis { processor, &palette, &status };
        juce::Component content;
    };

    Displays& displays()
    {
        static Displays d;
        return d;
    }

    float scaleArg (const benchmark::State& state)
    {
        return (float) state.range (0);
    }

    void BM_TelemetryCrt_CachedFrame (benchmark::State& state)
    {
        auto& d = displays();
        Canvas canvas (450, 194, scaleArg (state));
        d.crt.paintEntireComponent (canvas.g, true); // the layers are built once, outside the timing
        int64_t frame = 0;
        for (auto _ : state)
        {
            d.crt.setLevels (levelsForFrame (frame++));
            d.crt.paintEntireComponent (canvas.g, true);
        }
    }

    void BM_TelemetryCrt_DirectFrame (benchmark::State& state)
    {
        auto& d = displays();
        Canvas canvas (450, 194, scaleArg (state));
        int64_t frame = 0;
        for (auto _ : state)
            tz48test::paintTelemetryDirect (canvas.g, d.crt, d.palette, levelsForFrame (frame++));
    }

    /** Every frame with a new palette, as during the theme morph: the layers are built again. */
    void BM_TelemetryCrt_FrameWithNewPalette (benchmark::State& state)
    {
        auto& d = displays();
        Canvas canvas (450, 194, scaleArg (state));
        const auto from = paletteForHardware (1), to = paletteForHardware (6);
        int64_t frame = 0;
        for (auto _ : state)
        {
            d.palette = blendPalettes (from, to, (float) (frame % 8) / 8.0f + 0.01f);
            d.crt.setLevels (levelsForFrame (frame++));
            d.crt.paintEntireComponent (canvas.g, true);
        }
        d.palette = paletteForHardware (1);
    }

    /** Building the panel's buffered image: one full paint of the artwork. */
    void BM_Chassis_Paint (benchmark::State& state)
    {
        auto& d = displays();
        Canvas canvas (1320, 880, scaleArg (state));
        for (auto _ : state)
            d.chassis.paint (canvas.g);
    }

    /** A repaint of the panel once its image exists. */
    void BM_Chassis_BufferedBlit (benchmark::State& state)
    {
        auto& d = displays();
        Canvas canvas (1320, 880, scaleArg (state));
        d.content.paintEntireComponent (canvas.g, true);
        for (auto _ : state)
            d.content.paintEntireComponent (canvas.g, true);
    }
}

BENCHMARK (BM_TelemetryCrt_DirectFrame)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TelemetryCrt_CachedFrame)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TelemetryCrt_FrameWithNewPalette)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Chassis_Paint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Chassis_BufferedBlit)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
