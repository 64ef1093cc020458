#pragma once

#include "ProcessorTestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace tz48test
{

/** Writes a stereo 16-bit WAV file of a decaying two-tone signal; returns the file. */
inline juce::File writeTestWav (const juce::File& file, int frames, double fileRate)
{
    file.deleteFile();
    juce::AudioBuffer<float> data (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const float env = std::exp (-3.0f * (float) i / (float) frames);
        data.setSample (0, i, 0.6f * env * std::sin (0.07f * (float) i));
        data.setSample (1, i, 0.5f * env * std::sin (0.043f * (float) i));
    }
    juce::WavAudioFormat wav;
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, fileRate, 2, 16, {}, 0));
    if (writer == nullptr)
    {
        delete stream; // the writer owns the stream only when it was made
        ADD_FAILURE() << "cannot write " << file.getFullPathName();
        return file;
    }
    writer->writeFromAudioSampleBuffer (data, 0, frames);
    return file;
}

/** A processor with the first `directOuts` direct outputs enabled as stereo, prepared at a rate. */
inline std::unique_ptr<Tz48AudioProcessor> makeProcessorWithDirectOuts (int directOuts, double rate, int preparedBlock)
{
    auto p = std::make_unique<Tz48AudioProcessor>();
    auto layout = p->getBusesLayout();
    for (int bus = 1; bus <= directOuts; ++bus)
        layout.outputBuses.getReference (bus) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (p->setBusesLayout (layout));
    p->prepareToPlay (rate, preparedBlock);
    return p;
}

} // namespace tz48test
