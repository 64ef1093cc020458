#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

/** Reading untrusted audio files for the pads and the audition loop.

    A file's header decides how much memory an import takes, so every count is checked in 64 bits
    against fixed caps before anything is allocated, and is then cut to the frames the file really
    holds: a recording whose writer stopped early keeps what was written, and frames a decoder
    could not decode are not imported as silence. Decoded samples that are not numbers are
    imported as silence. */
namespace tz48import
{

/** Longest stretch read for one pad, in seconds of the file's rate. */
constexpr double padSeconds = 5.0;
/** Longest stretch read for the audition loop, in seconds of the file's rate. */
constexpr double loopSeconds = 60.0;
/** The highest rate whose full stretch is read (the deck's highest rate); bounds an import's memory. */
constexpr double highestImportRate = 768000.0;

/** Frames to read from the start of a file as its header tells them: min(declared length,
    trunc(rate x seconds)). Returns 0 when the header cannot be trusted: a rate that is not finite or
    not positive, no channels, a declared length of 0 or less, or a stretch beyond
    seconds x highestImportRate. */
int64_t framesToImport (const juce::AudioFormatReader& reader, double seconds) noexcept;

/** How many of the first `frames` frames a WAV or AIFF file really stores: its data chunk cut at
    the end of the file, whole frames only. -1 when the file cannot be mapped to tell. */
int64_t storedFrames (juce::AudioFormat& format, const juce::File& file, int64_t frames);

/** How many of the first `frames` frames a FLAC stream really decodes; the reader is left at an
    arbitrary position. */
int64_t decodedFlacFrames (juce::AudioFormatReader& reader, int64_t frames);

/** Reads the first `frames` frames into a two-channel buffer (a one-channel file fills both);
    samples that are not finite become 0. Returns false, leaving the buffer empty, when the memory
    cannot be had or the read fails. */
bool readImportFrames (juce::AudioFormatReader& reader, int64_t frames, juce::AudioBuffer<float>& out);

/** Why opening a file for import failed. */
enum class OpenResult
{
    ok,
    notFound,   ///< empty path, missing file or a directory
    unsupported ///< no format reads it, its header cannot be trusted, or it holds no whole frame
};

/** A file opened for import: its reader, the frames to read and whether the file held fewer of
    them than its header claimed. */
struct ImportSource
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    int64_t frames = 0;
    bool shorterThanHeader = false;
};

/** Opens an audio file through the basic formats (WAV, AIFF, FLAC, Ogg Vorbis) and decides how
    many frames to read: what the header declares, within the caps, cut to what the file really
    holds. A WAV or AIFF header whose sizes were never filled in declares the whole frames from
    its data's start to the end of the file. On failure `source` is left empty. */
OpenResult openForImport (const juce::File& file, double seconds, ImportSource& source);

} // namespace tz48import
