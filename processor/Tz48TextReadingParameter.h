#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tz48params
{
    /** A parameter that reads typed text the way it shows its values. Its getValueForText keeps
        the current value for a text it cannot read (what the panel's text box and a VST3 host get);
        a caller that must tell such a refusal apart, such as a CLAP host's text-to-value, asks here.
        Header-only, so a plug-in wrapper can look for it on any processor's parameters. */
    class TextReadingParameter
    {
    public:
        virtual ~TextReadingParameter() = default;

        /** The normalised value the text stands for, clamped to the range; nothing when the text
            holds no number and no word the parameter shows. */
        virtual std::optional<float> normalisedForText (const juce::String& text) const = 0;
    };
}
