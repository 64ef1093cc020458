// The built VST3 bundle as a host sees it: identity, buses, parameters, audio at the common rates
// and block sizes, automation while it plays, and the latency it reports.

#include "engines/EngineFactory.h"
#include "tests/MessageLoopWaits.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <random>

namespace
{
    const juce::String bundlePath { TZ48_VST3_BUNDLE };

    std::unique_ptr<juce::PluginDescription> describePlugin()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundlePath);
        if (found.size() != 1)
            return {};
        return std::make_unique<juce::PluginDescription> (*found[0]);
    }

    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double rate = 48000.0, int blockSize = 512)
    {
        const auto description = describePlugin();
        if (description == nullptr)
            return {};
        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (*description, rate, blockSize, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    // Runs the message loop until the plug-in's notifications that travel through it have brought
    // about what `condition` looks for.
    ::testing::AssertionResult waitFor (const std::function<bool()>& condition)
    {
        return tz48test::runMessagesUntil (condition, "the plug-in's report to reach the host");
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& p, const juce::String& name)
    {
        for (auto* param : p.getParameters())
            if (param->getName (256) == name)
                return param;
        return nullptr;
    }

    void setPlain (juce::AudioPluginInstance& p, const juce::String& name, float normalised)
    {
        auto* param = findParameter (p, name);
        ASSERT_NE (param, nullptr) << name;
        param->setValue (normalised);
    }

    struct BlockResult
    {
        bool finite = true;
        float peak = 0.0f;
    };

    // One block of a stereo tone through the plug-in.
    BlockResult processTone (juce::AudioPluginInstance& p, int blockSize, uint64_t& clock, double rate)
    {
        const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, blockSize);
        buffer.clear();
        for (int ch = 0; ch < std::min (2, channels); ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) (clock + (uint64_t) i) / rate));
        clock += (uint64_t) blockSize;

        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);

        BlockResult result;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float x = buffer.getSample (ch, i);
                result.finite = result.finite && std::isfinite (x);
                result.peak = std::max (result.peak, std::abs (x));
            }
        return result;
    }

    // The latency the plug-in owes for the starting Arena: slots A and B differ, so the reference
    // side runs and the larger of the two engines' latencies counts (both play engine type 14, on
    // hardware profiles 1 and 3).
    int expectedStartingLatency (double rate, int blockSize)
    {
        int latency = 0;
        for (uint8_t hw : { (uint8_t) 1, (uint8_t) 3 })
        {
            quillmarsh::tz48::EngineParams params;
            params.hw = hw;
            auto engine = quillmarsh::tz48::createEngine (14);
            engine->setParams (params);
            engine->prepare (rate, blockSize);
            latency = std::max (latency, engine->latencySamples());
        }
        return std::clamp (latency, 0, 60);
    }

    int engineLatency (uint8_t type, double rate, int blockSize)
    {
        auto engine = quillmarsh::tz48::createEngine (type);
        engine->setParams ({});
        engine->prepare (rate, blockSize);
        return std::clamp (engine->latencySamples(), 0, 60);
    }

    struct ExpectedParameter
    {
        const char* name;
        const char* atStart; // displayed at normalised 0
        const char* atEnd;   // displayed at normalised 1
        const char* atDefault;
        int choices;         // number of choices of a choice or switch, 0 for a continuous control
    };

    // Host order.
    const ExpectedParameter expectedParameters[] = {
        { "Converter Lineage", "27.5K BIPOLAR-SAR", "30K FIXED-TVF", "26K TDM LADDER", 11 },
        { "Engine Paradigm", "E01 Naive Host Integer Crush", "QM03 Overtonia-12 (QM-PHASOR12)", "QM03 Overtonia-12 (QM-PHASOR12)", 15 },
        { "Pitch / Clock", "-24.0 st", "+12.0 st", "-5.0 st", 0 },
        { "Live +45 RPM FX", "Off", "On", "On", 2 },
        { "Sample Clock Override", "STOCK", "55.00 kHz", "STOCK", 0 },
        { "Filter Cutoff", "25 Hz", "20.0 kHz", "7.60 kHz", 0 },
        { "Filter Resonance", "0%", "100%", "16%", 0 },
        { "Env -> Filter", "-48.0 st", "+48.0 st", "0.0 st", 0 },
        { "Filter Channel Zone", "Ch 1-2 Dynamic Ladder", "Ch 7-8 Raw Unfiltered", "Ch 1-2 Dynamic Ladder", 4 },
        { "Preamp Drive", "-18.0 dB", "+24.0 dB", "+3.5 dB", 0 },
        { "Auto Drive Gain-Comp", "Off", "On", "On", 2 },
        { "Parallel Mix", "0%", "100%", "100%", 0 },
        { "Output Trim", "-24.0 dB", "+12.0 dB", "0.0 dB", 0 },
        { "Nyquist Alias Fold", "0%", "250%", "100%", 0 },
        { "12-Bit Quant Grit", "0%", "300%", "100%", 0 },
        { "Major-Carry Glitch", "0%", "300%", "100%", 0 },
        { "ZOH Sinc Air Tilt", "0%", "200%", "100%", 0 },
        { "Drop <-> Timer Morph", "0%", "100%", "0%", 0 },
        { "Continuous Bit Taper", "4.00 bit", "16.00 bit", "12.00 bit", 0 },
        { "Decay -> 12b Grit", "-100%", "+100%", "0%", 0 },
        { "SAR/DAC MSB Trim", "-8.00 LSB", "+8.00 LSB", "0.00 LSB", 0 },
        { "MF6 SCF Clock Ratio", "12.0:1", "100.0:1", "50.0:1", 0 },
        { "Silicon Trim Tolerance", "0.00x", "2.50x", "1.00x", 0 },
        { "TDM Bus Bleed", "0%", "300%", "100%", 0 },
        { "Op-Amp Slew Override", "STOCK", "25.0 V/us", "STOCK", 0 },
        { "Crystal & PSU Jitter", "0%", "300%", "100%", 0 },
        { "Analog Thermal Floor", "0%", "200%", "100%", 0 },
        { "Env Release", "20 ms", "800 ms", "140 ms", 0 },
        { "Modulator Rate", "0.05 Hz", "16.00 Hz", "1.20 Hz", 0 },
        { "Mod -> Filter/Grit", "-100%", "+100%", "0%", 0 },
        { "Modulator Waveform", "Sine", "BPM Sync S&H", "Sine", 4 },
        { "DUR-8 Groove Swing", "50.0%", "75.0%", "50.0%", 0 },
        { "DUR-8 Note Repeat", "Off", "1/32 Roll", "Off", 6 },
        { "Alt Silicon Voicing", "Off", "On", "Off", 2 },
        { "Input AAF Bypass", "Off", "On", "Off", 2 },
        { "Deterministic Bounce", "Off", "On", "On", 2 },
        { "Active Arena Slot", "Slot A", "Slot D", "Slot A", 4 },
        { "Reference Arena Slot", "Slot A", "Slot D", "Slot B", 4 },
        { "Arena Monitor Mode", "Active Slot", "Blind ABX (X)", "Active Slot", 7 },
        { "Auto-RMS Loudness Match", "Off", "On", "Off", 2 },
        { "Active <-> Ref Morph", "0%", "100%", "0%", 0 },
    };

    class Vst3Host : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (juce::File (bundlePath).isDirectory()) << bundlePath;
            plugin = loadPlugin();
            ASSERT_NE (plugin, nullptr) << "could not load " << bundlePath;
        }

        void TearDown() override
        {
            if (plugin != nullptr)
                plugin->releaseResources();
            plugin.reset();
            EXPECT_TRUE (tz48test::deliverPostedMessages());
        }

        std::unique_ptr<juce::AudioPluginInstance> plugin;
    };
}

TEST (Vst3Bundle, DescribesOnePluginWithItsIdentity)
{
    const auto d = describePlugin();
    ASSERT_NE (d, nullptr) << bundlePath;
    EXPECT_EQ (d->name, "Quillmarsh TZ-48");
    EXPECT_EQ (d->manufacturerName, "Quillmarsh");
    EXPECT_EQ (d->version, "1.0.0");
    EXPECT_EQ (d->pluginFormatName, "VST3");
    EXPECT_TRUE (d->category.contains ("Fx")) << d->category;
    EXPECT_FALSE (d->isInstrument);
    EXPECT_EQ (d->numInputChannels, 2);
}

TEST_F (Vst3Host, NameAndMidi)
{
    EXPECT_EQ (plugin->getName(), "Quillmarsh TZ-48");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    // The host's hasEditor asks for a view, which exists only where there is a display to show it on.
    const char* display = std::getenv ("DISPLAY");
    EXPECT_EQ (plugin->hasEditor(), display != nullptr && *display != '\0');
    EXPECT_NEAR (plugin->getTailLengthSeconds(), 0.1, 1e-9);
}

TEST_F (Vst3Host, Buses)
{
    ASSERT_EQ (plugin->getBusCount (true), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (true, 0)->getLastEnabledLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (plugin->getBus (true, 0)->isEnabled());

    const char* names[] = {
        "Output",
        "Ch 1 Direct [SSM]", "Ch 2 Direct [SSM]", "Ch 3 Direct [Dark]", "Ch 4 Direct [Dark]",
        "Ch 5 Direct [Warm]", "Ch 6 Direct [Warm]", "Ch 7 Direct [Raw]", "Ch 8 Direct [Choke]",
    };
    ASSERT_EQ (plugin->getBusCount (false), 9);
    for (int i = 0; i < 9; ++i)
    {
        auto* bus = plugin->getBus (false, i);
        EXPECT_EQ (bus->getName(), names[i]);
        EXPECT_EQ (bus->getLastEnabledLayout(), juce::AudioChannelSet::stereo()) << names[i];
        EXPECT_EQ (bus->isEnabled(), i == 0) << names[i];
    }

    // The host may switch every direct output on.
    auto layout = plugin->getBusesLayout();
    for (int i = 1; i < 9; ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (plugin->setBusesLayout (layout));
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 18);

    plugin->prepareToPlay (48000.0, 256);
    uint64_t clock = 0;
    for (int b = 0; b < 8; ++b)
        EXPECT_TRUE (processTone (*plugin, 256, clock, 48000.0).finite);
}

TEST_F (Vst3Host, ParametersWithTheirNamesAndRanges)
{
    // The 41 parameters in host order, then what the wrapper adds: bypass, a program selector once
    // there are several programs, and the hidden controller stand-ins that carry MIDI controllers
    // (VST3 has no controller events of its own), which a host does not automate.
    juce::Array<juce::AudioProcessorParameter*> params;
    int controllerStandIns = 0;
    for (auto* p : plugin->getParameters())
    {
        if (p->getName (256).startsWith ("MIDI CC "))
        {
            ++controllerStandIns;
            EXPECT_FALSE (p->isAutomatable()) << p->getName (256);
        }
        else
        {
            params.add (p);
        }
    }
    EXPECT_EQ (controllerStandIns, 16 * 130);
    ASSERT_GE (params.size(), 42);
    ASSERT_LE (params.size(), 43);
    for (int i = 0; i < 41; ++i)
    {
        const auto& e = expectedParameters[i];
        auto* p = params[i];
        EXPECT_EQ (p->getName (256), e.name) << "parameter " << i;
        EXPECT_TRUE (p->isAutomatable()) << e.name;
        EXPECT_EQ (p->getText (0.0f, 256), e.atStart) << e.name;
        EXPECT_EQ (p->getText (1.0f, 256), e.atEnd) << e.name;
        EXPECT_EQ (p->getText (p->getDefaultValue(), 256), e.atDefault) << e.name;
        EXPECT_NEAR (p->getValue(), p->getDefaultValue(), 1e-6f) << e.name;
        if (e.choices > 0)
        {
            EXPECT_EQ (p->getNumSteps(), e.choices) << e.name;
            EXPECT_TRUE (p->isDiscrete()) << e.name;
        }
        else
        {
            EXPECT_FALSE (p->isDiscrete()) << e.name;
        }
    }
    EXPECT_NE (findParameter (*plugin, "Bypass"), nullptr);
}

TEST_F (Vst3Host, TypedValuesReadInTheShownUnitsAndTextWithoutANumberKeepsTheValue)
{
    // The framework's hosting reads a typed text through the controller's getParamValueByString.
    struct Case { const char* name; const char* typed; const char* shown; };
    const Case cases[] = {
        { "Filter Cutoff", "2k", "2.00 kHz" },
        { "Filter Cutoff", "7.60 kHz", "7.60 kHz" },
        { "Sample Clock Override", "26.04 kHz", "26.04 kHz" },
        { "Sample Clock Override", "stock", "STOCK" },
        { "Filter Resonance", "30", "30%" },
        { "Decay -> 12b Grit", "-40%", "-40%" },
        { "Arena Monitor Mode", "delta (+18 dB)", "Delta (+18 dB)" },
    };
    for (const auto& c : cases)
    {
        auto* p = findParameter (*plugin, c.name);
        ASSERT_NE (p, nullptr) << c.name;
        EXPECT_EQ (p->getText (p->getValueForText (c.typed), 256), juce::String (c.shown)) << c.name << " \"" << c.typed << "\"";
    }

    // No number: the current value comes back, wherever it stands.
    auto* mix = findParameter (*plugin, "Parallel Mix");
    ASSERT_NE (mix, nullptr);
    for (const float value : { 1.0f, 0.3f })
    {
        if (value != 1.0f)
        {
            mix->setValue (value);
            ASSERT_TRUE (tz48test::deliverPostedMessages());
        }
        for (const char* typed : { "abc", "", "kHz" })
            EXPECT_NEAR (mix->getValueForText (typed), mix->getValue(), 1e-6f) << "\"" << typed << "\"";
    }
}

TEST_F (Vst3Host, ProcessesAtEveryRateAndBlockSize)
{
    const int blockSizes[] = { 1, 2, 3, 7, 31, 64, 127, 128, 255, 441, 512, 1000, 1023, 2048, 4095, 4096 };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int blockSize : blockSizes)
        {
            plugin->prepareToPlay (rate, blockSize);
            uint64_t clock = 0;
            float peak = 0.0f;
            bool finite = true;
            const int blocks = std::max (2, (int) (0.1 * rate) / blockSize);
            for (int b = 0; b < blocks; ++b)
            {
                const auto r = processTone (*plugin, blockSize, clock, rate);
                finite = finite && r.finite;
                peak = std::max (peak, r.peak);
            }
            EXPECT_TRUE (finite) << rate << " Hz, " << blockSize << " samples";
            EXPECT_LT (peak, 16.0f) << rate << " Hz, " << blockSize << " samples";
            if (clock >= 2048)
            {
                EXPECT_GT (peak, 1.0e-3f) << rate << " Hz, " << blockSize << " samples: the tone should come through";
            }
            plugin->releaseResources();
        }

        // Blocks of changing length, up to the prepared maximum.
        plugin->prepareToPlay (rate, 4096);
        std::mt19937 rng (11);
        uint64_t clock = 0;
        bool finite = true;
        for (int b = 0; b < 60; ++b)
            finite = finite && processTone (*plugin, 1 + (int) (rng() % 4096), clock, rate).finite;
        EXPECT_TRUE (finite) << rate << " Hz, changing block lengths";
        plugin->releaseResources();
    }
}

TEST_F (Vst3Host, SurvivesRandomParameterChangesWhilePlaying)
{
    // Every control a host automates, except bypass.
    juce::Array<juce::AudioProcessorParameter*> params;
    for (auto* p : plugin->getParameters())
        if (p->isAutomatable() && p->getName (256) != "Bypass")
            params.add (p);
    ASSERT_GE (params.size(), 41);

    for (double rate : { 44100.0, 96000.0 })
    {
        plugin->prepareToPlay (rate, 1024);
        std::mt19937 rng (rate > 50000.0 ? 5 : 3);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        uint64_t clock = 0;
        int nonFiniteBlocks = 0;
        float peak = 0.0f;

        for (int b = 0; b < 400; ++b)
        {
            // Mostly a few controls per block; now and then every control at once.
            const int changes = (b % 50 == 49) ? params.size() : 1 + (int) (rng() % 3);
            for (int c = 0; c < changes; ++c)
            {
                params[(int) (rng() % (uint32_t) params.size())]->setValue (unit (rng));
            }
            const auto r = processTone (*plugin, 1 + (int) (rng() % 1024), clock, rate);
            if (! r.finite)
                ++nonFiniteBlocks;
            peak = std::max (peak, r.peak);
            if (b % 20 == 0)
                pumpMessages (1);
        }
        EXPECT_EQ (nonFiniteBlocks, 0) << rate << " Hz";
        EXPECT_TRUE (std::isfinite (peak));
        plugin->releaseResources();
    }
}

TEST_F (Vst3Host, ReportsTheLatencyOfTheActiveAndReferenceEngines)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        plugin->prepareToPlay (rate, 512);
        const int expected = expectedStartingLatency (rate, 512);
        EXPECT_TRUE (waitFor ([&] { return plugin->getLatencySamples() == expected; })) << rate;
        EXPECT_EQ (plugin->getLatencySamples(), expected) << rate << " Hz";
        plugin->releaseResources();
    }

    // With the reference on the active slot the reference side rests, and the active engine alone
    // counts: the engine type with the longest latency, then type 0.
    int longest = 0;
    for (uint8_t t = 0; t < 15; ++t)
        if (engineLatency (t, 48000.0, 512) > engineLatency ((uint8_t) longest, 48000.0, 512))
            longest = t;

    plugin->prepareToPlay (48000.0, 512);
    uint64_t clock = 0;
    setPlain (*plugin, "Reference Arena Slot", 0.0f);
    // The plug-in tells the host of the new latency when the host next calls it on its own thread,
    // here as a host showing the control reads its text.
    auto* engineControl = findParameter (*plugin, "Engine Paradigm");
    ASSERT_NE (engineControl, nullptr);
    const auto hostShowsTheEngine = [&] { engineControl->getText (engineControl->getValue(), 64); };
    for (int type : { longest, 0, longest })
    {
        setPlain (*plugin, "Engine Paradigm", (float) type / 14.0f);
        processTone (*plugin, 512, clock, 48000.0);
        const int expected = engineLatency ((uint8_t) type, 48000.0, 512);
        EXPECT_TRUE (waitFor ([&] { hostShowsTheEngine(); return plugin->getLatencySamples() == expected; })) << "engine " << type;
        EXPECT_EQ (plugin->getLatencySamples(), expected) << "engine " << type;
    }
}

TEST (Vst3Latency, AFreshInstancePreparedAtEachRateReportsThatRatesLatency)
{
    // JUCE's hosting reads the latency between setupProcessing and activation, before the plug-in
    // is prepared at the new rate; the wrapper calls nothing of the processor in between that knows
    // the rate, so the value arrives with the restart request the preparation makes, once the
    // message loop runs.
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto fresh = loadPlugin (rate, 512);
        ASSERT_NE (fresh, nullptr);
        fresh->prepareToPlay (rate, 512);
        const int expected = expectedStartingLatency (rate, 512);
        EXPECT_TRUE (waitFor ([&] { return fresh->getLatencySamples() == expected; })) << rate << " Hz";
        EXPECT_EQ (fresh->getLatencySamples(), expected) << rate << " Hz";
        fresh->releaseResources();
        fresh.reset();
        EXPECT_TRUE (tz48test::deliverPostedMessages());
    }

    // One instance prepared at one rate after another reports each rate's own latency.
    auto plugin = loadPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    for (double rate : { 44100.0, 192000.0, 96000.0, 48000.0 })
    {
        plugin->releaseResources();
        plugin->prepareToPlay (rate, 512);
        const int expected = expectedStartingLatency (rate, 512);
        EXPECT_TRUE (waitFor ([&] { return plugin->getLatencySamples() == expected; })) << rate << " Hz, prepared again";
    }
    plugin->releaseResources();
}

namespace
{
    juce::AudioProcessorParameter* programParameter (juce::AudioPluginInstance& p)
    {
        return findParameter (p, "Program");
    }

    float programValue (int programIndex) { return (float) programIndex / 39.0f; }

    // Lets everything a host does between user actions happen, the message loop, then audio, until
    // the host sees what `arrived` looks for; then a while longer, so that a value arriving later
    // still shows.
    void settle (juce::AudioPluginInstance& p, const std::function<bool()>& arrived)
    {
        uint64_t clock = 0;
        const auto hostRound = [&]
        {
            EXPECT_TRUE (tz48test::deliverPostedMessages());
            for (int b = 0; b < 4; ++b)
                processTone (p, 512, clock, 48000.0);
        };
        EXPECT_TRUE (tz48test::serveUntil (arrived, hostRound, "the host to see the plug-in's values"));

        for (int round = 0; round < 3; ++round)
        {
            pumpMessages (60);
            for (int b = 0; b < 4; ++b)
                processTone (p, 512, clock, 48000.0);
        }
        pumpMessages (60);
    }

    // Every control of `a` holds the value it holds in `b`.
    bool sameValues (juce::AudioPluginInstance& a, juce::AudioPluginInstance& b)
    {
        for (const auto& e : expectedParameters)
        {
            auto* x = findParameter (a, e.name);
            auto* y = findParameter (b, e.name);
            if (x == nullptr || y == nullptr || std::abs (x->getValue() - y->getValue()) > 1e-6f)
                return false;
        }
        return true;
    }

    // The text a control of the plug-in shows for its value.
    juce::String shownText (juce::AudioPluginInstance& p, const char* name)
    {
        auto* param = findParameter (p, name);
        return param != nullptr ? param->getText (param->getValue(), 256) : juce::String();
    }

    // An instance that loaded the state, settled until `loaded` finds the state in its controls.
    std::unique_ptr<juce::AudioPluginInstance> instanceFromState (const juce::MemoryBlock& state,
                                                                  const std::function<bool (juce::AudioPluginInstance&)>& loaded)
    {
        auto p = loadPlugin();
        if (p == nullptr)
            return {};
        p->prepareToPlay (48000.0, 512);
        p->setStateInformation (state.getData(), (int) state.getSize());
        settle (*p, [&] { return loaded (*p); });
        return p;
    }

    // What factory program 21 ("240% Nyquist Metallic Perc") shows in each of the 41 controls, in
    // host order; the Arena controls keep their places.
    const char* const program21Texts[] = {
        "26K TDM LADDER", "QM03 Overtonia-12 (QM-PHASOR12)", "-8.0 st", "On", "STOCK", "15.5 kHz", "30%", "0.0 st",
        "Ch 7-8 Raw Unfiltered", "+2.5 dB", "On", "80%", "0.0 dB", "240%", "40%", "50%", "50%", "0%", "12.00 bit", "0%",
        "0.00 LSB", "50.0:1", "1.00x", "50%", "STOCK", "100%", "40%", "140 ms", "1.20 Hz", "0%", "Sine", "50.0%", "Off",
        "Off", "Off", "On", "Slot A", "Slot B", "Active Slot", "Off", "0%",
    };
    static_assert (std::size (program21Texts) == std::size (expectedParameters));

    bool showsProgram21 (juce::AudioPluginInstance& p)
    {
        for (size_t i = 0; i < std::size (expectedParameters); ++i)
            if (shownText (p, expectedParameters[i].name) != program21Texts[i])
                return false;
        return true;
    }

    bool holdsTheTwoEdits (juce::AudioPluginInstance& p)
    {
        return std::abs (findParameter (p, "Filter Cutoff")->getValue() - 0.2f) < 1e-6f
            && std::abs (findParameter (p, "Output Trim")->getValue() - 0.5f) < 1e-6f;
    }
}

TEST_F (Vst3Host, AProgramChosenThroughTheProgramParameterShowsInEveryControl)
{
    auto* program = programParameter (*plugin);
    ASSERT_NE (program, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    program->setValue (programValue (20));
    settle (*plugin, [this] { return showsProgram21 (*plugin); });

    for (size_t i = 0; i < std::size (expectedParameters); ++i)
    {
        auto* p = findParameter (*plugin, expectedParameters[i].name);
        ASSERT_NE (p, nullptr) << expectedParameters[i].name;
        EXPECT_EQ (p->getText (p->getValue(), 256), juce::String (program21Texts[i])) << expectedParameters[i].name;
    }
    EXPECT_EQ (juce::roundToInt (program->getValue() * 39.0f), 20);

    // The host's view and the plug-in's saved state agree control by control.
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    auto restored = instanceFromState (state, [this] (juce::AudioPluginInstance& r) { return sameValues (r, *plugin); });
    ASSERT_NE (restored, nullptr);
    for (const auto& e : expectedParameters)
        EXPECT_NEAR (findParameter (*plugin, e.name)->getValue(), findParameter (*restored, e.name)->getValue(), 1e-6f) << e.name;
    restored->releaseResources();
}

TEST_F (Vst3Host, EditsAndStateLoadsRightAfterAProgramChangeAreKept)
{
    auto* program = programParameter (*plugin);
    ASSERT_NE (program, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    // A user picks program 7 and at once moves two controls.
    program->setValue (programValue (6));
    findParameter (*plugin, "Filter Cutoff")->setValue (0.2f);
    findParameter (*plugin, "Output Trim")->setValue (0.5f);
    settle (*plugin, [this] { return shownText (*plugin, "Parallel Mix") == "85%"; });
    EXPECT_NEAR (findParameter (*plugin, "Filter Cutoff")->getValue(), 0.2f, 1e-6f);
    EXPECT_NEAR (findParameter (*plugin, "Output Trim")->getValue(), 0.5f, 1e-6f);
    EXPECT_EQ (findParameter (*plugin, "Parallel Mix")->getText (findParameter (*plugin, "Parallel Mix")->getValue(), 256), "85%")
        << "the rest of program 7 stays";

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    {
        auto check = instanceFromState (saved, holdsTheTwoEdits);
        ASSERT_NE (check, nullptr);
        EXPECT_NEAR (findParameter (*check, "Filter Cutoff")->getValue(), 0.2f, 1e-6f);
        EXPECT_NEAR (findParameter (*check, "Output Trim")->getValue(), 0.5f, 1e-6f);
        check->releaseResources();
    }

    // A host reopening the project selects the saved program, then at once restores the saved
    // state (and some hosts each saved value as well); the saved values win.
    for (const bool alsoWritesValues : { false, true })
    {
        auto reopened = loadPlugin();
        ASSERT_NE (reopened, nullptr);
        reopened->prepareToPlay (48000.0, 512);
        programParameter (*reopened)->setValue (programValue (6));
        reopened->setStateInformation (saved.getData(), (int) saved.getSize());
        if (alsoWritesValues)
        {
            findParameter (*reopened, "Filter Cutoff")->setValue (0.2f);
            findParameter (*reopened, "Output Trim")->setValue (0.5f);
        }
        settle (*reopened, [&] { return sameValues (*reopened, *plugin); });

        for (const auto& e : expectedParameters)
            EXPECT_NEAR (findParameter (*reopened, e.name)->getValue(), findParameter (*plugin, e.name)->getValue(), 1e-6f)
                << e.name << (alsoWritesValues ? ", values written too" : "");

        juce::MemoryBlock again;
        reopened->getStateInformation (again);
        auto check = instanceFromState (again, holdsTheTwoEdits);
        ASSERT_NE (check, nullptr);
        EXPECT_NEAR (findParameter (*check, "Filter Cutoff")->getValue(), 0.2f, 1e-6f);
        EXPECT_NEAR (findParameter (*check, "Output Trim")->getValue(), 0.5f, 1e-6f);
        check->releaseResources();
        reopened->releaseResources();
    }
}
