#pragma once

// Rendering components into images and checking that an image shows something.

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

namespace tz48test
{
    /** The component drawn with its children into an image of its size times `scale`. */
    inline juce::Image renderComponent (juce::Component& c, float scale = 1.0f)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) c.getWidth() * scale),
                           juce::roundToInt ((float) c.getHeight() * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        c.paintEntireComponent (g, true);
        return image;
    }

    inline int countDistinctColours (const juce::Image& image)
    {
        std::set<uint32_t> colours;
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                colours.insert (data.getPixelColour (x, y).getARGB());
        return (int) colours.size();
    }

    /** Pixels inside `area` whose red, green and blue each lie within `tolerance` of `colour`. */
    inline int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        area = area.getIntersection (image.getBounds());
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = data.getPixelColour (x, y);
                if (std::abs (p.getRed() - colour.getRed()) <= tolerance && std::abs (p.getGreen() - colour.getGreen()) <= tolerance
                    && std::abs (p.getBlue() - colour.getBlue()) <= tolerance)
                    ++n;
            }
        return n;
    }

    /** Largest channel difference between two images of one size, and how many pixels differ by more than `tolerance`. */
    struct ImageDifference
    {
        int maxChannel = 0;
        int pixelsOver = 0;
    };

    inline ImageDifference compareImages (const juce::Image& a, const juce::Image& b, int tolerance)
    {
        ImageDifference d;
        if (a.getBounds() != b.getBounds())
            return { 255, a.getWidth() * a.getHeight() };
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = da.getPixelColour (x, y), q = db.getPixelColour (x, y);
                const int m = juce::jmax (std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                          juce::jmax (std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha())));
                d.maxChannel = juce::jmax (d.maxChannel, m);
                if (m > tolerance)
                    ++d.pixelsOver;
            }
        return d;
    }

    /** Writes a PNG into the build folder's screenshot folder; returns the file (empty on failure). */
    inline juce::File saveScreenshot (const juce::Image& image, const juce::String& name)
    {
        const juce::File folder (TZ48_EDITOR_SCREENSHOT_DIR);
        if (! folder.createDirectory())
            return {};
        auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
            return {};
        out.flush();
        return out.getStatus().wasOk() ? file : juce::File();
    }
}
