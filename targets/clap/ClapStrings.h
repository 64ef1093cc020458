#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstring>

namespace quillmarsh::tz48::clapwrap
{

/** Copies a string into a fixed host buffer as UTF-8, always terminated; a cut never splits a
    multi-byte character. */
inline void copyToCString (const juce::String& text, char* destination, size_t capacity) noexcept
{
    if (destination == nullptr || capacity == 0)
        return;

    const char* utf8 = text.toRawUTF8();
    size_t length = std::strlen (utf8);

    if (length >= capacity)
    {
        length = capacity - 1;

        while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xC0u) == 0x80u)
            --length;
    }

    std::memcpy (destination, utf8, length);
    destination[length] = '\0';
}

} // namespace quillmarsh::tz48::clapwrap
