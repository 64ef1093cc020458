/*
 * Screens XML text from outside before juce::XmlDocument::parse sees it, and takes such text out
 * of a state block. isSafeXmlText checks strict UTF-8 and then walks the markup once. It skips
 * comments and CDATA, allows a processing instruction only as the first markup, refuses every
 * other '<!' declaration and any reference outside a fixed set, and counts open elements against
 * maxNestingDepth. parseUntrustedXml drops a UTF-8 byte-order mark and parses only screened text.
 * parseStateBlock checks the block header, bounds the text by its declared length, the block's end
 * and the first zero byte, and hands it to parseUntrustedXml.
 */
#include "files/Tz48SafeXml.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quillmarsh::tz48::files
{

namespace
{
    constexpr uint32_t stateBlockMagic = 0x21324356; // "VC2!" read little-endian

    bool isSpace (unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // A byte-level test, so an element or attribute name with any non-ASCII byte is refused.
    bool isNameChar (unsigned char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    }

    bool isHexDigit (unsigned char c) noexcept
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    int hexValue (unsigned char c) noexcept
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        // Only called on bytes isHexDigit accepted; OR-ing 0x20 lowers 'A' to 'F', so 'C' (0x43)
        // becomes 'c' and gives 12.
        return (c | 0x20) - 'a' + 10;
    }

    /** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no NUL. */
    bool isValidUtf8 (const unsigned char* s, size_t n) noexcept
    {
        size_t i = 0;
        while (i < n)
        {
            const unsigned char c = s[i];
            if (c == 0)
                return false;
            if (c < 0x80)
            {
                ++i;
                continue;
            }

            size_t extra = 0;
            uint32_t cp = 0;
            // 0xC0 and 0xC1 could only start overlong two-byte forms, and a lead above 0xF4 would
            // exceed U+10FFFF, so both are refused.
            if (c >= 0xC2 && c <= 0xDF)      { extra = 1; cp = c & 0x1Fu; }
            else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0Fu; }
            else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07u; }
            else
                return false;

            // n - i counts the bytes from the lead on and must exceed extra: a three-byte lead at
            // n - 2 has only 2 bytes and fails.
            if (n - i <= extra)
                return false;
            for (size_t k = 1; k <= extra; ++k)
            {
                const unsigned char cc = s[i + k];
                if ((cc & 0xC0) != 0x80)
                    return false;
                // Each continuation byte adds six bits: E2 82 AC gives 0x2 << 12 | 0x2 << 6 | 0x2C
                // = 0x20AC.
                cp = (cp << 6) | (cc & 0x3Fu);
            }
            // The two-byte range is already kept by the 0xC2 bound; shorter three- and four-byte
            // values are overlong, and surrogates fail at every length.
            if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))
                || (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            i += extra + 1;
        }
        return true;
    }

    bool startsWith (const unsigned char* s, size_t n, size_t i, const char* literal) noexcept
    {
        const size_t len = std::strlen (literal);
        // n - i never wraps, because every caller passes i no greater than n.
        return n - i >= len && std::memcmp (s + i, literal, len) == 0;
    }

    bool startsWithIgnoreCase (const unsigned char* s, size_t n, size_t i, const char* literal) noexcept
    {
        const size_t len = std::strlen (literal);
        if (n - i < len)
            return false;
        // OR-ing 0x20 folds ASCII case, so &AMP; and &Amp; match "amp;".
        for (size_t k = 0; k < len; ++k)
            if ((s[i + k] | 0x20) != (static_cast<unsigned char> (literal[k]) | 0x20))
                return false;
        return true;
    }

    /** Position of a literal at or after `from`, or n when it does not occur. */
    size_t find (const unsigned char* s, size_t n, size_t from, const char* literal) noexcept
    {
        for (size_t i = from; i < n; ++i)
            if (startsWith (s, n, i, literal))
                return i;
        return n;
    }

    /** Length of the character reference at s[i] == '&', or 0 when it is not one the product
        accepts: the five predefined names, or a decimal or hexadecimal code of a Unicode scalar
        value. Anything else would send the parser looking for a declared entity. */
    size_t referenceLength (const unsigned char* s, size_t n, size_t i) noexcept
    {
        // Names are matched after the '&' and include the ';', so "&amp;" is 1 + 4 = 5 bytes long.
        for (const char* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (startsWithIgnoreCase (s, n, i + 1, name))
                return 1 + std::strlen (name);

        size_t k = i + 1;
        if (k >= n || s[k] != '#')
            return 0;
        ++k;

        const bool hex = k < n && (s[k] == 'x' || s[k] == 'X');
        if (hex)
            ++k;

        uint32_t code = 0;
        size_t digits = 0;
        while (k < n && (hex ? isHexDigit (s[k]) : (s[k] >= '0' && s[k] <= '9')))
        {
            // The digit limits stop the code long before uint32_t can overflow; the range test
            // below rejects what they let through.
            if (++digits > (hex ? 6u : 7u))
                return 0;
            code = code * (hex ? 16u : 10u) + (uint32_t) (hex ? hexValue (s[k]) : s[k] - '0');
            ++k;
        }
        // At least one digit and a closing ';' are needed: "&#65;" passes, "&#65" and "&#;" fail.
        if (digits == 0 || k >= n || s[k] != ';')
            return 0;
        // Zero, values above U+10FFFF and surrogates fail even when well formed.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return 0;
        // The length runs from the '&' through the ';': for "&#x41;" k stops at i + 5, giving 6.
        return k + 1 - i;
    }
}

bool isSafeXmlText (const char* utf8, size_t numBytes) noexcept
{
    // Empty text and text over maxDocumentBytes fail before any byte is examined.
    if (utf8 == nullptr || numBytes == 0 || numBytes > maxDocumentBytes)
        return false;

    const auto* s = reinterpret_cast<const unsigned char*> (utf8);
    const size_t n = numBytes;
    if (! isValidUtf8 (s, n))
        return false;

    // One pass over the markup in the parser's own terms: every element that is opened with '>'
    // and not yet closed is one level of the parser's recursion.
    int depth = 0;
    size_t i = 0;
    size_t firstMarkup = 0;
    // firstMarkup is the first byte after leading white space; only a processing instruction
    // starting there is allowed.
    while (firstMarkup < n && isSpace (s[firstMarkup]))
        ++firstMarkup;
    while (i < n)
    {
        const unsigned char c = s[i];

        if (c == '&')
        {
            // A reference anywhere in text must be one referenceLength accepts, or the whole
            // document fails.
            const size_t len = referenceLength (s, n, i);
            if (len == 0)
                return false;
            i += len;
            continue;
        }

        if (c != '<')
        {
            ++i;
            continue;
        }

        if (startsWith (s, n, i, "<!--"))
        {
            // The search starts after "<!--", so "<!-->" does not close itself.
            const size_t end = find (s, n, i + 4, "-->");
            if (end == n)
                return false;
            // Comment and CDATA content is skipped with only the UTF-8 test, so '<' and '&' inside
            // it are not screened.
            i = end + 3;
            continue;
        }
        if (startsWith (s, n, i, "<![CDATA["))
        {
            const size_t end = find (s, n, i + 9, "]]>");
            if (end == n)
                return false;
            i = end + 3;
            continue;
        }
        if (startsWith (s, n, i, "<!"))
            return false; // document type, entity or other declarations
        if (startsWith (s, n, i, "<?"))
        {
            // Only the XML declaration: inside an element the parser steps back over a processing
            // instruction followed by text and never gets past it.
            if (i != firstMarkup)
                return false;
            const size_t end = find (s, n, i + 2, "?>");
            if (end == n)
                return false;
            i = end + 2;
            continue;
        }

        if (startsWith (s, n, i, "</"))
        {
            // A closing tag with no element open makes depth negative and fails.
            if (--depth < 0)
                return false;
            i += 2;
            const size_t nameStart = i;
            while (i < n && isNameChar (s[i]))
                ++i;
            if (i == nameStart)
                return false;
            while (i < n && isSpace (s[i]))
                ++i;
            // Only white space may stand between the closing name and '>'.
            if (i >= n || s[i] != '>')
                return false;
            ++i;
            continue;
        }

        // A start tag: a name, then attributes of the form name="value" or name='value', each
        // after white space, then "/>" or ">".
        ++i;
        const size_t nameStart = i;
        while (i < n && isNameChar (s[i]))
            ++i;
        // A '<' followed by anything but a name byte, such as "< a" or a '<' at the very end,
        // fails.
        if (i == nameStart)
            return false;

        for (;;)
        {
            const size_t beforeSpace = i;
            while (i < n && isSpace (s[i]))
                ++i;
            if (i >= n)
                return false;

            if (s[i] == '/')
            {
                // A '/' is allowed only as "/>", which closes an empty element without changing
                // depth.
                if (i + 1 >= n || s[i + 1] != '>')
                    return false;
                i += 2;
                break;
            }
            if (s[i] == '>')
            {
                ++i;
                // One element more than maxNestingDepth still open at once fails the document.
                if (++depth > maxNestingDepth)
                    return false;
                break;
            }

            // beforeSpace marks where white space began, so an attribute right after a name or
            // closing quote, as in <a b="1"c="2">, fails.
            if (i == beforeSpace || ! isNameChar (s[i]))
                return false;
            while (i < n && isNameChar (s[i]))
                ++i;
            while (i < n && isSpace (s[i]))
                ++i;
            if (i >= n || s[i] != '=')
                return false;
            ++i;
            while (i < n && isSpace (s[i]))
                ++i;
            if (i >= n || (s[i] != '"' && s[i] != '\''))
                return false;

            const unsigned char quote = s[i++];
            // The value runs to the same quote, so the other quote may appear inside; a raw '<'
            // fails and each '&' must start an accepted reference.
            while (i < n && s[i] != quote)
            {
                if (s[i] == '<')
                    return false;
                if (s[i] == '&')
                {
                    const size_t len = referenceLength (s, n, i);
                    if (len == 0)
                        return false;
                    i += len;
                }
                else
                {
                    ++i;
                }
            }
            // A value still open at the end of the text fails.
            if (i >= n)
                return false;
            ++i;
        }
    }

    // Every element opened with '>' must be closed by the end of the text.
    return depth == 0;
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const char* utf8, size_t numBytes)
{
    // Left in place, the mark's bytes would stand before the first markup, and an XML declaration
    // after them would fail as not first.
    if (utf8 != nullptr && numBytes >= 3 && std::memcmp (utf8, "\xEF\xBB\xBF", 3) == 0)
    {
        utf8 += 3;
        numBytes -= 3;
    }

    if (! isSafeXmlText (utf8, numBytes))
        return {};

    // numBytes is at most maxDocumentBytes here, so the cast to int keeps its value.
    return juce::XmlDocument::parse (juce::String::fromUTF8 (utf8, static_cast<int> (numBytes)));
}

std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
{
    // A block needs its 8 header bytes and at least one byte of text.
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const unsigned char*> (data);
    // Assembles the value byte by byte, so the host's byte order does not matter; both reads lie
    // within the first 8 bytes.
    auto readLe32 = [bytes] (size_t at) {
        return (uint32_t) bytes[at] | ((uint32_t) bytes[at + 1] << 8) | ((uint32_t) bytes[at + 2] << 16)
               | ((uint32_t) bytes[at + 3] << 24);
    };

    if (readLe32 (0) != stateBlockMagic)
        return {};

    const uint32_t declared = readLe32 (4);
    // A declared zero means no text, and lengths past the int range fail outright.
    if (declared == 0 || declared > (uint32_t) std::numeric_limits<int>::max())
        return {};

    // The text ends at the declared length, at the end of the block or at its terminating zero,
    // whichever comes first.
    size_t length = std::min ((size_t) declared, (size_t) sizeInBytes - 8);
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    // memchr searches only within length, so it never reads past the block.
    if (const void* zero = std::memchr (text, 0, length))
        length = (size_t) (static_cast<const char*> (zero) - text);

    return parseUntrustedXml (text, length);
}

} // namespace quillmarsh::tz48::files
