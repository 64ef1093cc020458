// Offline exports: the WAV bounce of the Arena, the pad deck's stem pack and groove MIDI file, and the
// file writing they share. They run on the message thread and finish before they return; each
// builds its own converter core, pad deck and audition generator, so the live path runs on untouched.

#include "processor/Tz48Exports.h"

#include "processor/Tz48AudioProcessor.h"
#include "files/Tz48CreatedFolders.h"
#include "files/Tz48ReplaceTogether.h"
#include "files/Tz48SafeFileWrite.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

using namespace tz48params;
using quillmarsh::tz48::ListenMode;
using quillmarsh::tz48::numListenModes;
using quillmarsh::tz48::Tz48ConverterCore;
using quillmarsh::tz48::Tz48Tdm8PadDeck;

namespace tz48exports
{
    std::unique_ptr<juce::AudioFormatWriter> createWavWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                              int numChannels, int bitsPerSample)
    {
        if (stream == nullptr || numChannels < 1)
            return {};

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));

        // The writer owns the stream only when the factory made one; otherwise ours still does and
        // deletes it on return.
        if (writer != nullptr)
            stream.release();
        return writer;
    }

    WavWriteResult WavFileWriter::writeWav (quillmarsh::tz48::files::FileReplacement& out, const juce::AudioBuffer<float>& buffer,
                                            int channel, int numChannels) const
    {
        const bool oneChannel = numChannels == 1;
        const bool shapeFits = length >= 0 && length <= buffer.getNumSamples()
                               && (oneChannel ? (channel >= 0 && channel < buffer.getNumChannels())
                                              : (numChannels > 1 && numChannels == buffer.getNumChannels()));
        if (! shapeFits)
            return WavWriteResult::writeFailed;

        if (! out.isOpen())
            return WavWriteResult::couldNotOpen;

        auto stream = out.createStream();
        auto* os = stream.get();
        auto writer = createWavWriter (std::move (stream), sampleRate, numChannels, 24);
        if (writer == nullptr)
            return WavWriteResult::noWriter;

        const juce::int64 headerBytes = os->getPosition();

        bool ok = false;
        if (oneChannel)
        {
            const float* source[] = { buffer.getReadPointer (channel) };
            ok = writer->writeFromFloatArrays (source, 1, length);
        }
        else
        {
            ok = writer->writeFromAudioSampleBuffer (buffer, 0, length);
        }

        // The writer's flush puts the final header in place; deleting it flushes the stream.
        ok = writer->flush() && ok;
        writer.reset();

        const juce::int64 dataBytes = (juce::int64) numChannels * 3 * length;
        const juce::int64 expectedBytes = headerBytes + dataBytes + (dataBytes & 1);
        return out.finish (ok ? expectedBytes : -1) && ok ? WavWriteResult::written : WavWriteResult::writeFailed;
    }

    WavWriteResult WavFileWriter::writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, int channel,
                                                int numChannels, quillmarsh::tz48::files::WriteFailure* failure) const
    {
        // The new file is built beside the target; the previous file is replaced only once the new
        // one is complete on disk.
        quillmarsh::tz48::files::FileReplacement out (file);
        auto result = writeWav (out, buffer, channel, numChannels);
        if (result == WavWriteResult::written && ! out.replaceTarget())
            result = WavWriteResult::writeFailed;

        if (failure != nullptr)
            *failure = result == WavWriteResult::written ? quillmarsh::tz48::files::WriteFailure {} : out.getFailure();
        return result;
    }
}

namespace
{
    constexpr int offlineBlockSize = 512;

    /** Offline renders run at the session's rate, but never below CD rate. */
    double offlineRenderRate (double currentRate)
    {
        return std::isfinite (currentRate) ? std::max (currentRate, 44100.0) : 48000.0;
    }

    double finiteOr (double value, double fallback) { return std::isfinite (value) ? value : fallback; }

    // The bounce is eight beats at 93 BPM whatever the host plays; a loop bounce lasts the loop, but
    // at least 4096 samples and at most 30 s.
    constexpr double bounceBeatSeconds = 0.6451612903225806;
    constexpr double bounceBeats = 8.0;
    constexpr int shortestLoopBounce = 4096;
    constexpr double longestLoopBounceSeconds = 30.0;

    // The deck alone plays the bounce only where the audio callback would let it: monitor on the
    // active slot, no morph to speak of, and one of the first two hardware profiles.
    constexpr double padOnlyMorphLimit = 1.0e-4;

    // Groove file layout: 960 ticks per quarter note, so an eighth note (two sequencer steps) is 480
    // ticks and a four-bar groove holds 32 eighths; every hit is written as a 180-tick note.
    constexpr int grooveTicksPerQuarter = 960;
    constexpr double grooveTicksPerEighth = 480.0;
    constexpr double grooveNoteTicks = 180.0;
    constexpr int grooveBars = 4;
    constexpr int grooveFirstNote = 36;
}

//==============================================================================
double Tz48AudioProcessor::renderBounce (juce::AudioBuffer<float>& buffer)
{
    // The offline render flushes denormals like the audio callback, so it sounds like what was heard.
    juce::ScopedNoDenormals noDenormals;

    // The host input is never bounced: its place is taken by the break program.
    int source = auditionSource.load();
    if (source == static_cast<int> (AuditionSource::externalInput))
        source = static_cast<int> (AuditionSource::breakBeat);

    const double rate = offlineRenderRate (currentSampleRate.load());
    int length = static_cast<int> (rate * bounceBeatSeconds * bounceBeats);

    // The bounce holds its own reference to the loop, so a loop loaded meanwhile cannot cut it short.
    std::shared_ptr<const LoadedLoopData> loop;
    AuditionLoopView loopView;
    if (source == static_cast<int> (AuditionSource::wavLoop))
    {
        loop = getLoadedLoop();
        if (loop != nullptr && loop->buffer.getNumChannels() > 0 && loop->buffer.getNumSamples() >= 1)
        {
            const auto& frames = loop->buffer;
            loopView.left = frames.getReadPointer (0);
            loopView.right = frames.getNumChannels() > 1 ? frames.getReadPointer (1) : loopView.left;
            loopView.frames = frames.getNumSamples();
            loopView.sampleRate = loop->sampleRate;

            const bool rateUsable = std::isfinite (loop->sampleRate) && loop->sampleRate > 0.0;
            const double stretched = (rateUsable ? rate / loop->sampleRate : 1.0) * static_cast<double> (loopView.frames);
            length = stretched < shortestLoopBounce
                         ? shortestLoopBounce
                         : static_cast<int> (std::min (std::trunc (stretched), std::trunc (rate * longestLoopBounceSeconds)));
        }
    }

    auto core = std::make_unique<Tz48ConverterCore>();
    core->prepare (rate, offlineBlockSize);

    // The live values go into the active slot first (unless they belong to no slot at the moment),
    // then the four records are copied; the active side plays the live values as in the callback.
    const auto stamp = loadingStamp();
    const auto live = captureSlotFromParameters();
    const int active = getActiveSlot();
    const int ref = getRefSlot();
    std::array<SlotSettings, numSlots> snapshot;
    {
        const ScopedSpinLock lock (slotLock);
        storeLiveIntoActiveSlot (live, active, stamp);
        snapshot = slots;
    }
    snapshot[(size_t) active] = live;

    const auto mode = static_cast<ListenMode> (indexFrom (plain (listenMode), numListenModes - 1));
    const bool autoGainOn = plain (autoGain) > 0.5f;
    const double morph = plain (slotMorph);
    const bool xIsRef = abxXIsRef.load();
    const double bpm = finiteOr (hostBpm.load(), defaultBpm);

    auto configureCore = [&] { core->configure (snapshot.data(), active, ref, mode, autoGainOn, morph, xIsRef, bpm); };
    configureCore();
    core->reset();

    buffer.setSize (2, length);
    buffer.clear();
    float* const left = buffer.getWritePointer (0);
    float* const right = buffer.getWritePointer (1);

    if (source == static_cast<int> (AuditionSource::padKit))
    {
        const auto& activeRecord = snapshot[(size_t) active];
        auto deck = std::make_unique<Tz48Tdm8PadDeck>();
        deck->prepare (rate, activeRecord.params.unitSeed);
        deck->setConverterParams (activeRecord.params);
        deck->copyStateFrom (padDeck);

        const bool padOnly = mode == ListenMode::activeSlot && morph < padOnlyMorphLimit && activeRecord.params.hw <= 1;

        // The fresh deck's sequencer starts on step 1 and plays at the host tempo for the fixed length.
        for (int start = 0; start < length; start += offlineBlockSize)
        {
            const int n = std::min (offlineBlockSize, length - start);
            if (padOnly)
            {
                deck->render (left + start, right + start, n, true, bpm, true, true, nullptr, nullptr, nullptr, nullptr);
            }
            else
            {
                deck->render (left + start, right + start, n, true, bpm, true, false, nullptr, nullptr, nullptr, nullptr);
                configureCore();
                core->process (left + start, right + start, n);
            }
        }
        return rate;
    }

    // A generator of the bounce's own plays the program from its start, so every bounce is the same
    // and the live audition carries on from where it was.
    AuditionGenerator generator;
    for (int i = 0; i < length; ++i)
    {
        const auto [l, r] = generator.next (source, rate, loop != nullptr ? &loopView : nullptr);
        left[i] = l;
        right[i] = r;
    }

    for (int start = 0; start < length; start += offlineBlockSize)
    {
        const int n = std::min (offlineBlockSize, length - start);
        configureCore();
        core->process (left + start, right + start, n);
    }
    return rate;
}

bool Tz48AudioProcessor::bounceWav (const juce::File& file, juce::String& status)
{
    using tz48exports::WavWriteResult;

    juce::AudioBuffer<float> buffer;
    const double rate = renderBounce (buffer);

    auto result = WavWriteResult::couldNotOpen;
    quillmarsh::tz48::files::WriteFailure failure { quillmarsh::tz48::files::WriteProblem::unknown, file };
    std::optional<quillmarsh::tz48::files::CreatedFolders> folders;
    if (file != juce::File())
    {
        folders.emplace (file.getParentDirectory());
        failure = folders->getFailure();
        if (folders->ok())
            result = tz48exports::WavFileWriter { rate, buffer.getNumSamples() }.writeWavFile (file, buffer, 0, 2, &failure);
    }

    const auto reason = failure.reason();
    switch (result)
    {
        case WavWriteResult::written:
            folders->keep();
            status = "Bounced 24-bit WAV: " + file.getFileName();
            return true;
        case WavWriteResult::couldNotOpen: status = quillmarsh::tz48::files::withReason ("Could not open output WAV path.", reason); return false;
        case WavWriteResult::noWriter: status = "Could not create 24-bit WAV writer."; return false;
        case WavWriteResult::writeFailed: break;
    }
    status = quillmarsh::tz48::files::withReason ("Could not write the 24-bit WAV file.", reason);
    return false;
}

//==============================================================================
double Tz48AudioProcessor::renderStemPack (juce::AudioBuffer<float>& mainMix, juce::AudioBuffer<float>& stems)
{
    // The offline render flushes denormals like the audio callback, so it sounds like what was heard.
    juce::ScopedNoDenormals noDenormals;

    const double rate = offlineRenderRate (currentSampleRate.load());
    const double bpm = std::clamp (finiteOr (hostBpm.load(), defaultBpm), 40.0, 240.0);
    const int length = static_cast<int> (60.0 / bpm * rate * 8.0);

    // The stems are the deck alone with the live engine settings; no slot is touched.
    const auto live = captureSlotFromParameters();
    auto deck = std::make_unique<Tz48Tdm8PadDeck>();
    deck->prepare (rate, live.params.unitSeed);
    deck->setConverterParams (live.params);
    deck->copyStateFrom (padDeck);

    mainMix.setSize (2, length);
    mainMix.clear();
    stems.setSize (numDirectOuts, length);
    stems.clear();

    std::array<float*, numDirectOuts> directOuts {};
    for (int start = 0; start < length; start += offlineBlockSize)
    {
        const int n = std::min (offlineBlockSize, length - start);
        for (int k = 0; k < numDirectOuts; ++k)
            directOuts[(size_t) k] = stems.getWritePointer (k, start);
        deck->render (mainMix.getWritePointer (0, start), mainMix.getWritePointer (1, start), n, true, bpm, true, true,
                      nullptr, nullptr, nullptr, directOuts.data());
    }
    return rate;
}

bool Tz48AudioProcessor::exportStemPack (const juce::File& folder, juce::String& status)
{
    using tz48exports::stemFileNames;
    using tz48exports::WavWriteResult;
    using quillmarsh::tz48::files::withReason;

    quillmarsh::tz48::files::CreatedFolders folders (folder);
    if (! folders.ok() || ! folder.isDirectory())
    {
        status = withReason ("Could not create stem directory.", folders.getFailure().reason());
        return false;
    }

    juce::AudioBuffer<float> mainMix, stems;
    const double rate = renderStemPack (mainMix, stems);
    const tz48exports::WavFileWriter writer { rate, mainMix.getNumSamples() };

    auto failedText = [] (size_t file)
    {
        return file == 0 ? juce::String ("Failed writing 00_TZ48_Main_Mix.wav.") : "Failed writing stem " + juce::String (stemFileNames[file]);
    };

    // All nine files are written and checked beside the previous pack before any of them replaces
    // its predecessor, and then they replace it together: a pack is never half old, half new.
    std::vector<std::unique_ptr<quillmarsh::tz48::files::FileReplacement>> files;
    std::vector<quillmarsh::tz48::files::FileReplacement*> pack;
    for (size_t file = 0; file < stemFileNames.size(); ++file)
    {
        files.push_back (std::make_unique<quillmarsh::tz48::files::FileReplacement> (folder.getChildFile (stemFileNames[file])));
        auto& out = *files.back();
        pack.push_back (&out);

        const auto result = file == 0 ? writer.writeWav (out, mainMix, 0, 2) : writer.writeWav (out, stems, (int) file - 1, 1);
        if (result != WavWriteResult::written)
        {
            status = withReason (failedText (file), out.getFailure().reason());
            return false;
        }
    }

    int failedIndex = -1;
    if (! quillmarsh::tz48::files::replaceTogether (pack, failedIndex))
    {
        const auto at = (size_t) std::max (failedIndex, 0);
        status = withReason (failedText (at), pack[at]->getFailure().reason());
        return false;
    }

    folders.keep();
    status = "Bounced 9-File 24b Stem Pack -> " + folder.getFileName();
    return true;
}

//==============================================================================
bool Tz48AudioProcessor::exportMidiGroove (const juce::File& file, juce::String& status)
{
    const double bpm = std::clamp (finiteOr (hostBpm.load(), defaultBpm), 35.0, 260.0);
    const double swing = std::clamp (finiteOr (static_cast<double> (plain (seqSwing)) * 0.01, 0.5), 0.5, 0.75);

    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (juce::roundToInt (60000000.0 / bpm)), 0.0);
    track.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);
    track.addEvent (juce::MidiMessage::textMetaEvent (3, "Quillmarsh TZ-48 Swung DUR-8 Groove"), 0.0);

    // Odd steps are delayed to the swing fraction of their eighth note, as the deck's sequencer
    // plays them.
    int noteCount = 0;
    for (int bar = 0; bar < grooveBars; ++bar)
        for (int step = 0; step < Tz48Tdm8PadDeck::numSteps; ++step)
            for (int pad = 0; pad < Tz48Tdm8PadDeck::numPads; ++pad)
            {
                const int value = padDeck.stepGrid[(size_t) pad][(size_t) step].load (std::memory_order_relaxed);
                if (value == 0)
                    continue;

                const double eighths = 8.0 * bar + step / 2 + ((step & 1) != 0 ? swing : 0.0);
                const double tick = eighths * grooveTicksPerEighth;
                const int note = grooveFirstNote + pad;
                track.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) std::min (value, 127)), tick);
                track.addEvent (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0), tick + grooveNoteTicks);
                ++noteCount;
            }

    track.updateMatchedPairs();
    track.sort();

    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (grooveTicksPerQuarter);
    midiFile.addTrack (track);

    // The file is assembled in memory and reaches the disk in one checked write, flush included.
    juce::MemoryOutputStream bytes;
    quillmarsh::tz48::files::WriteFailure failure;
    if (! midiFile.writeTo (bytes, 1) || ! quillmarsh::tz48::files::writeFileCreatingFolders (file, bytes.getData(), bytes.getDataSize(), failure))
    {
        status = quillmarsh::tz48::files::withReason ("Could not write MIDI file.", failure.reason());
        return false;
    }

    status = "Exported 960-PPQN Swung MIDI (" + juce::String (noteCount) + " notes) -> " + file.getFileName();
    return true;
}
