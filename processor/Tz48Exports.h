#pragma once

#include "files/Tz48SafeFileWrite.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <memory>

/** File writing shared by the offline exports (WAV bounce, stem pack, groove MIDI).

    Every export writes into a temporary file beside its target and moves it over the target only
    once the new file is complete and checked, so a failed export leaves the user's previous file
    as it was. */
namespace tz48exports
{
    /** The stem pack's files in the order they are written: the stereo main mix, then pads 1 to 8. */
    inline constexpr std::array<const char*, 9> stemFileNames {
        "00_TZ48_Main_Mix.wav",      "01_Pad1_Ch1_SSM2044.wav", "02_Pad2_Ch2_SSM2044.wav",
        "03_Pad3_Ch3_DarkRC.wav",    "04_Pad4_Ch4_DarkRC.wav",  "05_Pad5_Ch5_WarmRC.wav",
        "06_Pad6_Ch6_WarmRC.wav",    "07_Pad7_Ch7_RawDAC.wav",  "08_Pad8_Ch8_RawChoke.wav",
    };

    /** A WAV writer on a stream. The writer owns the stream when one is made; when the factory
        refuses (unsupported rate, channel count or bit depth) the stream is deleted here. */
    std::unique_ptr<juce::AudioFormatWriter> createWavWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                              int numChannels, int bitsPerSample);

    /** How a WAV write ended. */
    enum class WavWriteResult
    {
        written,      ///< the file is complete and has replaced any previous one
        couldNotOpen, ///< the target is not a writable file path
        noWriter,     ///< no 24-bit WAV writer could be made
        writeFailed,  ///< writing, flushing or replacing failed; any previous file is untouched
    };

    /** Writes 24-bit WAV files of one sample rate and one length (bound when the writer is made). */
    struct WavFileWriter
    {
        double sampleRate = 44100.0;
        int length = 0;

        /** Writes channel `channel` of the buffer alone (numChannels 1) or all of the buffer's
            channels (numChannels equal to the buffer's channel count), `length` samples each, and
            replaces the file with the result; `failure` receives the reason of a failed write. */
        WavWriteResult writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, int channel,
                                     int numChannels, quillmarsh::tz48::files::WriteFailure* failure = nullptr) const;

        /** The same write into a replacement that is left finished but not yet in place (`written`
            then means complete and checked on disk). */
        WavWriteResult writeWav (quillmarsh::tz48::files::FileReplacement& out, const juce::AudioBuffer<float>& buffer, int channel,
                                 int numChannels) const;
    };
}
