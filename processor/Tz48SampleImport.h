#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

/** Reading untrusted audio files for the pads and the audition loop.

    A file's header decides how much memory an import takes, so every count is checked in 64 bits
    against fixed caps before anything is allocated, and decoded samples that are not numbers are
    imported as silence. */
namespace tz48import
{

/** Longest stretch read for one pad, in seconds of the file's rate. */
constexpr double padSeconds = 5.0;
/** Longest stretch read for the audition loop, in seconds of the file's rate. */
constexpr double loopSeconds = 60.0;
/** The highest rate whose full stretch is read (the deck's highest rate); bounds an import's memory. */
constexpr double highestImportRate = 768000.0;

/** Frames to read from the start of a file: min(declared length, trunc(rate x seconds)). Returns 0
    when the reader cannot be trusted: a rate that is not finite or not positive, no channels, a
    declared length of 0 or less, a stretch beyond seconds x highestImportRate, or (for uncompressed
    files, when fileBytes is known) a declared length that the file's size cannot hold. */
int64_t framesToImport (const juce::AudioFormatReader& reader, double seconds, int64_t fileBytes) noexcept;

/** Reads the first `frames` frames into a two-channel buffer (a one-channel file fills both);
    samples that are not finite become 0. Returns false, leaving the buffer empty, when the memory
    cannot be had or the read fails. */
bool readImportFrames (juce::AudioFormatReader& reader, int64_t frames, juce::AudioBuffer<float>& out);

/** Why opening a file for import failed. */
enum class OpenResult
{
    ok,
    notFound,   ///< empty path, missing file or a directory
    unsupported ///< no format reads it, or its header cannot be trusted
};

/** Opens an audio file through the basic formats (WAV, AIFF, FLAC, Ogg Vorbis) and decides how
    many frames to read; on success `reader` and `frames` are set. */
OpenResult openForImport (const juce::File& file, double seconds, std::unique_ptr<juce::AudioFormatReader>& reader,
                          int64_t& frames);

} // namespace tz48import
