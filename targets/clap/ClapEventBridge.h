#pragma once

#include <clap/events.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>

namespace quillmarsh::tz48::clapwrap
{

/** The host's transport of the current block, offered to the processor as its play head. */
class ClapPlayHead final : public juce::AudioPlayHead
{
public:
    /** Takes the block's transport (null for a free-running host). */
    void setTransport (const clap_event_transport_t* transport, double sampleRate) noexcept;

    /** Moves the position on by a part of a block that was handed to the processor on its own. */
    void advance (uint32_t frames) noexcept;

    juce::Optional<PositionInfo> getPosition() const override;

private:
    PositionInfo info;
    bool valid = false;
    double rate = 48000.0;
};

/** Note and MIDI events of the note port, gathered into a MIDI buffer whose storage is reserved
    before processing; an event that would outgrow the reserve is dropped rather than allocated. */
class MidiEventCollector
{
public:
    void reserve (size_t capacityBytes);

    /** Translates one host event; anything that is not a note or MIDI 1.0 event is ignored.
        The sample position is the event time, clamped into the block. */
    void add (const clap_event_header_t& event, uint32_t frames) noexcept;

    void clear() noexcept;
    bool isEmpty() const noexcept { return used == 0; }

    juce::MidiBuffer& buffer() noexcept { return midi; }

private:
    void addRaw (const uint8_t* bytes, int size, int sample) noexcept;
    void addNoteEnd (int channel, int key, int sample) noexcept;

    juce::MidiBuffer midi;
    size_t capacity = 0;
    size_t used = 0;
};

} // namespace quillmarsh::tz48::clapwrap
