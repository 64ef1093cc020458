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

} // namespace tz48test
