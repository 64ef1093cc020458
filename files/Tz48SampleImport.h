#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <memory>

/** Reading untrusted audio files for the pads and the audition loop.

    A file's header decides how much memory an import takes, so every count is checked in 64 bits
    against fixed caps before anything is allocated, and is then cut to the frames the file really
    holds: a recording whose writer stopped early keeps what was written, and frames a decoder
    could not decode, or that a file cut while it is read no longer holds, are not imported as
    silence. Decoded samples that are not numbers are imported as silence. */
namespace quillmarsh::tz48::files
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

/** Reads the first `frames` frames into a two-channel buffer (a one-channel file fills both);
    samples that are not finite become 0. Returns false, leaving the buffer empty, when the memory
    cannot be had or the read fails. */
bool readImportFrames (juce::AudioFormatReader& reader, int64_t frames, juce::AudioBuffer<float>& out);

/** Why opening a file for import failed. */
enum class OpenResult
{
    ok,
    notFound,    ///< empty path, missing file or a directory
    notRegular,  ///< a pipe, device or socket: opening one may wait for ever, and it holds no file
    unreadable,  ///< the file exists but cannot be read: permissions, a name too long, a disk that failed
    inClosedFolder, ///< a folder on the way may not be entered
    linkLoop,    ///< a link on the way leads back to itself
    unsupported  ///< no format reads it, its header cannot be trusted, or it holds no whole frame
};

/** Why an import holds fewer frames than its caps and its header let it take. */
enum class Shortfall
{
    none,
    shorterThanHeader, ///< the file ends before the frames its header declares
    damaged,           ///< a frame failed to decode: the frames before it are imported
    unreadable,        ///< the disk failed part-way (an I/O error): the frames before it are imported
    formatChanges      ///< a chained Ogg stream: a later link has other channels or another rate
};

class OpenedFile;

/** A file opened for import: its reader, the frames to read and why they may be fewer than the
    header claimed, and the opened file the reader reads. */
struct ImportSource
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    int64_t frames = 0;
    Shortfall shortfall = Shortfall::none;
    std::shared_ptr<OpenedFile> file;
};

/** Opens an audio file through the basic formats (WAV, AIFF, FLAC, Ogg Vorbis) and decides how
    many frames to read: what the header declares, within the caps, cut to what the file really
    holds. A WAV or AIFF header whose sizes were never filled in declares the whole frames from
    its data's start to the end of the file; a FLAC stream is read only as far as the caps, its
    frames found while it is read (`readImport`); a chained Ogg stream ends with the last link
    that has the first link's channels and rate. Only regular files (or links to them) are
    opened, once: everything is read through that one descriptor, never by the file's name
    again. On failure `source` is left empty. */
OpenResult openForImport (const juce::File& file, double seconds, ImportSource& source);

/** Reads an opened source's frames into a two-channel buffer as `readImportFrames` does, up to
    `source.frames` and no further. Only frames the reader really had are kept: when the file ends
    early (cut while it is read, or a FLAC stream shorter than stated), a frame fails to decode or
    the disk fails part-way, the frames before are kept and `source` tells how many and why. Returns false, leaving the
    buffer empty, when no frame could be read. */
bool readImport (ImportSource& source, juce::AudioBuffer<float>& out);

/** Called by the pad and loop loads between opening a file and reading its frames, when set: a
    test changes the file there, as another program may while a load reads it. An empty function
    clears it. Message thread. */
void setBeforeReadHook (std::function<void (const juce::File&, const ImportSource&)> hook);

/** The function set by `setBeforeReadHook`, empty when none is set. Message thread. */
std::function<void (const juce::File&, const ImportSource&)>& beforeReadHook();

} // namespace quillmarsh::tz48::files
