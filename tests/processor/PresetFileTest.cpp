/*
 * Tests saving and loading .tz48preset files through savePresetFile and loadPresetFile, and the
 * status text each call returns. A saved state must load back into another processor unchanged,
 * whatever the file's extension. Files that are missing, malformed, oversized, or that use
 * document types, entities or deep nesting must be refused within two seconds, leaving the
 * processor's snapshot exactly as it was. Damaged or non-numeric values must still load, each
 * clamped to its range or given the value a non-finite entry would get. A failed write must say
 * why and leave any previous file in place, with no temporary file behind.
 */
#include "StateTestHelpers.h"

#include <chrono>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace tz48test;

namespace
{
    const juce::String invalidText = "Invalid .tz48preset XML file.";
    const juce::String notFoundText = "Preset file not found.";

    /** Loads a file that must be refused, and checks the state did not move. */
    void expectRefused (Tz48AudioProcessor& p, const juce::File& file, const juce::String& expectedStatus, const std::string& where)
    {
        // The snapshot is taken before loading, so any partial change made by the refused load
        // shows up in the final comparison.
        const auto before = takeSnapshot (p);
        juce::String status;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE (p.loadPresetFile (file, status)) << where;
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ (status, expectedStatus) << where;
        // The two-second bound catches a load that reads or expands far more than it needs to,
        // such as the 100 MB sparse file below.
        EXPECT_LT (seconds, 2.0) << where;
        expectIdenticalSnapshots (takeSnapshot (p), before, where);
    }

    // Builds the long inputs below. reserve sizes the result once, at s.size() * n bytes, before
    // the n appends.
    std::string repeat (const std::string& s, int n)
    {
        std::string out;
        out.reserve (s.size() * (size_t) n);
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    }
}

TEST (PresetFile, SaveAndLoadRoundTrip)
{
    TempFolder temp;
    // Neither nested folder exists yet, so saving must create both.
    const auto file = temp.file ("nested/deeper/MyPatch.tz48preset");

    Tz48AudioProcessor source;
    // Source and target are scrambled with different seeds, so the target's snapshot can only
    // match through the loaded file.
    scrambleState (source, 12);
    juce::String status;
    ASSERT_TRUE (source.savePresetFile (file, status));
    EXPECT_EQ (status, "Saved Preset: MyPatch.tz48preset");
    const auto expected = takeSnapshot (source);

    // The framework's default text: declaration, CR LF line ends, wrapped attributes.
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Quillmarsh_TZ48_State"));
    EXPECT_TRUE (text.contains ("\r\n"));
    // Once every CR LF pair is removed no lone CR may remain, so each line break is a full CR LF.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\r'));

    Tz48AudioProcessor target;
    scrambleState (target, 99);
    ASSERT_TRUE (target.loadPresetFile (file, status));
    EXPECT_EQ (status, "Loaded Preset: MyPatch.tz48preset");
    expectIdenticalSnapshots (takeSnapshot (target), expected, "preset");

    // The extension plays no part.
    const auto xmlFile = temp.file ("copy.xml");
    ASSERT_TRUE (file.copyFileTo (xmlFile));
    Tz48AudioProcessor third;
    ASSERT_TRUE (third.loadPresetFile (xmlFile, status));
    EXPECT_EQ (status, "Loaded Preset: copy.xml");
    expectIdenticalSnapshots (takeSnapshot (third), expected, "xml extension");
}

TEST (PresetFile, MissingFilesAreNotFound)
{
    TempFolder temp;
    Tz48AudioProcessor p;
    // An empty File, an absent file and a directory all get the same not-found status.
    expectRefused (p, juce::File(), notFoundText, "empty path");
    expectRefused (p, temp.file ("absent.tz48preset"), notFoundText, "absent");
    expectRefused (p, temp.folder, notFoundText, "directory");
}

TEST (PresetFile, HostileFilesAreRefusedAndChangeNothing)
{
    TempFolder temp;
    Tz48AudioProcessor p;
    scrambleState (p, 3);

    // A file beside the preset that an external reference would pull in.
    const auto secret = temp.file ("secret.txt");
    // This file would only affect the state if an external reference were resolved: it would set
    // slot A's drive to -18 and the snapshot check would fail.
    secret.replaceWithText ("<QuadSlots><Slot index=\"0\" driveDb=\"-18\"/></QuadSlots>");

    const std::string root = "<Quillmarsh_TZ48_State program=\"3\">";
    const std::string end = "</Quillmarsh_TZ48_State>";
    // Every case must be refused with the invalid-file status, or with the size message once it
    // passes maxDocumentBytes. Entity expansion would grow to 100 × 8 × 8 = 6400 characters in one
    // attribute. The "just past the limit" case reaches maxNestingDepth + 1 levels, counting the
    // root.
    const std::pair<const char*, std::string> cases[] = {
        { "wrong root", "<Another_State program=\"3\"/>" },
        { "root in other case", "<quillmarsh_tz48_state program=\"3\"/>" },
        { "empty", "" },
        { "text only", "just some words" },
        { "truncated", root + "<QuadSlots><Slot index=\"0\" driveDb=\"1\"" },
        { "unclosed", root + "<QuadSlots>" },
        { "external document type", "<?xml version=\"1.0\"?>\n<!DOCTYPE Quillmarsh_TZ48_State SYSTEM \"secret.txt\">\n" + root + end },
        { "external entity",
          "<!DOCTYPE Quillmarsh_TZ48_State [<!ENTITY s SYSTEM \"secret.txt\">]>" + root + "&s;" + end },
        { "entity expansion",
          "<!DOCTYPE r [<!ENTITY a \"" + repeat ("x", 100) + "\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
          "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>" + root + "<Tdm8PadTuning pad0St=\"&c;\"/>" + end },
        { "lower-case declaration", "<!doctype x>" + root + end },
        { "undeclared entity", root + "<Tdm8PadTuning pad0St=\"&zz;\"/>" + end },
        { "entity that reads as markup", root + "&<QuadSlots><Slot index=\"0\" driveDb=\"-18\"/></QuadSlots>;" + end },
        { "deep nesting", root + repeat ("<a>", 200000) + repeat ("</a>", 200000) + end },
        { "nesting just past the limit", root + repeat ("<a>", quillmarsh::tz48::files::maxNestingDepth) + repeat ("</a>", quillmarsh::tz48::files::maxNestingDepth) + end },
        { "utf-16", std::string ("\xFF\xFE<\0Q\0", 6) },
        { "invalid utf-8", root + "<Tdm8PadTuning pad0St=\"\xC3\x28\"/>" + end },
        { "embedded zero", root + std::string ("\0", 1) + end },
        { "quote outside a value", root + "<Slot \"index=\"1\"/>" + end },
        { "unquoted value", root + "<Tdm8PadTuning pad0St=3/>" + end },
        { "processing instruction before text", root + "<?pi?>> text" + end },
    };

    for (const auto& [name, content] : cases)
    {
        // The same path is deleted and rewritten for each case. appendData writes the bytes
        // exactly as given, embedded zeros included.
        const auto file = temp.file ("case.tz48preset");
        file.deleteFile();
        ASSERT_TRUE (file.create().wasOk());
        ASSERT_TRUE (file.appendData (content.data(), content.size()));
        const bool oversized = content.size() > quillmarsh::tz48::files::maxDocumentBytes;
        expectRefused (p, file, oversized ? invalidText + " The file is larger than the limit of 1 MB." : invalidText, name);
    }
}

TEST (PresetFile, OversizedFileIsRefusedWithoutReadingIt)
{
    TempFolder temp;
    const auto file = temp.file ("huge.tz48preset");

    // 100 MB, nearly all of it a hole in the file system.
    {
        const std::string head = "<?xml version=\"1.0\"?><Quillmarsh_TZ48_State program=\"3\">";
        // The file is written with POSIX calls: only the head holds data, and ftruncate then sets
        // the size to 100 MB. The loader must refuse on size, and expectRefused checks that it
        // does so within two seconds.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::write (fd, head.data(), head.size()), (ssize_t) head.size());
        ASSERT_EQ (::ftruncate (fd, 100 * 1024 * 1024), 0);
        ::close (fd);
    }

    Tz48AudioProcessor p;
    scrambleState (p, 8);
    expectRefused (p, file, invalidText + " The file is larger than the limit of 1 MB.", "100 MB");

    // Just over the limit with valid markup throughout is refused as well.
    Tz48AudioProcessor fresh;
    // A fresh processor's state text is a valid document. Spaces are inserted before the closing
    // root tag, so it stays well-formed and comes to exactly maxDocumentBytes + 1 bytes. The
    // refusal therefore rests on size alone.
    auto text = stateText (fresh);
    text.insert (text.size() - std::string ("</Quillmarsh_TZ48_State>").size(),
                 std::string (quillmarsh::tz48::files::maxDocumentBytes + 1 - text.size(), ' '));
    ASSERT_EQ (text.size(), quillmarsh::tz48::files::maxDocumentBytes + 1);
    const auto big = temp.file ("big.tz48preset");
    big.appendData (text.data(), text.size());
    expectRefused (p, big, invalidText + " The file is larger than the limit of 1 MB.", "limit + 1");
}

TEST (PresetFile, DamagedValuesLoadClampedAndFinite)
{
    TempFolder temp;
    const auto file = temp.file ("damaged.tz48preset");
    // The document opens with a byte-order mark, a declaration and a comment, all with CR LF ends,
    // and must still load. Its values are out of range, non-finite, missing or empty.
    const std::string damaged ("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                          "<!-- written by hand -->\r\n"
                          "<Quillmarsh_TZ48_State program=\"-4\" auditionSrc=\"2\">\r\n"
                          "<QUILLMARSH_TZ48><PARAM id=\"tz48_mix\" value=\"inf\"/><PARAM id=\"tz48_noise\" value=\"1e30\"/>"
                          "<PARAM id=\"tz48_jitter\"/></QUILLMARSH_TZ48>\r\n"
                          "<Tdm8PadTuning pad0St=\"-1e30\" pad1St=\"&#x31;&#50;\"/>"
                          "<QuadSlots><Slot index=\"1\" mix=\"NaN\" opSlew=\"1e30\" envRelMs=\"-inf\" engine=\"\"/></QuadSlots>"
                          "</Quillmarsh_TZ48_State>\r\n");
    ASSERT_TRUE (file.replaceWithData (damaged.data(), damaged.size()));

    Tz48AudioProcessor p;
    juce::String status;
    ASSERT_TRUE (p.loadPresetFile (file, status));
    EXPECT_EQ (status, "Loaded Preset: damaged.tz48preset");

    const auto s = takeSnapshot (p);
    for (float v : s.parameters)
        EXPECT_TRUE (std::isfinite (v));
    // program -4 reads as 0, while auditionSrc 2 is in range and kept.
    EXPECT_EQ (s.program, 0);
    EXPECT_EQ (s.auditionSource, 2);
    EXPECT_EQ (plainValue (p, "tz48_mix"), 1.0f);   // not finite: the parameter's default
    EXPECT_EQ (plainValue (p, "tz48_noise"), 2.0f); // clamped to its range
    // A PARAM with no value attribute loads as 1.0.
    EXPECT_EQ (plainValue (p, "tz48_jitter"), 1.0f);
    // -1e30 clamps to the tuning floor of -24, and the two numeric character references together
    // read as 12.
    EXPECT_EQ (s.tune[0], -24.0f);
    EXPECT_EQ (s.tune[1], 12.0f);

    const auto b = makeDefaultArena()[1];
    EXPECT_EQ (s.slots[1].params.mix, b.params.mix);
    // opSlew 1e30 clamps to 25, while NaN mix and -inf envRelMs fall back to the values of index 1
    // of the default arena.
    EXPECT_EQ (s.slots[1].params.opSlew, 25.0);
    EXPECT_EQ (s.slots[1].params.envRelMs, b.params.envRelMs);
    EXPECT_EQ ((int) s.slots[1].engine, (int) b.engine); // an empty text is not a number: the slot's default
}

//==============================================================================
namespace
{
    /** A hand edit of a preset: attributes of the root and the elements inside it. */
    struct HandEdit
    {
        // Used as the test's name by the instantiation's name generator, so it has to be a unique
        // identifier.
        const char* name;
        // Spliced into the root start tag after a single space; it may be empty.
        const char* rootAttributes;
        // Placed between the root's start and end tags.
        const char* inner;
        // Runs after a successful load, with the processor and a snapshot taken from it.
        std::function<void (Tz48AudioProcessor&, const StateSnapshot&)> check;
    };

    /** The value a parameter takes from a preset that holds only that parameter, with this text. */
    float valueLoadedFrom (const char* id, const char* text)
    {
        // Seed 5 matches the seed the parameterised test uses, so both processors start from the
        // same state. Passing "nan" gives the value a non-finite entry produces, and the
        // non-number cases below must equal it.
        Tz48AudioProcessor p;
        scrambleState (p, 5);
        loadText (p, std::string ("<Quillmarsh_TZ48_State><QUILLMARSH_TZ48><PARAM id=\"") + id + "\" value=\"" + text
                         + "\"/></QUILLMARSH_TZ48></Quillmarsh_TZ48_State>");
        return plainValue (p, id);
    }

    class ValuesThatAreNotNumbers : public ::testing::TestWithParam<HandEdit> {};
}

TEST_P (ValuesThatAreNotNumbers, ReadAsTheDefaultLikeNonFiniteValues)
{
    const auto& c = GetParam();
    TempFolder temp;
    const auto file = temp.file ("edited.tz48preset");
    // The root attributes and inner markup are spliced into a minimal document, which is written
    // as text before loading.
    ASSERT_TRUE (file.replaceWithText (juce::String ("<?xml version=\"1.0\"?>\n<Quillmarsh_TZ48_State ") + c.rootAttributes + ">"
                                       + c.inner + "</Quillmarsh_TZ48_State>\n"));

    Tz48AudioProcessor p;
    scrambleState (p, 5);
    juce::String status;
    // The status is streamed on failure so a refused hand edit shows the reason.
    ASSERT_TRUE (p.loadPresetFile (file, status)) << status;
    EXPECT_EQ (status, "Loaded Preset: edited.tz48preset");
    c.check (p, takeSnapshot (p));
}

INSTANTIATE_TEST_SUITE_P (
    PresetFile, ValuesThatAreNotNumbers,
    ::testing::Values (
        HandEdit { "ParameterText", "", "<QUILLMARSH_TZ48><PARAM id=\"tz48_cutoff_hz\" value=\"abc\"/></QUILLMARSH_TZ48>",
                   [] (Tz48AudioProcessor& p, const StateSnapshot&)
                   { EXPECT_EQ (plainValue (p, "tz48_cutoff_hz"), valueLoadedFrom ("tz48_cutoff_hz", "nan")); } },
        HandEdit { "ParameterTextIsNotDry", "", "<QUILLMARSH_TZ48><PARAM id=\"tz48_mix\" value=\"abc\"/></QUILLMARSH_TZ48>",
                   [] (Tz48AudioProcessor& p, const StateSnapshot&)
                   { EXPECT_EQ (plainValue (p, "tz48_mix"), valueLoadedFrom ("tz48_mix", "nan")); } },
        HandEdit { "ParameterEmptyOrSignOnly", "",
                   "<QUILLMARSH_TZ48><PARAM id=\"tz48_mix\" value=\"\"/><PARAM id=\"tz48_noise\" value=\" -\"/></QUILLMARSH_TZ48>",
                   [] (Tz48AudioProcessor& p, const StateSnapshot&)
                   {
                       EXPECT_EQ (plainValue (p, "tz48_mix"), valueLoadedFrom ("tz48_mix", "nan"));
                       EXPECT_EQ (plainValue (p, "tz48_noise"), valueLoadedFrom ("tz48_noise", "nan"));
                   } },
        HandEdit { "ParameterLeadingNumberStillReads", "",
                   "<QUILLMARSH_TZ48><PARAM id=\"tz48_noise\" value=\" 1.5dB\"/><PARAM id=\"tz48_mix\" value=\".25\"/></QUILLMARSH_TZ48>",
                   [] (Tz48AudioProcessor& p, const StateSnapshot&)
                   {
                       // A leading number is read up to the first character that ends it, so "
                       // 1.5dB" gives 1.5 and ".25" gives 0.25.
                       EXPECT_EQ (plainValue (p, "tz48_noise"), 1.5f);
                       EXPECT_EQ (plainValue (p, "tz48_mix"), 0.25f);
                   } },
        HandEdit { "ProgramAndAuditionText", "program=\"abc\" auditionSrc=\"abc\"", "",
                   [] (Tz48AudioProcessor&, const StateSnapshot& s)
                   {
                       // Non-numeric program and audition text both read as 0.
                       EXPECT_EQ (s.program, 0);
                       EXPECT_EQ (s.auditionSource, 0);
                   } },
        HandEdit { "AuditionSourcePastTheLast", "auditionSrc=\"99\"", "",
                   [] (Tz48AudioProcessor&, const StateSnapshot& s) { EXPECT_EQ (s.auditionSource, 6); } },
        HandEdit { "AuditionSourceNegative", "auditionSrc=\"-7\"", "",
                   [] (Tz48AudioProcessor&, const StateSnapshot& s) { EXPECT_EQ (s.auditionSource, 0); } },
        HandEdit { "StepsKeepThePresetsSteps", "", "<Tdm8SeqGrid pattern=\"1\" row0=\"a,b,c,99\" row1=\"x\"/>",
                   [] (Tz48AudioProcessor&, const StateSnapshot& s)
                   {
                       // The reference processor loads pattern 1 directly, giving the steps that
                       // unreadable entries must keep. "99" is stored as written, and row1 "x"
                       // leaves that whole row as the pattern has it.
                       Tz48AudioProcessor reference;
                       reference.padDeck.loadPatternPreset (1);
                       const auto preset = takeSnapshot (reference);
                       for (size_t step = 0; step < 3; ++step)
                           EXPECT_EQ (s.grid[0][step], preset.grid[0][step]) << step;
                       EXPECT_EQ (s.grid[0][3], 99);
                       EXPECT_EQ (s.grid[1], preset.grid[1]);
                   } },
        HandEdit { "PatternText", "", "<Tdm8SeqGrid pattern=\"abc\"/>",
                   [] (Tz48AudioProcessor&, const StateSnapshot& s) { EXPECT_EQ (s.pattern, 0); } },
        HandEdit { "PadTuningChopAndGainText", "",
                   "<Tdm8PadTuning pad0St=\"abc\" pad1St=\"3\"/><Tdm8PadChop p0Start=\"abc\" p0End=\"x\" p0GainDb=\"loud\" p1GainDb=\"-6\"/>",
                   [] (Tz48AudioProcessor&, const StateSnapshot& s)
                   {
                       // Unreadable tune, start and gain read as 0 and an unreadable end reads as
                       // 1, while the readable pad1St and p1GainDb beside them still apply.
                       EXPECT_EQ (s.tune[0], 0.0f);
                       EXPECT_EQ (s.tune[1], 3.0f);
                       EXPECT_EQ (s.chopStart[0], 0.0f);
                       EXPECT_EQ (s.chopEnd[0], 1.0f);
                       EXPECT_EQ (s.gainDb[0], 0.0f);
                       EXPECT_EQ (s.gainDb[1], -6.0f);
                   } },
        HandEdit { "SlotText", "",
                   "<QuadSlots><Slot index=\"2\" engine=\"abc\" hw=\"x\" mix=\"abc\" cutoff=\"abc\" noteRpt=\"many\" driveDb=\"7\"/></QuadSlots>",
                   [] (Tz48AudioProcessor&, const StateSnapshot& s)
                   {
                       // Every unreadable field of slot 2 keeps the default arena's value, and
                       // only driveDb 7 is taken from the file.
                       const auto c = makeDefaultArena()[2];
                       EXPECT_EQ (s.slots[2].engine, c.engine);
                       EXPECT_EQ (s.slots[2].params.hw, c.params.hw);
                       EXPECT_EQ (s.slots[2].params.mix, c.params.mix);
                       EXPECT_EQ (s.slots[2].params.cutoff, c.params.cutoff);
                       EXPECT_EQ (s.slots[2].params.noteRpt, c.params.noteRpt);
                       EXPECT_EQ (s.slots[2].params.driveDb, 7.0);
                   } },
        HandEdit { "SlotIndexText", "", "<QuadSlots><Slot index=\"abc\" driveDb=\"7\"/></QuadSlots>",
                   [] (Tz48AudioProcessor&, const StateSnapshot& s) { EXPECT_EQ (s.slots[0].params.driveDb, 7.0); } }),
    [] (const ::testing::TestParamInfo<HandEdit>& info) { return std::string (info.param.name); });

TEST (PresetFile, FailedWriteIsReportedAndKeepsThePreviousFile)
{
    TempFolder temp;
    Tz48AudioProcessor p;
    juce::String status;

    // The parent "folder" is a file.
    const auto blocker = temp.file ("blocker");
    // A plain file is used as the parent folder, so creating the preset beneath it must fail.
    blocker.replaceWithText ("x");
    EXPECT_FALSE (p.savePresetFile (blocker.getChildFile ("p.tz48preset"), status));
    EXPECT_EQ (status, "Could not write preset file. blocker is not a folder.");

    // The target is a folder.
    const auto folderTarget = temp.file ("folder.tz48preset");
    // A directory at the target path must be left in place, not removed or replaced.
    folderTarget.createDirectory();
    status.clear();
    EXPECT_FALSE (p.savePresetFile (folderTarget, status));
    EXPECT_EQ (status, "Could not write preset file. folder.tz48preset is a folder.");
    EXPECT_TRUE (folderTarget.isDirectory());

    // The disk fills up in the middle of the write: the file-size limit stands in for it.
    const auto target = temp.file ("keep.tz48preset");
    target.replaceWithText ("previous contents");
    // SIGXFSZ is ignored so that writing past RLIMIT_FSIZE fails with an error instead of ending
    // the process. The soft limit is set to 4096 bytes, which this test expects the save to
    // exceed.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);
    status.clear();
    const bool saved = p.savePresetFile (target, status);
    ::setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_FALSE (saved);
    EXPECT_EQ (status, "Could not write preset file. The file is larger than the disk allows.");
    // The failed save must leave the earlier contents exactly as they were.
    EXPECT_EQ (target.loadFileAsString(), "previous contents");
    // folder.tz48preset is a directory, so findFiles counts only blocker and keep.tz48preset.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 2); // blocker and keep: no temporary file left

    // With room again the same call replaces the file.
    ASSERT_TRUE (p.savePresetFile (target, status));
    EXPECT_TRUE (target.loadFileAsString().contains ("Quillmarsh_TZ48_State"));
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 2);
}
