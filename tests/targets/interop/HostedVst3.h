#pragma once

// The built VST3 plug-in hosted through JUCE's own VST3 hosting, and the way its component state
// carries the processor's state block. Shared by the interchange tests and the load/process bench.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace tz48test::hostedVst3
{

/** The bundle's one plug-in as a host lists it after a scan; null when it does not list exactly one. */
inline std::unique_ptr<juce::PluginDescription> describe (const juce::String& bundlePath)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundlePath);

    if (found.size() != 1)
        return {};

    return std::make_unique<juce::PluginDescription> (*found[0]);
}

/** An instance made the way a host makes one from its plug-in list (module load, component and
    controller set up); the caller prepares it. */
inline std::unique_ptr<juce::AudioPluginInstance> create (const juce::PluginDescription& description,
                                                          double rate, int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    return format.createInstanceFromDescription (description, rate, blockSize, error);
}

/** What the plug-in's component wrote into its state stream. JUCE's hosting keeps it as base64
    text in the "IComponent" element of the document it stores for the session. */
inline juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock session;
    plugin.getStateInformation (session);

    juce::MemoryBlock chunk;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (session.getData(), static_cast<int> (session.getSize())))
        if (auto* component = xml->getChildByName ("IComponent"))
            if (! chunk.fromBase64Encoding (component->getAllSubText()))
                chunk.reset();

    return chunk;
}

/** Restores a component state the way JUCE's hosting restores a session that holds only the
    component's stream (the controller follows the component). */
inline void setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& chunk)
{
    juce::XmlElement session ("VST3PluginState");
    session.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());

    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (session, data);
    plugin.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
}

/** The processor's own block inside a component state. JUCE's VST3 wrapper appends its private data
    after the processor's block: a zero 64-bit word, the private data, their size as a 64-bit
    little-endian word and the text "JUCEPrivateData". They are taken off the end exactly as the
    wrapper takes them off before it hands the rest to the processor. A chunk without that ending
    is returned whole; one whose ending does not add up gives an empty block. */
inline juce::MemoryBlock processorBlock (const juce::MemoryBlock& chunk)
{
    static constexpr char marker[] = "JUCEPrivateData";
    constexpr size_t markerSize = sizeof (marker) - 1;
    constexpr size_t wordSize = sizeof (uint64_t);

    const auto* bytes = static_cast<const uint8_t*> (chunk.getData());
    auto size = chunk.getSize();

    if (size < markerSize + 2 * wordSize || std::memcmp (bytes + size - markerSize, marker, markerSize) != 0)
        return chunk;

    uint64_t privateSize = 0;

    for (size_t b = 0; b < wordSize; ++b)
        privateSize |= static_cast<uint64_t> (bytes[size - markerSize - wordSize + b]) << (8 * b);

    const auto trailer = markerSize + 2 * wordSize;

    if (privateSize > size - trailer)
        return {};

    size -= trailer + static_cast<size_t> (privateSize);
    return juce::MemoryBlock (bytes, size);
}

} // namespace tz48test::hostedVst3
