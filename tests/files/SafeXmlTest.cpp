/*
 * Checks the XML screening and parsing entry points against fixed inputs. isSafeXmlText must
 * accept text with declarations, comments, CDATA, character references and valid UTF-8. It must
 * refuse doctypes, entity declarations and references, broken markup, bad UTF-8, and input over
 * the depth or size caps. parseUntrustedXml must yield an element only for text that passes, and
 * parseStateBlock must accept an eight-byte magic-and-length header plus text only when both
 * fields are usable.
 */
#include "files/Tz48SafeXml.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    // Opens depth elements, each with an attribute, then closes them all; nested (2) gives <e
    // a="1"><e a="1"></e></e>.
    std::string nested (int depth)
    {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<e a=\"1\">";
        for (int i = 0; i < depth; ++i)
            s += "</e>";
        return s;
    }

    // Passes data and size rather than a C string, so an embedded zero byte, as in the eight-byte
    // case below, reaches the check.
    bool safe (const std::string& s) { return quillmarsh::tz48::files::isSafeXmlText (s.data(), s.size()); }
}

TEST (SafeXml, ScreensMarkupBeforeParsing)
{
    const std::pair<std::string, bool> cases[] = {
        { "<r/>", true },
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r a=\"1\" b='2'>\r\n  <c d=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;\"/>\r\n</r>\r\n", true },
        { "<r><!-- a comment --><![CDATA[<not markup>]]>text &gt; more</r>", true },
        { "<r>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5</r>", true },
        { nested (quillmarsh::tz48::files::maxNestingDepth), true },
        { nested (quillmarsh::tz48::files::maxNestingDepth + 1), false },
        { "<!DOCTYPE r><r/>", false },
        { "<!doctype r><r/>", false },
        { "<r><!ENTITY x \"y\"></r>", false },
        { "<r>&x;</r>", false },
        { "<r a=\"&x;\"/>", false },
        { "<r>&#0;</r>", false },
        { "<r>&#xD800;</r>", false },
        { "<r>&#x110000;</r>", false },
        { "<r>&#;</r>", false },
        { "<r>&amp</r>", false },
        { "<r a=\"<\"/>", false },
        { "<r a=1/>", false },
        { "<r \"a\"=\"1\"/>", false },
        { "<r a=\"1\"b=\"2\"/>", false },
        { "< r/>", false },
        { "<r>", false },
        { "<r></r></r>", false },
        { "<r a=\"1/>", false },
        { "<r><!-- open</r>", false },
        { "<r><?pi unterminated</r>", false },
        { "<r><?pi?>text</r>", false },
        { "<r/><?pi?>", false },
        { "  \r\n<?xml version=\"1.0\"?><r/>", true },
        { "<r>\xC0\x80</r>", false },           // overlong NUL
        { "<r>\xED\xA0\x80</r>", false },       // surrogate
        { "<r>\xF4\x90\x80\x80</r>", false },   // above U+10FFFF
        { "<r>\xE2\x82</r>", false },           // truncated sequence
        { std::string ("<r>\0</r>", 8), false },
        { "", false },
    };
    // Streaming the text into the failure message shows which case broke.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (safe (text), expected) << text;

    // A null pointer must be refused even with a nonzero size.
    EXPECT_FALSE (quillmarsh::tz48::files::isSafeXmlText (nullptr, 10));
    // The spaces alone are one byte over maxDocumentBytes, so the wrapped text exceeds it by
    // eight.
    const std::string big (quillmarsh::tz48::files::maxDocumentBytes + 1, ' ');
    EXPECT_FALSE (safe ("<r>" + big + "</r>"));
}

TEST (SafeXml, ParsesWhatPassesAndSkipsAByteOrderMark)
{
    // Starts with the UTF-8 byte order mark before the declaration, which the parse has to skip.
    const std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\"?><root a=\"x &amp; y\"><child/></root>";
    const auto xml = quillmarsh::tz48::files::parseUntrustedXml (text.data(), text.size());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "root");
    EXPECT_EQ (xml->getStringAttribute ("a"), "x & y");
    EXPECT_EQ (xml->getNumChildElements(), 1);

    // An external DOCTYPE and an undeclared entity reference must yield nullptr, not a partial
    // tree.
    const std::string refused = "<!DOCTYPE root SYSTEM \"/etc/hostname\"><root>&x;</root>";
    EXPECT_EQ (quillmarsh::tz48::files::parseUntrustedXml (refused.data(), refused.size()), nullptr);
}

TEST (SafeXml, StateBlockFraming)
{
    const std::string text = "<s a=\"1\"/>";
    // Builds the eight-byte header, magic then length, each least significant byte first, followed
    // by the text and an optional zero byte; the ten-byte text gives length bytes 0A 00 00 00.
    auto block = [&] (uint32_t magic, uint32_t length, bool terminator) {
        std::string b (8, '\0');
        for (int i = 0; i < 4; ++i)
        {
            b[(size_t) i] = (char) ((magic >> (8 * i)) & 0xff);
            b[(size_t) i + 4] = (char) ((length >> (8 * i)) & 0xff);
        }
        b += text;
        if (terminator)
            b.push_back ('\0');
        return b;
    };
    auto parse = [] (const std::string& b) { return quillmarsh::tz48::files::parseStateBlock (b.data(), (int) b.size()); };

    EXPECT_NE (parse (block (0x21324356, (uint32_t) text.size(), true)), nullptr);
    EXPECT_NE (parse (block (0x21324356, (uint32_t) text.size() + 1, true)), nullptr); // length counting the zero
    EXPECT_NE (parse (block (0x21324356, 0x7fffffff, false)), nullptr);              // length past the block
    // A magic one above the accepted one is refused.
    EXPECT_EQ (parse (block (0x21324357, (uint32_t) text.size(), true)), nullptr);
    EXPECT_EQ (parse (block (0x21324356, 0, true)), nullptr);
    // A length with the top bit set is refused, even though the block itself is complete.
    EXPECT_EQ (parse (block (0x21324356, 0x80000000u, true)), nullptr);
    EXPECT_EQ (parse (block (0x21324356, 4, true)), nullptr);                        // cut inside the tag
    // Four bytes cannot hold the eight-byte header.
    EXPECT_EQ (quillmarsh::tz48::files::parseStateBlock ("VC2!", 4), nullptr);
    EXPECT_EQ (quillmarsh::tz48::files::parseStateBlock (nullptr, 100), nullptr);
}
