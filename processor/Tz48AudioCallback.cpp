// The audio callback: MIDI pad triggers, bus layout, host tempo, audition, the live resampler's
// capture, the one-attempt slot exchange and the three render paths.

#include "processor/Tz48AudioProcessor.h"
#include "processor/Tz48ChannelClaims.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

using namespace tz48params;
using quillmarsh::tz48::ListenMode;
using quillmarsh::tz48::Tz48ChannelClaims;
using quillmarsh::tz48::numListenModes;
using quillmarsh::tz48::Tz48Tdm8PadDeck;

namespace
{
    constexpr auto relaxed = std::memory_order_relaxed;

    // The deck's pads answer on three octaves of notes: 36-43, 48-55 and 60-67 each play pads 1 to 8.
    constexpr int noPad = -1;

    int padForNote (int note) noexcept
    {
        for (const int base : { 36, 48, 60 })
            if (note >= base && note <= base + 7)
                return note - base;
        return noPad;
    }

    // All-sound-off and all-notes-off release every hold; the voices ring on.
    constexpr int controllerAllSoundOff = 120;
    constexpr int controllerAllNotesOff = 123;

    // The pad-only path needs no input: a block whose input stays at or below this peak is silent.
    constexpr float silentInputPeak = 1.0e-6f;

    // The deck alone plays the block only while the Arena would pass the active slot through
    // unchanged: no listen mode but the active slot, no morph to speak of.
    constexpr double padOnlyMorphLimit = 1.0e-4;

    // The deck's modulation runs on a 16-sample grid counted from each render call.
    constexpr int modulationGrid = 16;
} // namespace

void Tz48AudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Flush-to-zero and denormals-are-zero for the whole block; the previous mode returns on exit.
    const juce::ScopedNoDenormals noDenormals;

    // 0. Value reports a program load left with the wrapper go out with the values of now, so a
    //    restore or an edit the host made since is not undone by them; the host's thread then
    //    announces them once more for hosts that ignore reports from the audio side, unless the
    //    host has loaded a state since (it reads back what it loaded).
    if (const auto refresh = programReportsToRefresh.exchange (0, std::memory_order_acq_rel); refresh != 0)
    {
        for (int i = 0; i < numParameters; ++i)
            if ((refresh >> i) & 1u)
                rangedParameters[(size_t) i]->setValueNotifyingHost (rangedParameters[(size_t) i]->getValue());
        if (! programReportsSettledByLoad.exchange (false, std::memory_order_acq_rel))
            programReportsToAnnounce.fetch_or (refresh, std::memory_order_acq_rel);
    }

    // 1. Every MIDI event takes effect before any audio of the block, wherever it sits in it.
    applyMidiToPads (midi);
    midi.clear();

    // 2. Nothing to render into.
    const int numSamples = buffer.getNumSamples();
    const int numBufferChannels = buffer.getNumChannels();
    const int numOutputBuses = getBusCount (false);
    if (numSamples <= 0 || numBufferChannels < 1 || numOutputBuses == 0 || getChannelCountOfBus (false, 0) == 0)
        return;

    // 3. Main channels. Output channels without an input behind them carry garbage until cleared.
    const int mainIn = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    const int mainOut = getChannelCountOfBus (false, 0);
    for (int ch = mainIn; ch < mainOut && ch < numBufferChannels; ++ch)
        buffer.clear (ch, 0, numSamples);

    float* const left = buffer.getWritePointer (0);
    float* const right = mainOut >= 2 && numBufferChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    // 4. Direct outputs: the left channel of bus p + 1 carries pad p, the right a copy of it.
    std::array<float*, numDirectOuts> directLeft {};
    std::array<float*, numDirectOuts> directRight {};
    bool anyDirectOut = false;
    for (int bus = 1; bus <= numDirectOuts && bus < numOutputBuses; ++bus)
    {
        const auto* b = getBus (false, bus);
        const int channels = getChannelCountOfBus (false, bus);
        if (b == nullptr || ! b->isEnabled() || channels < 1)
            continue;

        const int first = getChannelIndexInProcessBlockBuffer (false, bus, 0);
        if (first < 0 || first >= numBufferChannels)
            continue;
        const auto pad = static_cast<size_t> (bus - 1);
        directLeft[pad] = buffer.getWritePointer (first);
        if (channels > 1 && first + 1 < numBufferChannels)
            directRight[pad] = buffer.getWritePointer (first + 1);
        anyDirectOut = true;
    }
    if (anyDirectOut)
        separateSharedDirectOutputs (left, right, numSamples, directLeft, directRight);

    // 5. Tempo.
    const double tempo = hostTempoOrDefault();
    hostBpm.store (tempo, relaxed);

    // 6. A mono input feeds both channels.
    if (mainIn == 1 && right != nullptr)
        std::copy (left, left + numSamples, right);

    // 7. Audition: a generated program or the loop replaces the input; the pad kit source runs the
    //    deck's sequencer over it instead.
    const bool auditionOn = auditionEnabled.load (relaxed);
    const int source = auditionSource.load (relaxed);
    const bool sequencerRunning = auditionOn && source == static_cast<int> (AuditionSource::padKit);
    const bool auditionReplacesInput = auditionOn && source != static_cast<int> (AuditionSource::externalInput);
    if (auditionReplacesInput && ! sequencerRunning)
    {
        const double rate = currentSampleRate.load (relaxed);
        for (int k = 0; k < numSamples; ++k)
        {
            const auto [l, r] = nextAuditionSample (source, rate);
            left[k] = l;
            if (right != nullptr)
                right[k] = r;
        }
    }

    // 8. The live resampler hears the block as it now stands.
    padDeck.captureLiveInput (left, right, numSamples);

    // 9. and 10. The live values always drive the active side. One attempt on the slot lock
    //    exchanges the records; when it is busy the reference side keeps the copy of the last success.
    const int active = indexFrom (plain (activeSlot), numSlots - 1);
    const int ref = indexFrom (plain (refSlot), numSlots - 1);
    const auto stamp = loadingStamp();
    const auto live = captureSlotFromParameters();

    std::array<SlotSettings, numSlots> working;
    if (slotLock.tryLock())
    {
        storeLiveIntoActiveSlot (live, active, stamp);
        working = slots;
        cachedRefSlot = slots[(size_t) ref];
        slotLock.unlock();
    }
    else
    {
        working.fill (live);
        working[(size_t) ref] = cachedRefSlot;
    }
    working[(size_t) active] = live;

    // 11. Arena controls.
    const int mode = indexFrom (plain (listenMode), numListenModes - 1);
    const bool autoGainOn = plain (autoGain) > 0.5f;
    const double morph = plain (slotMorph);

    // 12. The deck follows the active slot's unit and settings.
    padDeck.setUnitSeed (live.params.unitSeed);
    padDeck.setConverterParams (live.params);

    // 13. Is the deck playing, about to play, or held for note repeat?
    bool padsActive = sequencerRunning;
    const bool repeatOn = padDeck.params.noteRpt > 0;
    for (size_t pad = 0; pad < (size_t) Tz48Tdm8PadDeck::numPads && ! padsActive; ++pad)
    {
        const bool held = padDeck.midiHeld[pad].load (relaxed) > 0.0f || padDeck.uiHeld[pad].load (relaxed) > 0.0f;
        padsActive = padDeck.voices[pad].active || padDeck.pendingVelocity[pad].load (relaxed) > 0.0f
                     || (repeatOn && held);
    }

    // 14. Is there an input to convert alongside the pads?
    bool inputPresent = false;
    if (! sequencerRunning)
    {
        if (auditionReplacesInput)
        {
            inputPresent = true;
        }
        else if (padsActive)
        {
            float peak = 0.0f;
            for (int k = 0; k < numSamples; ++k)
                peak = std::max (peak, std::abs (left[k]));
            if (right != nullptr)
                for (int k = 0; k < numSamples; ++k)
                    peak = std::max (peak, std::abs (right[k]));
            inputPresent = peak > silentInputPeak;
        }
    }

    const bool padOnly = padsActive && ! inputPresent && mode == static_cast<int> (ListenMode::activeSlot)
                         && morph < padOnlyMorphLimit && live.params.hw <= 1;

    // 15. and 16. The core takes the block's settings; a latency that moves is reported to the host
    //     from its own thread (reportToHost).
    converter.configure (working.data(), active, ref, static_cast<ListenMode> (mode), autoGainOn, morph,
                         abxXIsRef.load (relaxed), tempo, editorWatch.anyShown());

    wantedLatency.store (juce::jlimit (0, 60, converter.getRackL().getLatencySamples()), relaxed);

    // 17. Render.
    float* const* const directOuts = anyDirectOut ? directLeft.data() : nullptr;
    if (padOnly)
    {
        renderPadOnly (left, right, numSamples, sequencerRunning, tempo, directOuts);
    }
    else
    {
        if (padsActive)
            padDeck.render (left, right, numSamples, sequencerRunning, tempo, sequencerRunning, false, nullptr,
                            nullptr, nullptr, directOuts);
        else
            for (float* out : directLeft)
                if (out != nullptr)
                    std::fill (out, out + numSamples, 0.0f);

        converter.process (left, right, numSamples);
    }

    // 18. Each direct output's right channel repeats its left.
    for (size_t pad = 0; pad < directLeft.size(); ++pad)
    {
        if (directRight[pad] == nullptr)
            continue;
        if (directLeft[pad] != nullptr)
            std::copy (directLeft[pad], directLeft[pad] + numSamples, directRight[pad]);
        else
            std::fill (directRight[pad], directRight[pad] + numSamples, 0.0f);
    }
}

void Tz48AudioProcessor::separateSharedDirectOutputs (const float* left, const float* right, int numSamples,
                                                      std::array<float*, numDirectOuts>& directLeft,
                                                      std::array<float*, numDirectOuts>& directRight) noexcept
{
    // A host hands over buffers of its own choosing for the outputs it does not use, and may give
    // one buffer to several of them, or the main pair's buffers. The deck writes each pad's direct
    // output sample by sample while it mixes, so two channels on one buffer would overwrite each
    // other. Channels are taken in order, the main pair first, then each pad's left and right: a
    // channel on memory an earlier one writes is left out, so the main pair keeps its mix and a
    // buffer shared only by direct outputs carries the first pad on it. A pad whose left is left out
    // renders into its own scratch lane when it still has a right channel of its own to copy to,
    // and into nothing otherwise.
    std::array<const float*, 2 + 2 * numDirectOuts> claimed {};
    Tz48ChannelClaims claims (claimed.data(), claimed.size(), (size_t) numSamples);
    claims.claim (left);
    claims.claim (right);

    const size_t lane = directScratch.size() / (size_t) numDirectOuts;
    for (size_t pad = 0; pad < (size_t) numDirectOuts; ++pad)
    {
        float* const ownLeft = directLeft[pad];
        const bool leftKept = claims.claim (ownLeft);

        // A right channel on the left's own memory already carries the pad.
        if (Tz48ChannelClaims::overlap (directRight[pad], ownLeft, (size_t) numSamples)
            || ! claims.claim (directRight[pad]))
            directRight[pad] = nullptr;

        if (ownLeft != nullptr && ! leftKept)
            directLeft[pad] = directRight[pad] != nullptr && (size_t) numSamples <= lane
                                  ? directScratch.data() + pad * lane
                                  : nullptr;
    }
}

void Tz48AudioProcessor::applyMidiToPads (const juce::MidiBuffer& midi) noexcept
{
    // The raw bytes are read in place: building message objects could allocate for long events.
    for (const auto event : midi)
    {
        if (event.numBytes < 2 || event.data == nullptr)
            continue;

        const int kind = event.data[0] & 0xF0;
        const int first = event.data[1] & 0x7F;

        if (kind == 0xB0)
        {
            if (first == controllerAllSoundOff || first == controllerAllNotesOff)
                padDeck.allNotesOff();
            continue;
        }

        if ((kind != 0x90 && kind != 0x80) || event.numBytes < 3)
            continue;

        const int pad = padForNote (first);
        if (pad == noPad)
            continue;

        const int velocity = event.data[2] & 0x7F;
        if (kind == 0x90 && velocity > 0)
            padDeck.noteOn (pad, static_cast<float> (velocity) / 127.0f);
        else
            padDeck.noteOff (pad);
    }
}

double Tz48AudioProcessor::hostTempoOrDefault() const noexcept
{
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                if (*bpm >= 35.0 && *bpm <= 260.0)
                    return *bpm;
    return defaultBpm;
}

void Tz48AudioProcessor::renderPadOnly (float* left, float* right, int numSamples, bool sequencerRunning,
                                        double tempo, float* const* directOuts) noexcept
{
    // The deck's mono dry sum goes to the scope as the reference. The scratch buffer is sized by
    // prepareToPlay; a longer block is rendered in pieces of that size (a whole number of the deck's
    // 16-sample modulation steps, so the pieces sound as one block would) instead of growing it here.
    std::array<float, 256> fallbackScratch;
    float* scratch = padScratch.data();
    int piece = static_cast<int> (padScratch.size()) & ~(modulationGrid - 1);
    if (piece < modulationGrid) // not prepared yet
    {
        scratch = fallbackScratch.data();
        piece = static_cast<int> (fallbackScratch.size());
    }

    std::array<float*, numDirectOuts> pieceOuts {};
    for (int start = 0; start < numSamples; start += piece)
    {
        const int n = std::min (piece, numSamples - start);
        if (directOuts != nullptr)
            for (size_t pad = 0; pad < pieceOuts.size(); ++pad)
                pieceOuts[pad] = directOuts[pad] != nullptr ? directOuts[pad] + start : nullptr;

        float* const pieceLeft = left + start;
        float* const pieceRight = right != nullptr ? right + start : nullptr;
        float envelope = 0.0f, modulation = 0.0f;
        padDeck.render (pieceLeft, pieceRight, n, sequencerRunning, tempo, true, true, scratch, &envelope, &modulation,
                        directOuts != nullptr ? pieceOuts.data() : nullptr);
        converter.feedTelemetry (scratch, pieceLeft, pieceRight, n, envelope, modulation);
    }
}
