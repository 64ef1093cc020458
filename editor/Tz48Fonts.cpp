#include "editor/Tz48Fonts.h"

#include "Tz48FontData.h"

#include <vector>

namespace
{
    // The CRT face's glyphs advance 0.602 em; the panel's CRT text was laid out for a face of 0.55 em,
    // so the face is narrowed to keep every caption inside its box.
    constexpr float crtHorizontalScale = 0.55f / 0.602f;

    juce::Typeface::Ptr loadFace (const char* data, int size)
    {
        auto face = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
        jassert (face != nullptr);
        return face;
    }

    enum class Kind { crt, panel, headline };

    /** Fonts built so far, by face, height and kerning: a font shares its internals when copied,
        so a repaint that asks again for a font gets it without building a new one. */
    juce::Font cachedFont (Kind kind, float height, float kerning)
    {
        struct Entry
        {
            Kind kind;
            float height, kerning;
            juce::Font font;
        };
        static std::vector<Entry> cache;
        static juce::SpinLock lock;

        const juce::SpinLock::ScopedLockType sl (lock);
        for (const auto& e : cache)
            if (e.kind == kind && e.height == height && e.kerning == kerning)
                return e.font;

        auto face = kind == Kind::crt     ? tz48fonts::crtTypeface()
                    : kind == Kind::panel ? tz48fonts::panelTypeface()
                                          : tz48fonts::headlineTypeface();
        juce::Font font (face);
        font.setHeight (height);
        if (kind == Kind::crt)
            font.setHorizontalScale (crtHorizontalScale);
        if (kerning != 0.0f)
            font.setExtraKerningFactor (kerning);

        // A handful of sizes are in use; the bound only guards against a caller that varies them freely.
        if (cache.size() < 256)
            cache.push_back ({ kind, height, kerning, font });
        return font;
    }
}

namespace tz48fonts
{
    juce::Typeface::Ptr crtTypeface()
    {
        static const auto face = loadFace (Tz48FontData::DejaVuSansMonoBold_ttf, Tz48FontData::DejaVuSansMonoBold_ttfSize);
        return face;
    }

    juce::Typeface::Ptr panelTypeface()
    {
        static const auto face = loadFace (Tz48FontData::LiberationSansBold_ttf, Tz48FontData::LiberationSansBold_ttfSize);
        return face;
    }

    juce::Typeface::Ptr headlineTypeface()
    {
        static const auto face = loadFace (Tz48FontData::DejaVuSansBold_ttf, Tz48FontData::DejaVuSansBold_ttfSize);
        return face;
    }

    juce::Typeface::Ptr typefaceForRequest (const juce::Font& font)
    {
        // The panel asks for the classic faces by name; bold requests of the embedded families' own
        // names get the same faces.
        const auto name = font.getTypefaceName();
        const bool bold = font.isBold();
        if (name == "Consolas" || (bold && name == crtTypeface()->getName()))
            return crtTypeface();
        if (name == "Arial Black" || (bold && name == headlineTypeface()->getName()))
            return headlineTypeface();
        if (bold && (name == "Arial" || name == panelTypeface()->getName()))
            return panelTypeface();
        return nullptr;
    }
}

juce::Font crtFont (float height)
{
    return cachedFont (Kind::crt, height, 0.0f);
}

juce::Font panelFont (float height, float kerning)
{
    return cachedFont (Kind::panel, height, kerning);
}

juce::Font headlineFont (float height, float kerning)
{
    return cachedFont (Kind::headline, height, kerning);
}
