/*
 * Paints the whole telemetry display in one pass. The order is panel colour, tube, two headings,
 * five energy meters on a -84 dB floor, a divider, four peak meters on a -60 dB floor, and the
 * glass last. All positions are fixed pixel offsets, except the heights, which follow the
 * component height, and the right-hand heading, which follows the width.
 */
#pragma once

// The telemetry display drawn the plain way: every layer through the drawing primitives on every
// frame, over the section box's panel colour. The cached display must look the same; the benchmark
// times both.

#include "editor/Tz48CrtPrimitives.h"
#include "editor/Tz48Fonts.h"
#include "editor/Tz48SubspaceTelemetryCrt.h"

namespace tz48test
{
    inline void paintTelemetryDirect (juce::Graphics& g, const Tz48SubspaceTelemetryCrt& crt, const Tz48Palette& pal,
                                      const Tz48SubspaceTelemetryCrt::Levels& l)
    {
        const int W = crt.getWidth(), H = crt.getHeight();
        // Usable height under a 20-pixel margin, floored at zero. Each meter is d - 49 high from y
        // 41, so at H 200 d is 180 and a bar spans y 41 to 172.
        const float d = (float) juce::jmax (H - 20, 0);
        g.fillAll (pal[2]);
        drawCrtTube (g, { 0.0f, 0.0f, (float) W, (float) H }, pal, 8, 4);
        g.setFont (crtFont (10.2f));
        drawPhosphorText (g, "QM03 ORTHOGONAL SUBSPACE ENERGY (dBFS)", { 14.0f, 10.0f, 290.0f, 16.0f },
                          juce::Justification::centredLeft, pal[6]);
        // The 130-pixel box ends at W - 14: for W 480 it runs from x 336 to 466. The jmax keeps a
        // narrow component from pushing it left of x -124.
        drawPhosphorText (g, "STEREO I/O PEAK", { (float) juce::jmax (W - 20, 0) + 10.0f - 134.0f, 10.0f, 130.0f, 16.0f },
                          juce::Justification::centredRight, pal[5]);
        const char* energyLabels[] = { "CLEAN", "SINC", "FOLD", "QUANT", "GLITCH" };
        // Palette indices per meter, in the same order as the labels.
        const int energyColours[] = { 5, 7, 6, 6, 6 };
        for (int i = 0; i < 5; ++i)
            crt.drawMeterBar (g, { 18.0f + 55.0f * (float) i, 41.0f, 40.0f, d - 49.0f }, l.energies[(size_t) i], -84.0f,
                              pal[energyColours[i]], energyLabels[i]);
        // The divider runs from y 28 down to d + 6, so it is skipped whenever that height would be
        // zero or less, that is for d of 22 or under.
        if (d + 6.0f > 28.0f)
        {
            g.setColour (pal[12].withAlpha ((juce::uint8) 166));
            g.fillRect (302.0f, 28.0f, 1.0f, d + 6.0f - 28.0f);
        }
        const char* peakLabels[] = { "IN L", "IN R", "OUT L", "OUT R" };
        const int peakColours[] = { 7, 7, 5, 5 };
        for (int j = 0; j < 4; ++j)
            crt.drawMeterBar (g, { 314.0f + 33.0f * (float) j, 41.0f, 25.0f, d - 49.0f }, l.peaks[(size_t) j], -60.0f,
                              pal[peakColours[j]], peakLabels[j]);
        // Drawn last so the glass lies over the text and every meter.
        drawCrtGlass (g, { 0.0f, 0.0f, (float) W, (float) H }, pal);
    }
}
