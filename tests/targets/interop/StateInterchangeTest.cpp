// One saved state for both plug-in formats: a block written by the VST3 plug-in opens in the CLAP
// plug-in with the same settings and is written back unchanged, and the other way round. The
// VST3 plug-in is hosted through JUCE's VST3 hosting, the CLAP plug-in through our own test host;
// both are the built files a user installs.

#include "ClapTestHost.h"
#include "HostedVst3.h"
#include "../../MessageLoopWaits.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace tz48test;

namespace
{

const juce::String vst3Bundle { TZ48_VST3_BUNDLE };
const std::string clapPath { TZ48_CLAP_PATH };
const std::string clapId { TZ48_CLAP_ID };

// A host can automate the Arena's slot selection too; the round trip of that case is the CLAP
// host test's, so the cases here leave the selection where it is.
const char* const slotSelection = "Active Arena Slot";

std::vector<uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    const auto* b = static_cast<const uint8_t*> (block.getData());
    return { b, b + block.getSize() };
}

juce::MemoryBlock blockOf (const std::vector<uint8_t>& bytes)
{
    return { bytes.data(), bytes.size() };
}

/** The checks every processor state block passes: "VC2!", the text's length as a little-endian
    word, the text and its terminating zero, nothing after it. */
void expectProcessorBlock (const juce::MemoryBlock& block)
{
    ASSERT_GT (block.getSize(), 9u);
    const auto* b = static_cast<const uint8_t*> (block.getData());
    EXPECT_EQ (std::memcmp (b, "VC2!", 4), 0);
    const auto length = static_cast<uint32_t> (b[4]) | (static_cast<uint32_t> (b[5]) << 8)
                        | (static_cast<uint32_t> (b[6]) << 16) | (static_cast<uint32_t> (b[7]) << 24);
    EXPECT_EQ (8u + length + 1u, block.getSize());
    EXPECT_EQ (b[block.getSize() - 1], 0u);
}

juce::AudioProcessorParameter* vst3Parameter (juce::AudioPluginInstance& plugin, const char* name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (256) == name)
            return p;

    return nullptr;
}

//==============================================================================
class StateInterchange : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        clapModule = std::make_unique<ClapModule>();
        clapLoaded = clapModule->load (clapPath, clapError);
        vst3Description = hostedVst3::describe (vst3Bundle);
    }

    static void TearDownTestSuite()
    {
        clapModule.reset();
        vst3Description.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE (clapLoaded) << clapPath << ": " << clapError;
        ASSERT_NE (vst3Description, nullptr) << vst3Bundle << " does not describe one plug-in";
    }

    void TearDown() override
    {
        EXPECT_EQ (host.threadViolations.load(), 0) << "the CLAP plug-in called its host from a wrong thread";
    }

    std::unique_ptr<juce::AudioPluginInstance> makeVst3()
    {
        juce::String error;
        auto plugin = hostedVst3::create (*vst3Description, rate, blockSize, error);
        EXPECT_TRUE (error.isEmpty()) << error;

        if (plugin != nullptr)
        {
            plugin->enableAllBuses();
            plugin->prepareToPlay (rate, blockSize);
        }

        return plugin;
    }

    std::unique_ptr<PluginRig> makeClap()
    {
        auto rig = std::make_unique<PluginRig> (*clapModule, host, clapId);
        return rig->valid() ? std::move (rig) : nullptr;
    }

    /** One block through the VST3 plug-in, which hands it the queued parameter changes. What the
        plug-in reports back reaches the host's view of the parameters through the message loop. */
    static void processVst3 (juce::AudioPluginInstance& plugin)
    {
        juce::AudioBuffer<float> buffer (std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()),
                                         blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin.processBlock (buffer, midi);
    }

    /** The processor block the VST3 plug-in writes now. */
    static juce::MemoryBlock vst3Block (juce::AudioPluginInstance& plugin)
    {
        return hostedVst3::processorBlock (hostedVst3::componentState (plugin));
    }

    /** Whether every CLAP parameter has a VST3 parameter of the same name showing the same text. */
    static bool sameSettings (juce::AudioPluginInstance& vst3, const PluginRig& clap)
    {
        const auto* params = clap.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        if (params == nullptr)
            return false;

        for (const auto& info : clap.paramInfos())
        {
            auto* p = vst3Parameter (vst3, info.name);
            char text[CLAP_NAME_SIZE] {};
            if (p == nullptr || ! params->value_to_text (clap.get(), info.id, clap.paramValue (info.id), text, sizeof (text))
                || p->getCurrentValueAsText() != juce::String::fromUTF8 (text))
                return false;
        }
        return true;
    }

    /** Runs the VST3 host's message loop until its view of the parameters shows the settings the
        CLAP plug-in shows, then checks them one by one. */
    void expectSameSettingsOnceReported (juce::AudioPluginInstance& vst3, const PluginRig& clap)
    {
        EXPECT_TRUE (runMessagesUntil ([&] { return sameSettings (vst3, clap); }, "the VST3 host's view to show the settings"));
        expectSameSettings (vst3, clap);
    }

    /** Both plug-ins show the same settings: every CLAP parameter has a VST3 parameter of the same
        name showing the same text. */
    void expectSameSettings (juce::AudioPluginInstance& vst3, const PluginRig& clap)
    {
        const auto* params = clap.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        ASSERT_NE (params, nullptr);
        const auto infos = clap.paramInfos();
        ASSERT_FALSE (infos.empty());

        for (const auto& info : infos)
        {
            SCOPED_TRACE (info.name);
            auto* p = vst3Parameter (vst3, info.name);
            ASSERT_NE (p, nullptr);

            char text[CLAP_NAME_SIZE] {};
            ASSERT_TRUE (params->value_to_text (clap.get(), info.id, clap.paramValue (info.id), text, sizeof (text)));
            EXPECT_EQ (p->getCurrentValueAsText(), juce::String::fromUTF8 (text));
        }
    }

    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 256;

    static inline std::unique_ptr<ClapModule> clapModule;
    static inline bool clapLoaded = false;
    static inline std::string clapError;
    static inline std::unique_ptr<juce::PluginDescription> vst3Description;

    TestHost host;
};

//==============================================================================
TEST_F (StateInterchange, Vst3BlockOpensInClap)
{
    // How the VST3 instance was set up before its state was taken.
    enum class Setup { fresh, factoryProgram, everyParameterMoved };
    struct Case { const char* what; Setup setup; };
    const Case cases[] = { { "a fresh instance", Setup::fresh },
                           { "a factory program", Setup::factoryProgram },
                           { "every parameter moved by the host", Setup::everyParameterMoved } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto vst3 = makeVst3();
        ASSERT_NE (vst3, nullptr);

        if (c.setup == Setup::factoryProgram)
        {
            ASSERT_GT (vst3->getNumPrograms(), 7);
            vst3->setCurrentProgram (7);
        }
        else if (c.setup == Setup::everyParameterMoved)
        {
            auto clapNames = makeClap();
            ASSERT_NE (clapNames, nullptr);

            for (const auto& info : clapNames->paramInfos())
            {
                if (std::strcmp (info.name, slotSelection) == 0)
                    continue;

                auto* p = vst3Parameter (*vst3, info.name);
                ASSERT_NE (p, nullptr) << info.name;
                p->setValueNotifyingHost (p->getDefaultValue() >= 1.0f ? 0.0f : 1.0f);
            }
        }

        processVst3 (*vst3);
        const auto chunk = hostedVst3::componentState (*vst3);
        const auto block = hostedVst3::processorBlock (chunk);
        expectProcessorBlock (block);
        EXPECT_GT (chunk.getSize(), block.getSize()) << "the VST3 wrapper's own data follows the block";

        auto clap = makeClap();
        ASSERT_NE (clap, nullptr);
        ASSERT_TRUE (clap->loadState (bytesOf (block)));
        EXPECT_EQ (clap->saveState(), bytesOf (block));

        // The parameters as a VST3 host shows them once it has restored the block.
        auto reopened = makeVst3();
        ASSERT_NE (reopened, nullptr);
        hostedVst3::setComponentState (*reopened, block);
        expectSameSettings (*reopened, *clap);

        // The instance the block came from shows the same values too (a program change reaches the host).
        expectSameSettingsOnceReported (*vst3, *clap);

        if (c.setup == Setup::factoryProgram)
        {
            auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
            ASSERT_NE (xml, nullptr);
            EXPECT_EQ (xml->getIntAttribute ("program", -1), 7);
        }

        // A whole component stream pasted as it is reads the same: the block's own length ends it.
        auto pasted = makeClap();
        ASSERT_NE (pasted, nullptr);
        ASSERT_TRUE (pasted->loadState (bytesOf (chunk)));
        EXPECT_EQ (pasted->saveState(), bytesOf (block));
    }
}

TEST_F (StateInterchange, ClapBlockOpensInVst3)
{
    auto clap = makeClap();
    ASSERT_NE (clap, nullptr);

    for (const auto& info : clap->paramInfos())
        if (std::strcmp (info.name, slotSelection) != 0)
            clap->in.paramValue (0, info.id, info.default_value == info.min_value ? info.max_value : info.min_value);

    const auto* params = clap->extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);
    params->flush (clap->get(), clap->in.list(), clap->out.list());
    const auto saved = clap->saveState();
    const auto block = blockOf (saved);
    expectProcessorBlock (block);

    auto vst3 = makeVst3();
    ASSERT_NE (vst3, nullptr);
    hostedVst3::setComponentState (*vst3, block);
    processVst3 (*vst3);

    expectSameSettingsOnceReported (*vst3, *clap);
    EXPECT_EQ (bytesOf (vst3Block (*vst3)), saved);
}

TEST_F (StateInterchange, SettingsOutsideTheParametersTravelBothWays)
{
    // Pad tuning, chop, the step grid and the program number live only in the block.
    auto source = makeClap();
    ASSERT_NE (source, nullptr);
    const auto saved = source->saveState();
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.data(), static_cast<int> (saved.size()));
    ASSERT_NE (xml, nullptr);

    auto* tuning = xml->getChildByName ("Tdm8PadTuning");
    auto* chop = xml->getChildByName ("Tdm8PadChop");
    auto* grid = xml->getChildByName ("Tdm8SeqGrid");
    ASSERT_TRUE (tuning != nullptr && chop != nullptr && grid != nullptr);
    xml->setAttribute ("program", 12);
    tuning->setAttribute ("pad0St", "-3.5");
    tuning->setAttribute ("pad7St", "7.25");
    chop->setAttribute ("p2Rev", 1);
    chop->setAttribute ("p2Start", "0.125");
    chop->setAttribute ("p5GainDb", "-6.5");
    grid->setAttribute ("pattern", 2);
    grid->setAttribute ("row3", "0,127,0,64,0,0,100,0,0,0,0,1,0,0,0,90");

    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);

    // Either format reads the edited block and both write the same block back.
    auto clap = makeClap();
    ASSERT_NE (clap, nullptr);
    ASSERT_TRUE (clap->loadState (bytesOf (edited)));
    const auto fromClap = clap->saveState();

    auto vst3 = makeVst3();
    ASSERT_NE (vst3, nullptr);
    hostedVst3::setComponentState (*vst3, edited);
    const auto fromVst3 = bytesOf (vst3Block (*vst3));

    EXPECT_EQ (fromVst3, fromClap);

    auto reread = juce::AudioProcessor::getXmlFromBinary (fromClap.data(), static_cast<int> (fromClap.size()));
    ASSERT_NE (reread, nullptr);
    EXPECT_EQ (reread->getIntAttribute ("program"), 12);
    EXPECT_EQ (reread->getChildByName ("Tdm8PadTuning")->getStringAttribute ("pad0St"), "-3.5");
    EXPECT_EQ (reread->getChildByName ("Tdm8PadChop")->getIntAttribute ("p2Rev"), 1);
    EXPECT_EQ (reread->getChildByName ("Tdm8SeqGrid")->getStringAttribute ("row3"), grid->getStringAttribute ("row3"));

    // And the VST3's block opens in a second CLAP instance unchanged.
    auto second = makeClap();
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (second->loadState (fromVst3));
    EXPECT_EQ (second->saveState(), fromVst3);
}

TEST (VstComponentState, ProcessorBlockIsTakenOffTheWrappersTrailer)
{
    const std::vector<uint8_t> body { 'V', 'C', '2', '!', 2, 0, 0, 0, 'x', 0 };

    // Trailer as the VST3 wrapper writes it: zero word, private data, its size, the marker.
    juce::MemoryOutputStream out;
    out.write (body.data(), body.size());
    out.writeInt64 (0);
    const char privateData[] = "abc";
    out.write (privateData, 3);
    out.writeInt64 (3);
    out << "JUCEPrivateData";

    EXPECT_EQ (bytesOf (hostedVst3::processorBlock (out.getMemoryBlock())), body);

    // No trailer: the chunk is the block. A trailer claiming more than there is: nothing.
    EXPECT_EQ (bytesOf (hostedVst3::processorBlock (blockOf (body))), body);

    juce::MemoryOutputStream bad;
    bad.write (body.data(), body.size());
    bad.writeInt64 (1000);
    bad << "JUCEPrivateData";
    EXPECT_EQ (hostedVst3::processorBlock (bad.getMemoryBlock()).getSize(), 0u);
}

} // namespace
