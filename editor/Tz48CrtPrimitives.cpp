#include "editor/Tz48CrtPrimitives.h"

#include <cmath>

namespace
{
    // The screen sits 5 units inside the tube's body.
    juce::Rectangle<float> screenOf (juce::Rectangle<float> area) noexcept
    {
        return { area.getX() + 5.0f, area.getY() + 5.0f,
                 juce::jmax (area.getWidth() - 10.0f, 0.0f), juce::jmax (area.getHeight() - 10.0f, 0.0f) };
    }
}

void drawCrtTube (juce::Graphics& g, juce::Rectangle<float> area, const Tz48Palette& palette, int columns, int rows)
{
    static const juce::DropShadow shadow (juce::Colour (0x8C000000), 8, { 0, 2 });
    shadow.drawForRectangle (g, { juce::roundToInt (area.getX()), juce::roundToInt (area.getY()),
                                juce::roundToInt (area.getWidth()), juce::roundToInt (area.getHeight()) });

    g.setColour (palette[4]);
    g.fillRoundedRectangle (area, 8.0f);

    // The screen glows brightest in the middle and falls off towards the corners.
    const auto screen = screenOf (area);
    if (screen.isEmpty())
        return; // no screen, so no graticule either
    const auto centre = screen.getCentre();
    g.setGradientFill (juce::ColourGradient (palette[11].brighter (0.2f), centre.x, centre.y,
                                             palette[11].darker (0.55f), screen.getX(), screen.getY(), true));
    g.fillRoundedRectangle (screen, 6.0f);

    g.setColour (palette[12].withAlpha ((juce::uint8) 128));
    const float top = screen.getY() + 3.0f, bottom = screen.getBottom() - 3.0f;
    const float left = screen.getX() + 3.0f, right = screen.getRight() - 3.0f;
    if (bottom > top)
        for (int i = 1; i < columns; ++i)
        {
            const float x = std::round (screen.getX() + (float) i * screen.getWidth() / (float) columns);
            g.fillRect (x, top, 1.0f, bottom - top);
        }
    if (right > left)
        for (int j = 1; j < rows; ++j)
        {
            const float y = std::round (screen.getY() + (float) j * screen.getHeight() / (float) rows);
            g.fillRect (left, y, right - left, 1.0f);
        }
}

void drawCrtGlass (juce::Graphics& g, juce::Rectangle<float> area, const Tz48Palette& palette)
{
    const auto r = screenOf (area);
    // A tube too small to have a screen has no glass (a stroke around a flat screen would be a line).
    if (r.isEmpty())
        return;

    // Scanlines every third unit.
    {
        juce::RectangleList<float> lines;
        for (float y = r.getY() + 1.0f; y < r.getBottom(); y += 3.0f)
            lines.addWithoutMerging ({ r.getX(), std::round (y), r.getWidth(), 1.0f });
        g.setColour (juce::Colour (0x1C000000));
        g.fillRectList (lines);
    }

    // Reflection of the room on the upper part of the glass.
    const float glareHeight = 0.42f * r.getHeight();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x12FFFFFF), r.getX(), r.getY(),
                                             juce::Colour (0x00FFFFFF), r.getX(), r.getY() + glareHeight, false));
    g.fillRoundedRectangle (r.withHeight (glareHeight), 6.0f);

    g.setColour (palette[5].withAlpha ((juce::uint8) 71));
    g.drawRoundedRectangle (r, 6.0f, 1.1f);
}

void drawPhosphorPath (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float thickness)
{
    if (path.isEmpty() || g.getClipBounds().isEmpty())
        return;

    // Wide faint halo, a narrower brighter one, then the beam itself. The halos join their segments
    // bevelled: a dense trace (the spectrum's top octaves) has a sharp corner every pixel, where a
    // curved joint costs dozens of segments, and under a faint glow that wide the difference does
    // not show. The beam keeps its curved joints.
    const auto stroke = [&] (juce::uint8 alpha, float width, bool keepAlpha, juce::PathStrokeType::JointStyle joint)
    {
        g.setColour (keepAlpha ? colour : colour.withAlpha (alpha));
        g.strokePath (path, juce::PathStrokeType (width, joint, juce::PathStrokeType::rounded));
    };
    stroke (26, thickness * 5.0f, false, juce::PathStrokeType::beveled);
    stroke (61, thickness * 2.4f, false, juce::PathStrokeType::beveled);
    stroke (0, thickness, true, juce::PathStrokeType::curved);
}

void drawPhosphorText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                       juce::Justification justification, juce::Colour colour)
{
    g.setColour (colour.withAlpha ((juce::uint8) 41));
    g.drawText (text, juce::Rectangle<float> (area.getX() - 1.2f, area.getY(), juce::jmax (area.getWidth() + 2.4f, 0.0f),
                                              area.getHeight()),
                justification, false);
    g.setColour (colour);
    g.drawText (text, area, justification, false);
}

//==============================================================================
bool Tz48CachedLayer::prepare (juce::Graphics& g, int width, int height, const Tz48Palette& palette,
                               uint64_t extraKey, bool opaque)
{
    if (width <= 0 || height <= 0)
    {
        valid = false;
        keyWidth = keyHeight = 0;
        return false;
    }

    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! (scale > 0.0f) || ! std::isfinite (scale))
        return false;
    if (valid && width == keyWidth && height == keyHeight && scale == keyScale && extraKey == keyExtra
        && opaque == keyOpaque && palette == keyPalette)
        return false;

    const int iw = juce::jmax (1, (int) std::ceil ((float) width * scale - 0.01f));
    const int ih = juce::jmax (1, (int) std::ceil ((float) height * scale - 0.01f));
    const auto format = opaque ? juce::Image::RGB : juce::Image::ARGB;
    if (image.isNull() || image.getWidth() != iw || image.getHeight() != ih || image.getFormat() != format)
        image = juce::Image (format, iw, ih, true);
    else
        image.clear (image.getBounds());

    keyPalette = palette;
    keyWidth = width;
    keyHeight = height;
    keyScale = scale;
    keyExtra = extraKey;
    keyOpaque = opaque;
    valid = true;
    ++builds;
    return true;
}

void Tz48CachedLayer::drawImage (juce::Graphics& g) const
{
    if (! valid)
        return;
    // The image holds device pixels: undo the scale it was drawn at and place it on whole pixels
    // (a display at a fractional position moves by less than half a pixel instead of blurring).
    const juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / keyScale), false);
}

void Tz48CachedLayer::drawPart (juce::Graphics& g, juce::Rectangle<float> area) const
{
    if (! valid)
        return;
    const auto pixels = juce::Rectangle<int>::leftTopRightBottom (juce::roundToInt (area.getX() * keyScale),
                                                                  juce::roundToInt (area.getY() * keyScale),
                                                                  juce::roundToInt (area.getRight() * keyScale),
                                                                  juce::roundToInt (area.getBottom() * keyScale))
                            .getIntersection (image.getBounds());
    if (pixels.isEmpty())
        return;

    const juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image.getClippedImage (pixels),
                            juce::AffineTransform::translation ((float) pixels.getX(), (float) pixels.getY())
                                .scaled (1.0f / keyScale),
                            false);
}
