/*
 * Tests how the processor saves and restores its state as a binary block. The block holds a
 * four-byte magic, a little-endian text length, a single-line XML document and a closing zero
 * byte. The tests cover the exact document layout, lossless round trips, rejection of malformed
 * blocks without any change to the processor, clamping of out-of-range values, and dropping of
 * unknown elements. They also cover how the parameter tree interacts with the stored slot records
 * during and after a load. Save and load go through helpers such as `saveState`, `loadText`,
 * `takeSnapshot` and `expectIdenticalSnapshots`.
 */
#include "StateTestHelpers.h"

#include <cstring>

using namespace tz48test;

namespace
{
    // Saves the processor, then reparses the block into XML. The result may be null, so callers
    // assert on it before use.
    std::unique_ptr<juce::XmlElement> stateXml (Tz48AudioProcessor& p)
    {
        const auto block = saveState (p);
        return quillmarsh::tz48::files::parseStateBlock (block.getData(), (int) block.getSize());
    }

    // Collects attribute names in document order, so comparing the whole vector also checks the
    // order in which the writer emits them.
    std::vector<std::string> attributeNames (const juce::XmlElement& e)
    {
        std::vector<std::string> names;
        for (int i = 0; i < e.getNumAttributes(); ++i)
            names.push_back (e.getAttributeName (i).toStdString());
        return names;
    }

    // Collects the tag names of the direct children only, in document order.
    std::vector<std::string> childTags (const juce::XmlElement& e)
    {
        std::vector<std::string> tags;
        for (auto* child : e.getChildIterator())
            tags.push_back (child->getTagName().toStdString());
        return tags;
    }

    // The exact attribute order every written `Slot` element must have. `index` comes first and
    // the `ph*` group comes last.
    const std::vector<std::string> slotAttributeOrder {
        "index", "engine", "hw", "unitSeedHex", "driveDb", "outTrimDb", "srOver", "pitchSt", "hot45", "convTol", "jitter",
        "glitch", "bleed", "bypAaf", "bypPost", "cutoff", "res", "chanMode", "s440", "twoPole", "noise", "detLock",
        "msbTrim", "mf6Ratio", "opSlew", "mix", "autoComp", "envFilterSt", "envRelMs", "decayGrit", "modRate",
        "modDepth", "modWave", "seqSwing", "noteRpt", "phClean", "phSinc", "phFold", "phQuant", "phGlitch", "phMorph",
        "phBits",
    };
}

// The block layout is the magic, a 4-byte length, the text, then one zero byte.
TEST (SavedState, BlockIsMagicLengthTextAndZero)
{
    Tz48AudioProcessor p;
    const auto block = saveState (p);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);

    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // Reads the length little-endian, low byte first.
    const uint32_t length = (uint32_t) bytes[4] | ((uint32_t) bytes[5] << 8) | ((uint32_t) bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    // The 9 bytes outside the text are the 4 of magic, the 4 of length and the trailing zero.
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    // The text itself may hold no zero byte, so the only zero is the terminator after it.
    EXPECT_EQ (std::memchr (bytes + 8, 0, length), nullptr);
    const std::string text (reinterpret_cast<const char*> (bytes) + 8, length);
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE (text.find ("<Quillmarsh_TZ48_State version=\"5\""), std::string::npos);
    // The document is written on a single line, with no newline anywhere.
    EXPECT_EQ (text.find ('\n'), std::string::npos);
}

TEST (SavedState, DocumentLayout)
{
    Tz48AudioProcessor p;
    // Uses non-default program and audition values, so the test can show these attributes are
    // really written.
    p.currentProgram.store (17);
    p.auditionSource.store (4);
    const auto xml = stateXml (p);
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getTagName(), "Quillmarsh_TZ48_State");
    EXPECT_EQ (attributeNames (*xml), (std::vector<std::string> { "version", "program", "auditionSrc" }));
    EXPECT_EQ (xml->getStringAttribute ("version"), "5");
    EXPECT_EQ (xml->getStringAttribute ("program"), "17");
    EXPECT_EQ (xml->getStringAttribute ("auditionSrc"), "4");
    EXPECT_EQ (childTags (*xml),
               (std::vector<std::string> { "QUILLMARSH_TZ48", "Tdm8PadTuning", "Tdm8PadChop", "Tdm8SeqGrid", "QuadSlots" }));

    const auto* tree = xml->getChildElement (0);
    // The parameter tree holds 41 entries, each a `PARAM` element with exactly `id` and `value`.
    EXPECT_EQ (tree->getNumChildElements(), 41);
    for (auto* param : tree->getChildIterator())
    {
        EXPECT_EQ (param->getTagName(), "PARAM");
        EXPECT_EQ (attributeNames (*param), (std::vector<std::string> { "id", "value" }));
        // `value` holds the plain parameter value rather than the normalised 0 to 1 one. It is
        // compared at float precision.
        EXPECT_EQ ((float) param->getDoubleAttribute ("value"), plainValue (p, param->getStringAttribute ("id").toRawUTF8()));
    }

    // Builds the expected attribute order. Tuning has one entry per pad, chop has four per pad in
    // the order Rev, Start, End, GainDb, and the grid has `pattern` first, then one row per pad.
    std::vector<std::string> tuning, chop, grid { "pattern" };
    for (int i = 0; i < 8; ++i)
    {
        const auto n = std::to_string (i);
        tuning.push_back ("pad" + n + "St");
        for (const char* suffix : { "Rev", "Start", "End", "GainDb" })
            chop.push_back ("p" + n + suffix);
        grid.push_back ("row" + n);
    }
    EXPECT_EQ (attributeNames (*xml->getChildElement (1)), tuning);
    EXPECT_EQ (attributeNames (*xml->getChildElement (2)), chop);
    EXPECT_EQ (attributeNames (*xml->getChildElement (3)), grid);
    EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("pad3St"), "0");
    EXPECT_EQ (xml->getChildElement (2)->getStringAttribute ("p0Rev"), "0");
    EXPECT_EQ (xml->getChildElement (2)->getStringAttribute ("p0End"), "1");
    EXPECT_EQ (xml->getChildElement (3)->getStringAttribute ("pattern"), "0");
    // A grid row is written as 16 comma-separated step values with no spaces.
    EXPECT_EQ (xml->getChildElement (3)->getStringAttribute ("row0"), "118,0,0,0,0,0,0,96,0,0,112,0,0,0,0,74");

    const auto* quad = xml->getChildElement (4);
    ASSERT_EQ (quad->getNumChildElements(), 4);
    for (int i = 0; i < 4; ++i)
    {
        const auto* slot = quad->getChildElement (i);
        EXPECT_EQ (slot->getTagName(), "Slot");
        EXPECT_EQ (attributeNames (*slot), slotAttributeOrder);
        EXPECT_EQ (slot->getStringAttribute ("index"), juce::String (i));
        // Every fresh slot carries the same default unit seed.
        EXPECT_EQ (slot->getStringAttribute ("unitSeedHex"), "7d4e0059");
    }
    // The four starting slots are not identical. One differing attribute is checked in each of
    // slots B, C and D.
    EXPECT_EQ (quad->getChildElement (2)->getStringAttribute ("engine"), "12");
    EXPECT_EQ (quad->getChildElement (3)->getStringAttribute ("chanMode"), "2");
    EXPECT_EQ (quad->getChildElement (1)->getStringAttribute ("cutoff"), "1850");
}

TEST (SavedState, SeedsAreLowerCaseHexWithoutLeadingZeros)
{
    // Seeds are written as lower-case hex with no leading zeros. Zero is written as "0", and the
    // full 64-bit width survives a round trip.
    const std::pair<uint64_t, const char*> cases[] = {
        { 0, "0" }, { 0xABCull, "abc" }, { 0x7D4E0059ull, "7d4e0059" }, { 0xFEDCBA9876543210ull, "fedcba9876543210" },
    };
    for (const auto& [seed, text] : cases)
    {
        SlotSettings s;
        s.params.unitSeed = seed;
        juce::XmlElement e ("Slot");
        slotSettingsToXml (s, e);
        EXPECT_EQ (e.getStringAttribute ("unitSeedHex"), text);
        EXPECT_EQ (slotSettingsFromXml ({}, e).params.unitSeed, seed);
    }

    juce::XmlElement e ("Slot");
    // Reading skips characters that are not hex digits. "0x7D4E-0059 zz" therefore keeps
    // 0,7,D,4,E,0,0,5,9, and the leading 0 adds nothing.
    e.setAttribute ("unitSeedHex", "0x7D4E-0059 zz");
    EXPECT_EQ (slotSettingsFromXml ({}, e).params.unitSeed, 0x7D4E0059ull);
}

TEST (SavedState, RoundTripRestoresEverythingExactly)
{
    // Each salt gives a different scrambled state, so the round trip is tried on several unrelated
    // value sets.
    for (uint64_t salt : { 1ull, 22ull, 303ull, 4004ull })
    {
        Tz48AudioProcessor source;
        scrambleState (source, salt);
        const auto block = saveState (source);
        const auto expected = takeSnapshot (source);

        Tz48AudioProcessor target;
        // The target is scrambled with a different salt, so every value it ends up with must come
        // from the block.
        scrambleState (target, salt + 500);
        target.setStateInformation (block.getData(), (int) block.getSize());
        expectIdenticalSnapshots (takeSnapshot (target), expected, "salt " + std::to_string (salt));
        // The loading mark must be cleared once `setStateInformation` returns.
        EXPECT_FALSE (target.isLoadingState());

        // Loading again on top of itself changes nothing.
        target.setStateInformation (block.getData(), (int) block.getSize());
        expectIdenticalSnapshots (takeSnapshot (target), expected, "reloaded, salt " + std::to_string (salt));
    }
}

TEST (SavedState, FreshStateRestoresOverAChangedProcessor)
{
    // Saving an untouched processor and loading it elsewhere must undo every change the scramble
    // made, including the slot seeds.
    Tz48AudioProcessor fresh;
    const auto block = saveState (fresh);
    const auto expected = takeSnapshot (fresh);

    Tz48AudioProcessor p;
    scrambleState (p, 77);
    p.setStateInformation (block.getData(), (int) block.getSize());
    expectIdenticalSnapshots (takeSnapshot (p), expected, "fresh");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (storedSlot (p, i).params.unitSeed, quillmarsh::tz48::defaultUnitSeed);
}

TEST (SavedState, BlocksThatAreNotStateDocumentsChangeNothing)
{
    Tz48AudioProcessor p;
    scrambleState (p, 5);
    const auto good = stateText (p); // saving stores the live values into the active slot
    const auto before = takeSnapshot (p);

    // Each corrupted copy is built from a valid document, so only the one damaged part decides
    // whether the block is refused.
    auto wrongMagic = blockFromText (good);
    static_cast<char*> (wrongMagic.getData())[0] = 'W';
    // Half of a document cannot be well-formed XML, even though the framing around it is
    // consistent.
    auto truncatedText = blockFromText (good.substr (0, good.size() / 2));
    auto zeroLength = blockFromText (good);
    // Zeroes the four length bytes, so the block declares an empty text while still carrying a
    // full one.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);

    // Every entry must be refused as a whole. This includes empty or magic-only blocks, a wrong
    // root tag, lower-case tags, non-XML text, DOCTYPE declarations, entity references, and an
    // unclosed root.
    std::vector<juce::MemoryBlock> blocks {
        juce::MemoryBlock(), juce::MemoryBlock ("VC2!", 4), wrongMagic, truncatedText, zeroLength,
        blockFromText ("<Other_State version=\"5\" program=\"3\"/>"),
        blockFromText ("<quillmarsh_tz48_state program=\"3\"/>"),
        blockFromText ("not xml at all"),
        blockFromText ("<?xml version=\"1.0\"?><!DOCTYPE Quillmarsh_TZ48_State SYSTEM \"/etc/passwd\"><Quillmarsh_TZ48_State program=\"3\"/>"),
        blockFromText ("<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><Quillmarsh_TZ48_State program=\"&b;\"/>"),
        blockFromText ("<Quillmarsh_TZ48_State program=\"&unknown;\"/>"),
        blockFromText ("<Quillmarsh_TZ48_State program=\"3\"><QuadSlots>" + std::string (20 * 3, ' ') + "</QuadSlots>"),
    };
    // Twenty nested levels below the root are also expected to be refused, leaving the processor
    // unchanged.
    std::string deep = "<Quillmarsh_TZ48_State program=\"3\">";
    for (int i = 0; i < 20; ++i)
        deep += "<a>";
    for (int i = 0; i < 20; ++i)
        deep += "</a>";
    blocks.push_back (blockFromText (deep + "</Quillmarsh_TZ48_State>"));

    // A declared length past the end of the block, and a block whose text runs into invalid UTF-8.
    auto overlong = blockFromText (good);
    // Byte 7 is the top byte of the length, so 0x7f declares a text far longer than the block. The
    // block is also shortened.
    static_cast<uint8_t*> (overlong.getData())[7] = 0x7f;
    overlong.setSize (overlong.getSize() - good.size() / 2);
    blocks.push_back (overlong);
    auto badUtf8 = blockFromText (good);
    // 0xC0 can never appear in valid UTF-8. Byte 40 lies inside the text, which starts at offset
    // 8.
    static_cast<uint8_t*> (badUtf8.getData())[40] = 0xC0;
    blocks.push_back (badUtf8);

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        p.setStateInformation (blocks[i].getData(), (int) blocks[i].getSize());
        expectIdenticalSnapshots (takeSnapshot (p), before, "block " + std::to_string (i));
    }
    // A null pointer paired with a non-zero size must also be ignored.
    p.setStateInformation (nullptr, 100);
    expectIdenticalSnapshots (takeSnapshot (p), before, "null block");
}

TEST (SavedState, EmptyDocumentResetsThePadsAndKeepsParametersAndSlots)
{
    Tz48AudioProcessor p;
    scrambleState (p, 9);
    const auto before = takeSnapshot (p);
    // A root with no attributes or children still counts as a valid document. Parameters and slots
    // stay as they were, while program, audition source, pattern and every pad setting return to
    // their defaults.
    loadText (p, "<Quillmarsh_TZ48_State/>");
    const auto after = takeSnapshot (p);

    EXPECT_EQ (after.parameters, before.parameters);
    for (size_t i = 0; i < 4; ++i)
        expectIdenticalRecords (after.slots[i], before.slots[i], "slot " + std::to_string (i));
    EXPECT_EQ (after.program, 0);
    EXPECT_EQ (after.auditionSource, 0);
    EXPECT_EQ (after.pattern, 0);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (after.tune[i], 0.0f);
        EXPECT_EQ (after.tuneRatio[i], 1.0f);
        EXPECT_FALSE (after.reverse[i]);
        EXPECT_EQ (after.chopStart[i], 0.0f);
        EXPECT_EQ (after.chopEnd[i], 1.0f);
        EXPECT_EQ (after.gainDb[i], 0.0f);
        EXPECT_EQ (after.gainLinear[i], 1.0f);
        for (size_t s = 0; s < 16; ++s)
            EXPECT_EQ (after.grid[i][s], quillmarsh::tz48::patternPresets[0][i][s]);
    }
}

TEST (SavedState, SlotElementsAndPadElementsFollowTheirReadingRules)
{
    Tz48AudioProcessor p;
    // Each attribute in this document probes one reading rule: chop limits, boolean spellings,
    // partial grid rows, and slot index and value clamping.
    loadText (p, "<Quillmarsh_TZ48_State program=\"2\" auditionSrc=\"5\">"
                 "<Tdm8PadChop p0Start=\"0.99\" p0End=\"0.5\" p0GainDb=\"12\" p1Rev=\"yes\" p2Rev=\" true\" p3Rev=\"0\"/>"
                 "<Tdm8SeqGrid pattern=\"2\" row3=\"127,200,-5\" row4=\"\" row5=\"1,,3\"/>"
                 "<QuadSlots><Slot index=\"7\" seqSwing=\"90\" engine=\"3abc\"/><Slot index=\"1\"/></QuadSlots>"
                 "</Quillmarsh_TZ48_State>");

    const auto s = takeSnapshot (p);
    const auto arena = makeDefaultArena();
    EXPECT_EQ (s.program, 2);
    EXPECT_EQ (s.auditionSource, 5);

    // Start 0.99 is capped at 0.96 and end 0.5 is raised to 0.98, keeping the end above the start.
    // A gain of 12 dB is capped at 6.
    EXPECT_FLOAT_EQ (s.chopStart[0], 0.96f);
    EXPECT_FLOAT_EQ (s.chopEnd[0], 0.98f);
    EXPECT_EQ (s.gainDb[0], 6.0f);
    // "yes" and " true" (with a leading space) both read as true, while "0" reads as false.
    EXPECT_TRUE (s.reverse[1]);
    EXPECT_TRUE (s.reverse[2]);
    EXPECT_FALSE (s.reverse[3]);

    const auto& preset = quillmarsh::tz48::patternPresets[2];
    EXPECT_EQ (s.pattern, 2);
    // Row 3 "127,200,-5" gives 127, 127 and 0: each step is clamped to 0..127. Steps not listed
    // keep the selected preset's values.
    EXPECT_EQ (s.grid[3][0], 127);
    EXPECT_EQ (s.grid[3][1], 127);
    EXPECT_EQ (s.grid[3][2], 0);
    for (size_t step = 3; step < 16; ++step)
        EXPECT_EQ (s.grid[3][step], preset[3][step]) << step;
    // An empty row attribute leaves the whole preset row in place. An empty field inside a row, as
    // in "1,,3", reads as 0.
    EXPECT_EQ (s.grid[4], preset[4]);
    EXPECT_EQ (s.grid[5][0], 1);
    EXPECT_EQ (s.grid[5][1], 0);
    EXPECT_EQ (s.grid[5][2], 3);

    // Index 7 lands in slot D: the starting D with the attributes it gives.
    auto d = arena[3];
    d.params.seqSwing = 75.0;
    d.engine = 3;
    expectIdenticalRecords (s.slots[3], d, "slot D");
    expectIdenticalRecords (s.slots[1], arena[1], "slot B");
}

TEST (SavedState, SlotReadingClampsAndKeepsMarkers)
{
    // Slot D's starting record is the fallback, giving each absent or unreadable attribute a known
    // value.
    const auto fallback = makeDefaultArena()[3];
    struct Case
    {
        const char* attribute;
        const char* text;
        double EngineParams::*field;
        double expected;
    };
    // NaN and infinities fall back to the fallback record, while finite values are clamped. Cutoff
    // keeps -1 for both -1 and 0, and raises 20 to 25. srOver keeps 0 and clamps -300 to 0. A NaN
    // swing falls back and is then clamped to 50.
    const Case cases[] = {
        { "driveDb", "nan", &EngineParams::driveDb, fallback.params.driveDb },
        { "driveDb", "-inf", &EngineParams::driveDb, fallback.params.driveDb },
        { "driveDb", "1e308", &EngineParams::driveDb, 24.0 },
        { "driveDb", "-1e308", &EngineParams::driveDb, -18.0 },
        { "cutoff", "-1", &EngineParams::cutoff, -1.0 },
        { "cutoff", "0", &EngineParams::cutoff, -1.0 },
        { "cutoff", "20", &EngineParams::cutoff, 25.0 },
        { "cutoff", "1e9", &EngineParams::cutoff, 20000.0 },
        { "cutoff", "inf", &EngineParams::cutoff, fallback.params.cutoff },
        { "srOver", "0", &EngineParams::srOver, 0.0 },
        { "srOver", "-300", &EngineParams::srOver, 0.0 },
        { "srOver", "1e12", &EngineParams::srOver, 55000.0 },
        { "seqSwing", "90", &EngineParams::seqSwing, 75.0 },
        { "seqSwing", "NaN", &EngineParams::seqSwing, 50.0 },
        { "phClean", "40", &EngineParams::phClean, 3.0 },
        { "phBits", "1", &EngineParams::phBits, 4.0 },
        { "mf6Ratio", "abc", &EngineParams::mf6Ratio, fallback.params.mf6Ratio }, // not a number: as if absent
        { "res", "0.123456789012345678", &EngineParams::res, 0.123456789012345678 },
    };
    for (const auto& c : cases)
    {
        juce::XmlElement e ("Slot");
        e.setAttribute (c.attribute, c.text);
        EXPECT_EQ (slotSettingsFromXml (fallback, e).params.*(c.field), c.expected) << c.attribute << "=" << c.text;
    }

    struct IntegerCase
    {
        const char* attribute;
        const char* text;
        int expected;
    };
    // Integers outside any range clamp to the ends, and a leading space or trailing junk is
    // tolerated (" 7x" reads as 7). An empty string counts as absent.
    const IntegerCase integers[] = {
        { "engine", "99999999999999999999", 14 }, { "engine", "-99999999999999999999", 0 }, { "engine", " 7x", 7 },
        { "hw", "12", 10 },  { "chanMode", "9", 3 }, { "modWave", "-2", 0 }, { "noteRpt", "6", 5 }, { "noteRpt", "", fallback.params.noteRpt },
    };
    for (const auto& c : integers)
    {
        juce::XmlElement e ("Slot");
        e.setAttribute (c.attribute, c.text);
        const auto s = slotSettingsFromXml (fallback, e);
        // Picks the field that matches the attribute under test. `noteRpt` is the final branch.
        const int actual = juce::String (c.attribute) == "engine" ? s.engine
                           : juce::String (c.attribute) == "hw"   ? s.params.hw
                           : juce::String (c.attribute) == "chanMode" ? s.params.chanMode
                           : juce::String (c.attribute) == "modWave"  ? s.params.modWave
                                                                       : s.params.noteRpt;
        EXPECT_EQ (actual, c.expected) << c.attribute << "=" << c.text;
    }

    // An absent swing is clamped too.
    auto wide = fallback;
    wide.params.seqSwing = 20.0;
    EXPECT_EQ (slotSettingsFromXml (wide, juce::XmlElement ("Slot")).params.seqSwing, 50.0);
    EXPECT_EQ (slotSettingsFromXml (fallback, juce::XmlElement ("Slot")).params.seqSwing, 50.0);
}

TEST (SavedState, SlotClampsFollowTheParameterRanges)
{
    const auto layoutOwner = std::make_unique<Tz48AudioProcessor>();
    // Every slot attribute tied to a parameter must share that parameter's clamp bounds, compared
    // at float precision. Attributes without a parameter are skipped.
    for (const auto& a : tz48state::slotAttributes)
    {
        if (a.parameterId == nullptr)
            continue;
        auto* param = layoutOwner->parameters.getParameter (a.parameterId);
        ASSERT_NE (param, nullptr) << a.name;
        const auto& range = param->getNormalisableRange();
        EXPECT_EQ ((float) a.lo, range.start) << a.name;
        EXPECT_EQ ((float) a.hi, range.end) << a.name;
    }
}

TEST (SavedState, HostileValuesAreBoundedAndUnknownPartsAreDropped)
{
    Tz48AudioProcessor p;
    scrambleState (p, 31);
    // Each value here is out of range, non-finite or undefined by the format. Loading must still
    // succeed, with every value bounded and every unknown part ignored.
    loadText (p, "<Quillmarsh_TZ48_State version=\"-1\" program=\"999999999999\" auditionSrc=\"-7\" extra=\"1\">"
                 "<QUILLMARSH_TZ48 foreign=\"x\">"
                 "<PARAM id=\"tz48_drive_db\" value=\"nan\"/>"
                 "<PARAM id=\"tz48_cutoff_hz\" value=\"1e300\"/>"
                 "<PARAM id=\"tz48_pitch_st\" value=\"-inf\"/>"
                 "<PARAM id=\"tz48_active_slot\" value=\"2\"/>"
                 "<PARAM id=\"tz48_made_up\" value=\"3\"/>"
                 "<STRANGER id=\"tz48_mix\" value=\"0.1\"><PARAM id=\"tz48_mix\" value=\"0.2\"/></STRANGER>"
                 "</QUILLMARSH_TZ48>"
                 "<Tdm8PadTuning pad0St=\"nan\" pad1St=\"1e39\" pad2St=\"-inf\"/>"
                 "<Tdm8PadChop p0Start=\"inf\" p0End=\"nan\" p1Start=\"1e39\" p1End=\"-1e39\" p2GainDb=\"-inf\" p3GainDb=\"1e39\"/>"
                 "<Tdm8SeqGrid pattern=\"-99999999999\" row0=\"99999999999999,-1\"/>"
                 "<QuadSlots><Slot index=\"2\" cutoff=\"nan\" driveDb=\"1e400\" unitSeedHex=\"ffffffffffffffffff\">"
                 "<Nested/></Slot></QuadSlots>"
                 "<Unknown a=\"b\"><PARAM id=\"tz48_mix\" value=\"0\"/></Unknown>"
                 "</Quillmarsh_TZ48_State>");

    const auto s = takeSnapshot (p);
    for (float v : s.parameters)
        EXPECT_TRUE (std::isfinite (v));
    auto defaultOf = [&p] (const char* id) {
        auto* param = p.parameters.getParameter (id);
        return param->convertFrom0to1 (param->getDefaultValue());
    };
    // A NaN or -inf parameter value reads as the parameter's default. 1e300 clamps to the cutoff
    // maximum.
    EXPECT_EQ (plainValue (p, "tz48_drive_db"), defaultOf ("tz48_drive_db"));
    EXPECT_EQ (plainValue (p, "tz48_cutoff_hz"), 20000.0f);
    EXPECT_EQ (plainValue (p, "tz48_pitch_st"), defaultOf ("tz48_pitch_st"));
    // The active slot comes from its parameter in the tree, and the stored last-active slot
    // follows it.
    EXPECT_EQ (p.getActiveSlot(), 2);
    EXPECT_EQ (s.lastActiveSlot, 2);
    // Program 999999999999 clamps to 39. Audition source -7 clamps to 0.
    EXPECT_EQ (s.program, 39);
    EXPECT_EQ (s.auditionSource, 0); // clamped to the sources there are

    // For the pads, NaN and infinities read as the default, and the finite 1e39 clamps to each
    // limit. Pad 1 tune gives 12, its start 0.96 and end 0.98, and pad 3's gain 6.
    EXPECT_EQ (s.tune[0], 0.0f);
    EXPECT_EQ (s.tune[1], 12.0f);
    EXPECT_EQ (s.tune[2], 0.0f);
    EXPECT_EQ (s.chopStart[0], 0.0f);
    EXPECT_EQ (s.chopEnd[0], 1.0f);
    EXPECT_FLOAT_EQ (s.chopStart[1], 0.96f);
    EXPECT_FLOAT_EQ (s.chopEnd[1], 0.98f);
    EXPECT_EQ (s.gainDb[2], 0.0f);
    EXPECT_EQ (s.gainDb[3], 6.0f);
    // The pattern clamps to 0. The grid steps 99999999999999 and -1 clamp to 127 and 0.
    EXPECT_EQ (s.pattern, 0);
    EXPECT_EQ (s.grid[0][0], 127);
    EXPECT_EQ (s.grid[0][1], 0);

    const auto c = s.slots[2];
    EXPECT_EQ (c.params.cutoff, makeDefaultArena()[2].params.cutoff);
    EXPECT_EQ (c.params.driveDb, makeDefaultArena()[2].params.driveDb); // 1e400 reads as infinity
    // Eighteen f digits still yield an all-ones 64-bit seed rather than failing.
    EXPECT_EQ (c.params.unitSeed, 0xffffffffffffffffull);

    // Nothing that the format does not define comes back out.
    const auto text = juce::String (stateText (p));
    for (const char* foreign : { "extra", "foreign", "made_up", "STRANGER", "Nested", "Unknown", "version=\"-1\"" })
        EXPECT_FALSE (text.contains (foreign)) << foreign;
}

TEST (SavedState, TreeIsAuthoritativeForTheActiveSlot)
{
    Tz48AudioProcessor source;
    // Automates the cutoff while slot C is active, so the saved tree and slot C's record both hold
    // 1234 before the record is edited.
    source.setActiveSlot (2);
    automate (source, "tz48_cutoff_hz", 1234.0f);
    const auto text = stateText (source);

    // The same document with slot C's record replaced by different settings.
    auto xml = quillmarsh::tz48::files::parseUntrustedXml (text.data(), text.size());
    ASSERT_NE (xml, nullptr);
    auto* slotC = xml->getChildByName ("QuadSlots")->getChildElement (2);
    slotC->setAttribute ("cutoff", "5555");
    slotC->setAttribute ("driveDb", "-7");

    Tz48AudioProcessor p;
    // `processBlocks` needs the processor prepared first.
    p.prepareToPlay (48000.0, 256);
    loadText (p, xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString());
    EXPECT_EQ (p.getActiveSlot(), 2);
    // After loading, the live parameter comes from the tree (1234), while slot C's stored record
    // still holds the edited 5555.
    EXPECT_NEAR (plainValue (p, "tz48_cutoff_hz"), 1234.0f, 0.01f);
    EXPECT_EQ (storedSlot (p, 2).params.cutoff, 5555.0);

    // The first audio block copies the live parameters into the active slot's record, so the
    // tree's values win there as well.
    EXPECT_TRUE (processBlocks (p, 1, 256));
    EXPECT_NEAR (storedSlot (p, 2).params.cutoff, 1234.0, 0.01);
    EXPECT_NEAR (storedSlot (p, 2).params.driveDb, plainValue (p, "tz48_drive_db"), 1e-6);
}

// An editor action that writes parameters while a load is under way must not end the load's mark:
// the audio thread would otherwise store a half-restored parameter set into a slot.
TEST (SavedState, LoadingMarkOutlivesNestedWriters)
{
    Tz48AudioProcessor source;
    scrambleState (source, 41);
    const auto block = saveState (source);

    Tz48AudioProcessor p;
    p.prepareToPlay (48000.0, 128);

    // Runs one editor-style action from inside the load. The parameter callback fires while
    // `setStateInformation` is still applying values.
    struct Interleaver : juce::AudioProcessorListener
    {
        explicit Interleaver (Tz48AudioProcessor& proc) : p (proc) {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            // `armed` ignores callbacks from before the listener is attached for the load. `fired`
            // limits the action to one run.
            if (! armed || fired)
                return;
            fired = true;
            p.setCurrentProgram (11);         // the editor picks a program...
            p.applySlotToParameters (makeDefaultArena()[1]); // ...and writes a slot
            // The nested parameter writes must not clear the loading mark.
            stillLoading = p.isLoadingState();
            before = storedSlot (p, p.lastActiveSlot.load());
            // The active slot's record is captured on either side of an audio block. It must not
            // change while loading is marked.
            processBlocks (p, 1, 128);        // an audio block in the middle of the load
            after = storedSlot (p, p.lastActiveSlot.load());
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        Tz48AudioProcessor& p;
        bool armed = false, fired = false, stillLoading = false;
        SlotSettings before, after;
    } interleaver (p);

    p.addListener (&interleaver);
    interleaver.armed = true;
    p.setStateInformation (block.getData(), (int) block.getSize());
    p.removeListener (&interleaver);

    ASSERT_TRUE (interleaver.fired);
    EXPECT_TRUE (interleaver.stillLoading);
    expectIdenticalRecords (interleaver.after, interleaver.before, "slot during the load");
    EXPECT_FALSE (p.isLoadingState());
}

TEST (SavedState, SavingStoresTheLiveValuesIntoTheActiveSlotOnly)
{
    Tz48AudioProcessor p;
    automate (p, "tz48_drive_db", 11.0f);
    const auto b = storedSlot (p, 1);
    // Saving copies the live parameters into the active slot, which is slot 0 on a new processor.
    // Slot B keeps its record.
    saveState (p);
    EXPECT_NEAR (storedSlot (p, 0).params.driveDb, 11.0, 1e-6);
    expectIdenticalRecords (storedSlot (p, 1), b, "slot B");
}
