#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

/** Parsing of XML that arrives from outside the product: host state blocks and preset files.

    The framework's parser follows document type declarations to files, expands declared entities
    without limit and descends into nested elements recursively. Text is therefore screened before
    it reaches the parser: it must be valid UTF-8 of bounded size, declare no document type or
    entity, use only the predefined and numeric character references, keep its tags well formed and
    nest no deeper than a fixed limit. */
namespace quillmarsh::tz48::files
{
    /** Largest document accepted; real state documents are a few tens of kilobytes. */
    inline constexpr size_t maxDocumentBytes = size_t { 1 } << 20;

    /** Deepest element nesting accepted; the state document nests three levels. */
    inline constexpr int maxNestingDepth = 16;

    /** True when the text may be handed to the framework's parser (see the namespace comment). */
    bool isSafeXmlText (const char* utf8, size_t numBytes) noexcept;

    /** Screens and parses a document; null when the screen or the parse fails. A UTF-8 byte-order
        mark at the start is skipped. */
    std::unique_ptr<juce::XmlElement> parseUntrustedXml (const char* utf8, size_t numBytes);

    /** Takes the document out of a framework state block ("VC2!", a 32-bit little-endian text
        length, the text) and parses it as untrusted text; null when the block holds none. */
    std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes);
}
