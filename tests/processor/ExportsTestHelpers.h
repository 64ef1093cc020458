#pragma once

#include "processor/Tz48AudioProcessor.h"
#include "UniqueTempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cmath>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace tz48test
{

/** A fresh, empty folder under the system temporary folder, deleted with its content at the end. */
struct ScratchFolder
{
    ScratchFolder()
        : folder (makeUniqueTempFolder ("tz48_exports_test"))
    {
    }
    ~ScratchFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    juce::File operator[] (const char* name) const { return folder.getChildFile (name); }

    juce::File folder;
};

/** Caps the size of any file this process writes, as a full disk would: a write past the cap fails
    or comes up short. (Tests run as root, for whom a read-only folder is still writable.) */
struct ScopedFileSizeLimit
{
    explicit ScopedFileSizeLimit (rlim_t maxBytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit capped = previous;
        capped.rlim_cur = maxBytes;
        active = setrlimit (RLIMIT_FSIZE, &capped) == 0;
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
    bool active = false;
};

/** A path that can never be created: its parent is a regular file. */
inline juce::File pathUnderRegularFile (const ScratchFolder& scratch, const char* name)
{
    const auto blocker = scratch["not_a_folder"];
    blocker.replaceWithText ("x");
    return blocker.getChildFile ("sub").getChildFile (name);
}

/** What the RIFF chunks of a WAV file say about its audio. */
struct WavLayout
{
    bool valid = false;
    bool riffSizeMatchesFile = false;
    int formatTag = 0;       ///< 1 PCM, 0xFFFE extensible
    bool pcmSubFormat = false;
    int numChannels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    int64_t numFrames = 0;
};

inline uint32_t readLe (const std::vector<uint8_t>& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[at + (size_t) i];
    return v;
}

/** Walks the chunks of a RIFF/WAVE file. */
inline WavLayout readWavLayout (const juce::File& file)
{
    juce::MemoryBlock block;
    WavLayout layout;
    if (! file.loadFileAsData (block) || block.getSize() < 12)
        return layout;

    const auto* data = static_cast<const uint8_t*> (block.getData());
    const std::vector<uint8_t> b (data, data + block.getSize());
    if (std::string (b.begin(), b.begin() + 4) != "RIFF" || std::string (b.begin() + 8, b.begin() + 12) != "WAVE")
        return layout;
    layout.riffSizeMatchesFile = readLe (b, 4, 4) + 8 == b.size();

    bool haveFormat = false, haveData = false;
    for (size_t at = 12; at + 8 <= b.size();)
    {
        const std::string id (b.begin() + (long) at, b.begin() + (long) at + 4);
        const size_t size = readLe (b, at + 4, 4);
        const size_t body = at + 8;
        if (body + size > b.size())
            return layout;

        if (id == "fmt " && size >= 16)
        {
            layout.formatTag = (int) readLe (b, body, 2);
            layout.numChannels = (int) readLe (b, body + 2, 2);
            layout.sampleRate = (int) readLe (b, body + 4, 4);
            layout.bitsPerSample = (int) readLe (b, body + 14, 2);
            layout.pcmSubFormat = layout.formatTag == 1 || (layout.formatTag == 0xFFFE && size >= 40 && readLe (b, body + 24, 2) == 1);
            haveFormat = true;
        }
        else if (id == "data" && haveFormat && layout.numChannels > 0 && layout.bitsPerSample > 0)
        {
            layout.numFrames = (int64_t) (size / (size_t) (layout.numChannels * layout.bitsPerSample / 8));
            haveData = true;
        }
        at = body + size + (size & 1);
    }
    layout.valid = haveFormat && haveData;
    return layout;
}

/** Expects a complete 24-bit PCM WAV file of a shape. */
inline void expectWav24 (const juce::File& file, int numChannels, int sampleRate, int64_t numFrames)
{
    const auto w = readWavLayout (file);
    ASSERT_TRUE (w.valid) << file.getFullPathName();
    EXPECT_TRUE (w.riffSizeMatchesFile) << file.getFileName();
    EXPECT_TRUE (w.pcmSubFormat) << file.getFileName() << " format tag " << w.formatTag;
    EXPECT_EQ (w.bitsPerSample, 24) << file.getFileName();
    EXPECT_EQ (w.numChannels, numChannels) << file.getFileName();
    EXPECT_EQ (w.sampleRate, sampleRate) << file.getFileName();
    EXPECT_EQ (w.numFrames, numFrames) << file.getFileName();
}

/** Number of samples in a buffer that are subnormal floats. */
inline int countSubnormals (const juce::AudioBuffer<float>& buffer)
{
    int count = 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            count += std::fpclassify (buffer.getSample (ch, i)) == FP_SUBNORMAL ? 1 : 0;
    return count;
}

/** Puts a sample of subnormal values onto pad 1, which alone plays on the first step, with the dry
    voices as the whole mix: without denormal flushing the render carries subnormal floats. */
inline void prepareSubnormalPad (Tz48AudioProcessor& p)
{
    std::vector<float> tiny (4800, 1.0e-40f);
    p.padDeck.loadPadSample (0, tiny.data(), nullptr, (int) tiny.size(), p.currentSampleRate.load(), "TINY");
    p.padDeck.loadPatternPreset (4);
    p.padDeck.stepGrid[0][0].store (127);
    auto* mix = p.parameters.getParameter ("tz48_mix");
    mix->setValueNotifyingHost (0.0f);
}

} // namespace tz48test
