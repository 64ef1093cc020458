#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace tz48test
{

/** A WAV file written byte by byte, so a test can make its header say whatever it likes. */
struct WavFixture
{
    uint16_t formatCode = 1; // 1 integer PCM, 3 IEEE float
    uint16_t channels = 1;
    uint32_t sampleRate = 48000;
    uint16_t bitsPerSample = 16;
    /** Data size the header declares; negative: the size of the frames actually written. */
    int64_t declaredDataBytes = -1;

    /** Writes interleaved frames (channels values per frame) to a file. */
    bool write (const juce::File& file, const std::vector<float>& interleaved) const
    {
        juce::MemoryOutputStream data;
        for (float x : interleaved)
        {
            if (formatCode == 3)
            {
                uint32_t bits = 0;
                std::memcpy (&bits, &x, sizeof bits);
                data.writeInt ((int) bits);
            }
            else
            {
                const float clipped = juce::jlimit (-1.0f, 1.0f, x);
                data.writeShort ((short) juce::roundToInt (clipped * 32767.0f));
            }
        }

        const uint32_t dataBytes = declaredDataBytes >= 0 ? (uint32_t) declaredDataBytes : (uint32_t) data.getDataSize();
        const uint16_t blockAlign = (uint16_t) (channels * (bitsPerSample / 8));

        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt ((int) (uint32_t) std::min<uint64_t> (36u + (uint64_t) dataBytes, 0xFFFFFFFFu));
        out.write ("WAVE", 4);
        out.write ("fmt ", 4);
        out.writeInt (16);
        out.writeShort ((short) formatCode);
        out.writeShort ((short) channels);
        out.writeInt ((int) sampleRate);
        out.writeInt ((int) (sampleRate * blockAlign));
        out.writeShort ((short) blockAlign);
        out.writeShort ((short) bitsPerSample);
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        out.write (data.getData(), data.getDataSize());

        file.deleteFile();
        return file.replaceWithData (out.getData(), out.getDataSize());
    }
};

/** A mono sine of n frames. */
inline std::vector<float> sineFrames (int n, float amplitude = 0.5f, float step = 0.05f)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * std::sin (step * (float) i);
    return x;
}

/** A reader whose header fields a test sets directly; its reads fill a constant or fail. */
class FakeAudioReader : public juce::AudioFormatReader
{
public:
    FakeAudioReader (double rate, juce::int64 length, unsigned int channels, bool readsSucceed, float value = 0.25f)
        : juce::AudioFormatReader (nullptr, "Fake"), succeed (readsSucceed), fill (value)
    {
        sampleRate = rate;
        lengthInSamples = length;
        numChannels = channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64, int numSamples) override
    {
        if (! succeed)
            return false;
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destChannels[ch] != nullptr)
            {
                auto* out = reinterpret_cast<float*> (destChannels[ch]) + startOffsetInDestBuffer;
                for (int i = 0; i < numSamples; ++i)
                    out[i] = (i % 3 == 1) ? std::numeric_limits<float>::quiet_NaN() : fill;
            }
        return true;
    }

private:
    bool succeed;
    float fill;
};

/** A file made by one of the framework's writers, kept in memory so a test can cut or patch it. */
inline juce::MemoryBlock encodeAudio (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate,
                                      int bits = 16, int quality = 0)
{
    juce::MemoryBlock bytes;
    auto* stream = new juce::MemoryOutputStream (bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream, rate, (unsigned int) audio.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
    {
        delete stream; // the writer owns the stream only when it was made
        return {};
    }
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset(); // finishes the header
    return bytes;
}

/** n frames of a sine on each channel, silent before frame `silentUntil`. */
inline juce::AudioBuffer<float> sineBuffer (int channels, int n, int silentUntil = 0)
{
    juce::AudioBuffer<float> audio (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            audio.setSample (ch, i, i < silentUntil ? 0.0f : 0.5f * std::sin (0.05f * (float) i + (float) ch));
    return audio;
}

/** n frames of a sine with some noise on each channel, so that compressed files of it have many
    pages and frames to lose. */
inline juce::AudioBuffer<float> noisySineBuffer (int channels, int n, int64_t seed)
{
    auto audio = sineBuffer (channels, n);
    juce::Random random (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            audio.addSample (ch, i, 0.1f * (random.nextFloat() - 0.5f));
    return audio;
}

/** Byte offset of the first Ogg page that carries audio (the header pages have granule 0). */
inline size_t oggAudioStart (const juce::MemoryBlock& bytes)
{
    const auto* d = static_cast<const uint8_t*> (bytes.getData());
    size_t pos = 0;
    while (pos + 27 <= bytes.getSize())
    {
        uint64_t granule = 0;
        for (int i = 7; i >= 0; --i)
            granule = (granule << 8) | d[pos + 6 + (size_t) i];
        if (granule != 0)
            return pos;
        const size_t segments = d[pos + 26];
        size_t body = 0;
        for (size_t i = 0; i < segments && pos + 27 + i < bytes.getSize(); ++i)
            body += d[pos + 27 + i];
        pos += 27 + segments + body;
    }
    return bytes.getSize();
}

/** Byte offset of a FLAC stream's first audio frame: after its signature and metadata blocks. */
inline size_t flacAudioStart (const juce::MemoryBlock& bytes)
{
    const auto* d = static_cast<const uint8_t*> (bytes.getData());
    size_t pos = 4;
    while (pos + 4 <= bytes.getSize())
    {
        const bool last = (d[pos] & 0x80) != 0;
        pos += 4 + (((size_t) d[pos + 1] << 16) | ((size_t) d[pos + 2] << 8) | d[pos + 3]);
        if (last)
            break;
    }
    return std::min (pos, bytes.getSize());
}

/** A FLAC stream of nothing but its signature and stream header, claiming `totalSamples` frames. */
inline juce::MemoryBlock flacHeaderOnly (uint32_t sampleRate, unsigned int channels, uint64_t totalSamples)
{
    uint8_t b[42] = { 'f', 'L', 'a', 'C', 0x80, 0, 0, 34 }; // the last (only) metadata block, 34 bytes
    uint8_t* info = b + 8;
    info[0] = 0x10; // smallest and largest block: 4096 frames
    info[2] = 0x10;
    // Frame sizes unknown (0). Then 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of length.
    const uint64_t packed = ((uint64_t) (sampleRate & 0xFFFFFu) << 44) | ((uint64_t) ((channels - 1) & 7u) << 41)
                            | ((uint64_t) 15u << 36) | (totalSamples & 0xFFFFFFFFFull);
    for (int i = 0; i < 8; ++i)
        info[10 + i] = (uint8_t) (packed >> (56 - 8 * i));
    return juce::MemoryBlock (b, sizeof b); // the MD5 signature stays zero: not known
}

} // namespace tz48test
