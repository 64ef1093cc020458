#pragma once

#include "editor/Tz48Palette.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

/** The simulated CRT's drawing: a display calls drawCrtTube first, draws its traces and texts with
    drawPhosphorPath and drawPhosphorText, and lays drawCrtGlass over the finished screen. */

/** Tube body with its drop shadow, the screen (area reduced by 5) with its radial gradient and a
    graticule of columns x rows divisions (palette colours 4, 11, 12). */
void drawCrtTube (juce::Graphics& g, juce::Rectangle<float> area, const Tz48Palette& palette, int columns, int rows);

/** Scanlines, glare and rim over the screen of the same area (palette colour 5 for the rim). */
void drawCrtGlass (juce::Graphics& g, juce::Rectangle<float> area, const Tz48Palette& palette);

/** A trace as a glowing phosphor line: a wide faint stroke, a middle one and the core. */
void drawPhosphorPath (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float thickness);

/** Single-line text with a soft glow, in the context's current font (set crtFont first). */
void drawPhosphorText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                       juce::Justification justification, juce::Colour colour);

/** A drawing kept as an image and redrawn only when its palette, size, pixel scale or the caller's
    own key changes: the tube, graticule, captions and glass of a CRT are the same frame after frame,
    so a repaint blits them instead of filling gradients, shadows and paths again.

    The image is built at the context's physical pixel scale (window scale times display scale) and
    blitted pixel for pixel, snapped to the nearest whole device pixel, so it is as sharp as drawing
    directly. Message thread only. */
class Tz48CachedLayer
{
public:
    /** Draws the layer over (0, 0, width, height) of `g`, building it first when needed (see ensure). */
    template <typename Render>
    void draw (juce::Graphics& g, int width, int height, const Tz48Palette& palette, uint64_t extraKey,
               bool opaque, Render&& render)
    {
        ensure (g, width, height, palette, extraKey, opaque, render);
        drawImage (g);
    }

    /** Builds the layer for drawing into `g` when the palette, the size, the context's pixel scale or
        `extraKey` changed since the last build: `render (juce::Graphics&)` then draws it in the same
        units as `g`. An opaque layer must cover its whole area. Returns whether it was built. */
    template <typename Render>
    bool ensure (juce::Graphics& g, int width, int height, const Tz48Palette& palette, uint64_t extraKey,
                 bool opaque, Render&& render)
    {
        if (! prepare (g, width, height, palette, extraKey, opaque))
            return false;
        juce::Graphics ig (image);
        ig.addTransform (juce::AffineTransform::scale (keyScale));
        render (ig);
        return true;
    }

    /** Draws the layer as last built over its whole area; nothing when it is empty. */
    void drawImage (juce::Graphics& g) const;

    /** Draws the part of the layer inside `area` (in the layer's units), cut along whole pixels of
        the image, so that pieces of two layers meet without a seam. */
    void drawPart (juce::Graphics& g, juce::Rectangle<float> area) const;

    /** Forgets the image; the next draw builds it again. */
    void invalidate() noexcept { valid = false; }

    /** How often the layer has been built (for tests). */
    int getBuildCount() const noexcept { return builds; }

private:
    /** True when the image was made ready (cleared) for a new render. */
    bool prepare (juce::Graphics& g, int width, int height, const Tz48Palette& palette, uint64_t extraKey, bool opaque);

    juce::Image image;
    Tz48Palette keyPalette;
    int keyWidth = 0, keyHeight = 0;
    float keyScale = 0.0f;
    uint64_t keyExtra = 0;
    bool keyOpaque = false;
    bool valid = false;
    int builds = 0;
};
