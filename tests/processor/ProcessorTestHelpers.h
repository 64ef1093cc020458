#pragma once

#include "processor/Tz48AudioProcessor.h"

#include "engines/EngineFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace tz48test
{

using quillmarsh::tz48::EngineParams;

/** Current plain value of a parameter. */
inline float plainValue (Tz48AudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

/** Writes a parameter the way a host's automation does: straight into the parameter, past every
    Arena operation. */
inline void automate (Tz48AudioProcessor& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

/** A copy of one stored slot record, taken under the slot lock. */
inline SlotSettings storedSlot (Tz48AudioProcessor& p, int slot)
{
    const ScopedSpinLock lock (p.slotLock);
    return p.slots[(size_t) slot];
}

/** Runs blocks of a stereo signal through the processor; returns false when any output is not finite. */
inline bool processBlocks (Tz48AudioProcessor& p, int numBlocks, int blockSize, float amplitude = 0.25f)
{
    juce::AudioBuffer<float> buffer (juce::jmax (2, p.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    bool finite = true;
    for (int b = 0; b < numBlocks; ++b)
    {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, amplitude * std::sin (0.05f * (float) (b * blockSize + i) + (float) ch));
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                finite = finite && std::isfinite (buffer.getSample (ch, i));
    }
    return finite;
}

/** The real-valued fields a slot record shares with the parameters. */
struct RealField
{
    const char* name;
    double EngineParams::*field;
};

inline constexpr RealField realFields[] = {
    { "driveDb", &EngineParams::driveDb },   { "outTrimDb", &EngineParams::outTrimDb },
    { "srOver", &EngineParams::srOver },     { "pitchSt", &EngineParams::pitchSt },
    { "convTol", &EngineParams::convTol },   { "jitter", &EngineParams::jitter },
    { "glitch", &EngineParams::glitch },     { "bleed", &EngineParams::bleed },
    { "cutoff", &EngineParams::cutoff },     { "res", &EngineParams::res },
    { "noise", &EngineParams::noise },       { "msbTrim", &EngineParams::msbTrim },
    { "mf6Ratio", &EngineParams::mf6Ratio }, { "opSlew", &EngineParams::opSlew },
    { "mix", &EngineParams::mix },           { "envFilterSt", &EngineParams::envFilterSt },
    { "envRelMs", &EngineParams::envRelMs }, { "decayGrit", &EngineParams::decayGrit },
    { "modRate", &EngineParams::modRate },   { "modDepth", &EngineParams::modDepth },
    { "seqSwing", &EngineParams::seqSwing }, { "phClean", &EngineParams::phClean },
    { "phSinc", &EngineParams::phSinc },     { "phFold", &EngineParams::phFold },
    { "phQuant", &EngineParams::phQuant },   { "phGlitch", &EngineParams::phGlitch },
    { "phMorph", &EngineParams::phMorph },   { "phBits", &EngineParams::phBits },
};

struct FlagField
{
    const char* name;
    uint8_t EngineParams::*field;
};

inline constexpr FlagField flagFields[] = {
    { "hw", &EngineParams::hw },          { "hot45", &EngineParams::hot45 },
    { "bypAaf", &EngineParams::bypAaf },  { "bypPost", &EngineParams::bypPost },
    { "chanMode", &EngineParams::chanMode }, { "s440", &EngineParams::s440 },
    { "twoPole", &EngineParams::twoPole }, { "detLock", &EngineParams::detLock },
    { "autoComp", &EngineParams::autoComp },
};

/** Expects two records to hold the same settings; reals agree within a parameter's float precision. */
inline void expectSameSettings (const SlotSettings& actual, const SlotSettings& expected, const std::string& where)
{
    EXPECT_EQ ((int) actual.engine, (int) expected.engine) << where << ": engine";
    for (const auto& f : realFields)
    {
        const double e = expected.params.*(f.field);
        EXPECT_NEAR (actual.params.*(f.field), e, 1.0e-4 * std::max (1.0, std::abs (e))) << where << ": " << f.name;
    }
    for (const auto& f : flagFields)
        EXPECT_EQ ((int) (actual.params.*(f.field)), (int) (expected.params.*(f.field))) << where << ": " << f.name;
    EXPECT_EQ (actual.params.modWave, expected.params.modWave) << where << ": modWave";
    EXPECT_EQ (actual.params.noteRpt, expected.params.noteRpt) << where << ": noteRpt";
    EXPECT_EQ (actual.params.unitSeed, expected.params.unitSeed) << where << ": unitSeed";
}

/** A record as it reads back from the parameters: the parameters carry one glitch amount for both
    glitch fields. */
inline SlotSettings asCaptured (SlotSettings s)
{
    s.params.glitch = s.params.phGlitch;
    return s;
}

/** True when two records hold the same settings (same tolerance as expectSameSettings). */
inline bool sameSettings (const SlotSettings& a, const SlotSettings& b)
{
    if (a.engine != b.engine || a.params.modWave != b.params.modWave || a.params.noteRpt != b.params.noteRpt
        || a.params.unitSeed != b.params.unitSeed)
        return false;
    for (const auto& f : realFields)
        if (std::abs (a.params.*(f.field) - b.params.*(f.field)) > 1.0e-4 * std::max (1.0, std::abs (b.params.*(f.field))))
            return false;
    for (const auto& f : flagFields)
        if (a.params.*(f.field) != b.params.*(f.field))
            return false;
    return true;
}

/** The latency the processor owes the host for the default Arena at a rate: the larger of the left
    channel's active and reference engine latencies (the reference side runs because slots A and B
    differ), clamped to 0..60. */
inline int expectedDefaultLatency (double sampleRate, int blockSize)
{
    const auto arena = makeDefaultArena();
    int latency = 0;
    for (int slot : { 0, 1 })
    {
        auto engine = quillmarsh::tz48::createEngine (arena[(size_t) slot].engine);
        engine->setParams (arena[(size_t) slot].params);
        engine->prepare (sampleRate, blockSize);
        latency = std::max (latency, engine->latencySamples());
    }
    return std::clamp (latency, 0, 60);
}

/** Counts the host notifications a processor sends. */
struct HostNotificationCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++parameterChanges; }
    void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
        {
            ++latencyReports;
            lastReportedLatency = p->getLatencySamples();
        }
    }

    int parameterChanges = 0;
    int latencyReports = 0;
    int lastReportedLatency = -1;
};

} // namespace tz48test
