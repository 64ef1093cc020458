#pragma once

#include <juce_graphics/juce_graphics.h>

/** The panel's three type faces. The font files are compiled into the binary, so every machine draws
    the same glyphs whatever fonts it has installed:
    - CRT text: a bold monospaced face, narrowed to an advance of 0.55 em;
    - panel text: a bold sans with the metrics of the classic grotesque panel face;
    - headlines: a heavy sans.
    The fonts carry their typeface, so they draw correctly whichever look-and-feel is the default.
    Fonts are built once per size and kerning and shared afterwards (message thread). */

/** Bold monospaced CRT font of the given height. */
juce::Font crtFont (float height);

/** Bold sans panel font of the given height and extra kerning factor. */
juce::Font panelFont (float height, float kerning);

/** Heavy sans headline font of the given height and extra kerning factor. */
juce::Font headlineFont (float height, float kerning);

namespace tz48fonts
{
    /** The embedded type faces behind the three fonts (built once on first use). */
    juce::Typeface::Ptr crtTypeface();
    juce::Typeface::Ptr panelTypeface();
    juce::Typeface::Ptr headlineTypeface();

    /** The embedded face for a font requested by family name: the CRT face for "Consolas", the panel
        face for bold "Arial", the headline face for "Arial Black", each also under its own family
        name; null for any other request. */
    juce::Typeface::Ptr typefaceForRequest (const juce::Font& font);
}
