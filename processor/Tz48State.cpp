// The saved state: the document the host stores, the preset files that hold the same document, and
// the conversion of a slot record to and from its XML attributes.

#include "processor/Tz48State.h"

#include "processor/Tz48AudioProcessor.h"
#include "processor/Tz48FactoryPrograms.h"
#include "files/Tz48FileKind.h"
#include "files/Tz48SafeFileWrite.h"
#include "files/Tz48SafeXml.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <vector>

#include <unistd.h>

using quillmarsh::tz48::EngineParams;

namespace tz48state
{

namespace
{
    using K = AttributeKind;
    using P = EngineParams;

    constexpr SlotAttribute integer (const char* name, K kind) { return { name, kind, nullptr, nullptr, 0.0, 0.0, nullptr }; }
    constexpr SlotAttribute flag (const char* name, uint8_t P::*f) { return { name, K::flag, nullptr, f, 0.0, 0.0, nullptr }; }
    constexpr SlotAttribute real (const char* name, double P::*f, double lo, double hi, const char* id)
    {
        return { name, K::real, f, nullptr, lo, hi, id };
    }
}

// Reals clamp to the range of the parameter that carries them, so a stored slot can never hold a
// setting the panel could not; phClean has no parameter and takes the widest range of the other
// component weights.
const std::array<SlotAttribute, numSlotAttributes> slotAttributes { {
    integer ("engine", K::engine),
    integer ("hw", K::hardware),
    integer ("unitSeedHex", K::seedHex),
    real ("driveDb", &P::driveDb, -18.0, 24.0, "tz48_drive_db"),
    real ("outTrimDb", &P::outTrimDb, -24.0, 12.0, "tz48_out_trim_db"),
    real ("srOver", &P::srOver, 0.0, 55000.0, "tz48_sr_override"),
    real ("pitchSt", &P::pitchSt, -24.0, 12.0, "tz48_pitch_st"),
    flag ("hot45", &P::hot45),
    real ("convTol", &P::convTol, 0.0, 2.5, "tz48_conv_tol"),
    real ("jitter", &P::jitter, 0.0, 3.0, "tz48_jitter"),
    real ("glitch", &P::glitch, 0.0, 3.0, "tz48_glitch_mix"),
    real ("bleed", &P::bleed, 0.0, 3.0, "tz48_tdm_bleed"),
    flag ("bypAaf", &P::bypAaf),
    flag ("bypPost", &P::bypPost),
    { "cutoff", K::cutoff, &P::cutoff, nullptr, 25.0, 20000.0, "tz48_cutoff_hz" },
    real ("res", &P::res, 0.0, 1.0, "tz48_resonance"),
    integer ("chanMode", K::chanMode),
    flag ("s440", &P::s440),
    flag ("twoPole", &P::twoPole),
    real ("noise", &P::noise, 0.0, 2.0, "tz48_noise"),
    flag ("detLock", &P::detLock),
    real ("msbTrim", &P::msbTrim, -8.0, 8.0, "tz48_msb_trim_lsb"),
    real ("mf6Ratio", &P::mf6Ratio, 12.0, 100.0, "tz48_mf6_ratio"),
    real ("opSlew", &P::opSlew, 0.0, 25.0, "tz48_op_slew"),
    real ("mix", &P::mix, 0.0, 1.0, "tz48_mix"),
    flag ("autoComp", &P::autoComp),
    real ("envFilterSt", &P::envFilterSt, -48.0, 48.0, "tz48_env_filter_st"),
    real ("envRelMs", &P::envRelMs, 20.0, 800.0, "tz48_env_release_ms"),
    real ("decayGrit", &P::decayGrit, -1.0, 1.0, "tz48_decay_grit"),
    real ("modRate", &P::modRate, 0.05, 16.0, "tz48_mod_rate"),
    real ("modDepth", &P::modDepth, -1.0, 1.0, "tz48_mod_depth"),
    integer ("modWave", K::modWave),
    real ("seqSwing", &P::seqSwing, 50.0, 75.0, "tz48_seq_swing"),
    integer ("noteRpt", K::noteRpt),
    real ("phClean", &P::phClean, 0.0, 3.0, nullptr),
    real ("phSinc", &P::phSinc, 0.0, 2.0, "tz48_sinc_mix"),
    real ("phFold", &P::phFold, 0.0, 2.5, "tz48_fold_mix"),
    real ("phQuant", &P::phQuant, 0.0, 3.0, "tz48_quant_mix"),
    real ("phGlitch", &P::phGlitch, 0.0, 3.0, "tz48_glitch_mix"),
    real ("phMorph", &P::phMorph, 0.0, 1.0, "tz48_clock_morph"),
    real ("phBits", &P::phBits, 4.0, 16.0, "tz48_bit_depth"),
} };

juce::String realText (double value)
{
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

juce::String realText (float value)
{
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

juce::String hexText (uint64_t value)
{
    char buffer[32];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, 16);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

int readInteger (const juce::String& text) noexcept
{
    auto s = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *s == '-';
    if (negative)
        ++s;

    int64_t v = 0;
    for (;;)
    {
        const auto c = s.getAndAdvance();
        if (c < '0' || c > '9')
            break;
        v = std::min<int64_t> (v * 10 + (c - '0'), (int64_t) INT_MAX + 1);
    }
    v = negative ? -v : v;
    return (int) std::clamp<int64_t> (v, INT_MIN, INT_MAX);
}

uint64_t readHex (const juce::String& text) noexcept
{
    uint64_t v = 0;
    for (auto s = text.getCharPointer(); ! s.isEmpty();)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue (s.getAndAdvance());
        if (digit >= 0)
            v = (v << 4) | (uint64_t) digit;
    }
    return v;
}

bool startsWithNumber (const juce::String& text) noexcept
{
    auto s = text.getCharPointer().findEndOfWhitespace();
    if (*s == '-' || *s == '+')
        ++s;
    if (*s == '.')
        ++s;
    return *s >= '0' && *s <= '9';
}

std::optional<int> readIntegerIfNumber (const juce::String& text) noexcept
{
    auto s = text.getCharPointer().findEndOfWhitespace();
    if (*s == '-')
        ++s;
    if (*s < '0' || *s > '9')
        return std::nullopt;
    return readInteger (text);
}

std::optional<double> readRealIfNumber (const juce::String& text) noexcept
{
    if (! startsWithNumber (text))
        return std::nullopt;
    const double v = text.getDoubleValue();
    if (! std::isfinite (v))
        return std::nullopt;
    return v;
}

double readReal (const juce::XmlElement& element, juce::StringRef name, double fallback)
{
    if (! element.hasAttribute (name))
        return fallback;
    return readRealIfNumber (element.getStringAttribute (name)).value_or (fallback);
}

} // namespace tz48state

using namespace tz48state;

void slotSettingsToXml (const SlotSettings& slot, juce::XmlElement& element)
{
    const auto& p = slot.params;
    for (const auto& a : slotAttributes)
    {
        const juce::Identifier name (a.name);
        switch (a.kind)
        {
            case AttributeKind::engine:   element.setAttribute (name, (int) slot.engine); break;
            case AttributeKind::hardware: element.setAttribute (name, (int) p.hw); break;
            case AttributeKind::seedHex:  element.setAttribute (name, hexText (p.unitSeed)); break;
            case AttributeKind::real:
            case AttributeKind::cutoff:   element.setAttribute (name, realText (p.*(a.real))); break;
            case AttributeKind::flag:     element.setAttribute (name, p.*(a.flag) != 0 ? 1 : 0); break;
            case AttributeKind::chanMode: element.setAttribute (name, (int) p.chanMode); break;
            case AttributeKind::modWave:  element.setAttribute (name, (int) p.modWave); break;
            case AttributeKind::noteRpt:  element.setAttribute (name, (int) p.noteRpt); break;
        }
    }
}

SlotSettings slotSettingsFromXml (const SlotSettings& fallback, const juce::XmlElement& element)
{
    SlotSettings s = fallback;
    auto& p = s.params;

    for (const auto& a : slotAttributes)
    {
        const juce::StringRef name (a.name);
        if (! element.hasAttribute (name))
            continue;

        // A value that is not a number keeps the fallback, as an absent or non-finite one does.
        const auto text = element.getStringAttribute (name);
        const auto integer = readIntegerIfNumber (text);
        auto integerIn = [&integer] (auto current, int lo, int hi)
        { return integer ? static_cast<decltype (current)> (std::clamp (*integer, lo, hi)) : current; };
        const auto real = readRealIfNumber (text);

        switch (a.kind)
        {
            case AttributeKind::engine:   s.engine = integerIn (s.engine, 0, 14); break;
            case AttributeKind::hardware: p.hw = integerIn (p.hw, 0, 10); break;
            case AttributeKind::seedHex:  p.unitSeed = readHex (text); break;
            case AttributeKind::flag:     p.*(a.flag) = element.getBoolAttribute (name) ? 1 : 0; break;
            case AttributeKind::chanMode: p.chanMode = integerIn (p.chanMode, 0, 3); break;
            case AttributeKind::modWave:  p.modWave = integerIn (p.modWave, 0, 3); break;
            case AttributeKind::noteRpt:  p.noteRpt = integerIn (p.noteRpt, 0, 5); break;

            case AttributeKind::real:
                if (real)
                    p.*(a.real) = std::clamp (*real, a.lo, a.hi);
                break;

            case AttributeKind::cutoff:
                if (real)
                    p.*(a.real) = *real <= 15.0 ? -1.0 : std::clamp (*real, a.lo, a.hi);
                break;
        }
    }

    // The swing is clamped even when the fallback supplied it.
    p.seqSwing = std::isfinite (p.seqSwing) ? std::clamp (p.seqSwing, 50.0, 75.0) : 50.0;
    return s;
}

//==============================================================================
namespace
{
    const char* const stateTag = "Quillmarsh_TZ48_State";
    const char* const parameterTreeTag = "QUILLMARSH_TZ48";

    juce::String padAttribute (int pad, const char* suffix) { return "p" + juce::String (pad) + suffix; }

    /** The first child with exactly this tag (the framework's own lookup ignores case). */
    const juce::XmlElement* childTagged (const juce::XmlElement& parent, const char* tag)
    {
        for (auto* child : parent.getChildIterator())
            if (child->getTagName() == tag)
                return child;
        return nullptr;
    }

    bool isStateDocument (const juce::XmlElement& xml) { return xml.getTagName() == stateTag; }

    /** Reads a file's first `limit` bytes, or all of it when it is shorter; false when a read fails. */
    bool readUpTo (int fd, size_t limit, std::vector<char>& data)
    {
        data.clear();
        constexpr size_t chunk = 65536;
        while (data.size() < limit)
        {
            const size_t before = data.size();
            data.resize (std::min (limit, before + chunk));
            const ssize_t n = ::read (fd, data.data() + before, data.size() - before);
            if (n < 0 && errno == EINTR)
            {
                data.resize (before);
                continue;
            }
            if (n <= 0)
            {
                data.resize (before);
                return n == 0;
            }
            data.resize (before + (size_t) n);
        }
        return true;
    }

    /** Everything a state document sets, read from the document before anything is changed. */
    struct ParsedState
    {
        int program = 0;
        int auditionSource = 0;
        juce::ValueTree parameterTree;

        std::array<float, 8> tune {};
        std::array<bool, 8> reverse {};
        std::array<float, 8> chopStart {};
        std::array<float, 8> chopEnd {};
        std::array<float, 8> gainDb {};

        int pattern = 0;
        std::array<std::array<int, 16>, 8> steps {}; // -1 keeps the pattern preset's step

        std::array<std::optional<SlotSettings>, 4> slots;
    };
}

void Tz48AudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    copyXmlToBinary (*createStateXml(), destData);
}

std::unique_ptr<juce::XmlElement> Tz48AudioProcessor::createStateXml()
{
    // The live values are captured first; the slots move only under the lock, and the document is
    // built from the snapshot after it is released.
    const auto stamp = loadingStamp();
    const int active = getActiveSlot();
    const auto live = captureSlotFromParameters();
    std::array<SlotSettings, numSlots> snapshot;
    {
        const ScopedSpinLock lock (slotLock);
        storeLiveIntoActiveSlot (live, active, stamp);
        snapshot = slots;
    }
    // The document's active slot holds what its parameter tree holds, as a load will make it: even
    // while automation has named a slot the live values were not stored into.
    if (loadingStamp() == stamp)
        snapshot[(size_t) active] = live;

    auto root = std::make_unique<juce::XmlElement> (stateTag);
    root->setAttribute ("version", 5);
    root->setAttribute ("program", currentProgram.load());
    root->setAttribute ("auditionSrc", auditionSource.load());

    if (auto tree = parameters.copyState().createXml())
    {
        // The tree keeps its children in whatever order it was built or last restored in; write them
        // in host order so the same settings always give the same bytes.
        for (const auto* id : tz48params::ids)
            if (auto* param = tree->getChildByAttribute ("id", id))
            {
                tree->removeChildElement (param, false);
                tree->addChildElement (param);
            }
        root->addChildElement (tree.release());
    }

    auto* tuning = root->createNewChildElement ("Tdm8PadTuning");
    for (int i = 0; i < 8; ++i)
        tuning->setAttribute ("pad" + juce::String (i) + "St", realText (padDeck.padTuneSemitones[(size_t) i].load()));

    auto* chop = root->createNewChildElement ("Tdm8PadChop");
    for (int i = 0; i < 8; ++i)
    {
        const auto pad = (size_t) i;
        chop->setAttribute (padAttribute (i, "Rev"), padDeck.padReverse[pad].load() ? 1 : 0);
        chop->setAttribute (padAttribute (i, "Start"), realText (padDeck.padChopStart[pad].load()));
        chop->setAttribute (padAttribute (i, "End"), realText (padDeck.padChopEnd[pad].load()));
        chop->setAttribute (padAttribute (i, "GainDb"), realText (padDeck.padGainDb[pad].load()));
    }

    auto* grid = root->createNewChildElement ("Tdm8SeqGrid");
    grid->setAttribute ("pattern", padDeck.patternIndex.load());
    for (int r = 0; r < 8; ++r)
    {
        juce::String row;
        row.preallocateBytes (64);
        for (int step = 0; step < 16; ++step)
        {
            if (step > 0)
                row << ",";
            row << (int) padDeck.stepGrid[(size_t) r][(size_t) step].load();
        }
        grid->setAttribute ("row" + juce::String (r), row);
    }

    auto* quad = root->createNewChildElement ("QuadSlots");
    for (int i = 0; i < numSlots; ++i)
    {
        auto* slot = quad->createNewChildElement ("Slot");
        slot->setAttribute ("index", i);
        slotSettingsToXml (snapshot[(size_t) i], *slot);
    }
    return root;
}

void Tz48AudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = quillmarsh::tz48::files::parseStateBlock (data, sizeInBytes); xml != nullptr && isStateDocument (*xml))
    {
        // The host reads back the values it loads: announcements an earlier program load left are
        // dropped, and refreshes still pending only correct the values on their way to the host.
        programReportsToAnnounce.store (0, std::memory_order_relaxed);
        if (programReportsToRefresh.load (std::memory_order_acquire) != 0)
            programReportsSettledByLoad.store (true, std::memory_order_release);
        applyStateDocument (*xml);
    }
}

void Tz48AudioProcessor::applyStateDocument (const juce::XmlElement& root)
{
    // Every value is read and bounded before anything changes; only the ids and attributes of the
    // document format are taken, so nothing unknown is carried into later saves.
    ParsedState in;
    in.program = std::clamp (readIntegerIfNumber (root.getStringAttribute ("program")).value_or (0), 0,
                             quillmarsh::tz48::numFactoryPrograms - 1);
    in.auditionSource = std::clamp (readIntegerIfNumber (root.getStringAttribute ("auditionSrc")).value_or (0), 0,
                                    static_cast<int> (AuditionSource::padKit));

    if (auto* tree = childTagged (root, parameterTreeTag))
    {
        in.parameterTree = juce::ValueTree (parameters.state.getType());
        std::array<const juce::XmlElement*, tz48params::numParameters> byIndex {};
        for (auto* param : tree->getChildIterator())
        {
            if (param->getTagName() != "PARAM")
                continue;
            const auto id = param->getStringAttribute ("id");
            for (int i = 0; i < tz48params::numParameters; ++i)
                if (id == tz48params::ids[(size_t) i])
                    byIndex[(size_t) i] = param; // a later duplicate wins, as in the framework
        }

        for (int i = 0; i < tz48params::numParameters; ++i)
        {
            const auto* param = byIndex[(size_t) i];
            if (param == nullptr)
                continue; // an absent parameter keeps its value
            const auto* ranged = rangedParameters[(size_t) i];
            const auto& range = ranged->getNormalisableRange();
            const double value = readReal (*param, "value", (double) ranged->convertFrom0to1 (ranged->getDefaultValue()));
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", tz48params::ids[(size_t) i], nullptr);
            child.setProperty ("value", std::clamp (value, (double) range.start, (double) range.end), nullptr);
            in.parameterTree.appendChild (child, nullptr);
        }
    }

    std::fill (in.chopEnd.begin(), in.chopEnd.end(), 1.0f);
    if (auto* tuning = childTagged (root, "Tdm8PadTuning"))
        for (int i = 0; i < 8; ++i)
            in.tune[(size_t) i] = (float) std::clamp (readReal (*tuning, "pad" + juce::String (i) + "St", 0.0), -24.0, 12.0);

    if (auto* chop = childTagged (root, "Tdm8PadChop"))
    {
        for (int i = 0; i < 8; ++i)
        {
            const auto pad = (size_t) i;
            in.reverse[pad] = chop->getBoolAttribute (padAttribute (i, "Rev"), false);
            in.chopStart[pad] = (float) std::clamp (readReal (*chop, padAttribute (i, "Start"), 0.0), 0.0, 0.96);
            in.chopEnd[pad] = (float) std::clamp (readReal (*chop, padAttribute (i, "End"), 1.0), 0.0, 1.0);
            in.gainDb[pad] = (float) std::clamp (readReal (*chop, padAttribute (i, "GainDb"), 0.0), -24.0, 6.0);
        }
    }

    for (auto& row : in.steps)
        row.fill (-1);
    if (auto* grid = childTagged (root, "Tdm8SeqGrid"))
    {
        in.pattern = readIntegerIfNumber (grid->getStringAttribute ("pattern")).value_or (0);
        for (int r = 0; r < 8; ++r)
        {
            const auto name = "row" + juce::String (r);
            if (! grid->hasAttribute (name))
                continue;

            // The first sixteen comma-separated pieces; an empty text has none.
            const auto text = grid->getStringAttribute (name);
            int pieceStart = 0;
            for (int step = 0; step < 16 && text.isNotEmpty(); ++step)
            {
                const int comma = text.indexOfChar (pieceStart, ',');
                const auto piece = text.substring (pieceStart, comma < 0 ? text.length() : comma);
                // A piece that is not a number keeps the preset's step, as a missing one does.
                if (const auto value = readIntegerIfNumber (piece))
                    in.steps[(size_t) r][(size_t) step] = std::clamp (*value, 0, 127);
                if (comma < 0)
                    break;
                pieceStart = comma + 1;
            }
        }
    }

    if (auto* quad = childTagged (root, "QuadSlots"))
    {
        const auto arena = makeDefaultArena();
        for (auto* slot : quad->getChildIterator())
        {
            if (slot->getTagName() != "Slot")
                continue;
            const int b = std::clamp (readIntegerIfNumber (slot->getStringAttribute ("index")).value_or (0), 0, 3);
            in.slots[(size_t) b] = slotSettingsFromXml (arena[(size_t) b], *slot);
        }
    }

    //==============================================================================
    currentProgram.store (in.program);
    auditionSource.store (in.auditionSource);

    // The mark is a depth, so an editor action that writes parameters during the load cannot clear
    // it; it stays up until the parameters, the slots and lastActiveSlot agree again.
    const LoadingScope loading (loadingDepth);

    if (in.parameterTree.isValid())
        parameters.replaceState (in.parameterTree);

    for (int i = 0; i < 8; ++i)
    {
        const auto pad = (size_t) i;
        padDeck.setPadTune (i, in.tune[pad]);
        padDeck.setPadReverse (i, in.reverse[pad]);
        padDeck.setPadChop (i, in.chopStart[pad], in.chopEnd[pad]);
        padDeck.setPadGain (i, in.gainDb[pad]);
    }

    padDeck.loadPatternPreset (in.pattern);
    for (size_t r = 0; r < 8; ++r)
        for (size_t step = 0; step < 16; ++step)
            if (in.steps[r][step] >= 0)
                padDeck.stepGrid[r][step].store ((uint8_t) in.steps[r][step], std::memory_order_relaxed);

    if (std::any_of (in.slots.begin(), in.slots.end(), [] (const auto& s) { return s.has_value(); }))
    {
        const ScopedSpinLock lock (slotLock);
        for (size_t b = 0; b < in.slots.size(); ++b)
        {
            if (! in.slots[b])
                continue;
            slots[b] = *in.slots[b];
            slotSeeds[b].store (in.slots[b]->params.unitSeed);
        }
    }

    lastActiveSlot.store (getActiveSlot());

    // The restored parameters are authoritative for the active slot: written back through the
    // slot conversion, they reach the slot record with the next audio block.
    applySlotToParameters (captureSlotFromParameters());
}

//==============================================================================
bool Tz48AudioProcessor::savePresetFile (const juce::File& file, juce::String& status)
{
    juce::MemoryBlock block;
    getStateInformation (block);
    const auto xml = quillmarsh::tz48::files::parseStateBlock (block.getData(), (int) block.getSize());
    if (xml == nullptr)
    {
        status = "Failed to serialize preset XML.";
        return false;
    }

    const auto text = xml->toString(); // XML declaration, line wrap 60, CR LF
    const char* utf8 = text.toRawUTF8();
    const size_t numBytes = text.getNumBytesAsUTF8();

    // The previous file stays in place until the new one is complete on disk.
    quillmarsh::tz48::files::WriteFailure failure;
    if (! quillmarsh::tz48::files::writeFileCreatingFolders (file, utf8, numBytes, failure))
    {
        status = quillmarsh::tz48::files::withReason ("Could not write preset file.", failure.reason());
        return false;
    }

    status = "Saved Preset: " + file.getFileName();
    return true;
}

bool Tz48AudioProcessor::loadPresetFile (const juce::File& file, juce::String& status)
{
    // Only a regular file is opened: a pipe would hold the message thread in the open for ever.
    quillmarsh::tz48::files::FileKindCheck check;
    const int fd = file == juce::File() ? -1 : quillmarsh::tz48::files::openRegularFileForReading (file, check);
    switch (check.kind)
    {
        case quillmarsh::tz48::files::FileKind::missing:
        case quillmarsh::tz48::files::FileKind::folder:
            status = "Preset file not found.";
            return false;
        case quillmarsh::tz48::files::FileKind::inClosedFolder:
        case quillmarsh::tz48::files::FileKind::notRegular:
        case quillmarsh::tz48::files::FileKind::linkLoop:
        case quillmarsh::tz48::files::FileKind::unreadable:
            status = quillmarsh::tz48::files::withReason ("Could not read preset file.", quillmarsh::tz48::files::notOpenedReason (file, check));
            return false;
        case quillmarsh::tz48::files::FileKind::regular:
            break;
    }

    // At most one byte more than the largest accepted document is read, so an oversized file is
    // recognised without reading it whole.
    std::unique_ptr<juce::XmlElement> xml;
    juce::String reason;
    {
        std::vector<char> data;
        const bool read = fd >= 0 && readUpTo (fd, quillmarsh::tz48::files::maxDocumentBytes + 1, data);
        if (fd >= 0)
            ::close (fd);

        if (! read)
            reason = "the file cannot be read";
        else if (data.size() > quillmarsh::tz48::files::maxDocumentBytes)
            reason = "the file is larger than the limit of " + juce::String ((int) (quillmarsh::tz48::files::maxDocumentBytes >> 20)) + " MB";
        else
            xml = quillmarsh::tz48::files::parseUntrustedXml (data.data(), data.size());
    }

    if (xml == nullptr || ! isStateDocument (*xml))
    {
        status = quillmarsh::tz48::files::withReason ("Invalid .tz48preset XML file.", reason);
        return false;
    }

    applyStateDocument (*xml);
    status = "Loaded Preset: " + file.getFileName();
    return true;
}
