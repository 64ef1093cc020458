/*
 * Converts CLAP process-time data into JUCE forms. ClapPlayHead turns a block's transport event
 * into a JUCE position and moves it forward by the frames processed. MidiEventCollector translates
 * core-space CLAP note and MIDI events into a JUCE MidiBuffer. Its byte use is capped at the size
 * given to reserve, so any event that would go past that cap is dropped rather than growing the
 * buffer. Event times are clamped into the current block.
 */
#include "ClapEventBridge.h"

#include <clap/fixedpoint.h>

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48::clapwrap
{

namespace
{
    // A MIDI buffer entry carries its sample position and size ahead of the message bytes.
    constexpr size_t midiEntryOverhead = sizeof (int32_t) + sizeof (uint16_t);

    // Fixed-point times are divided by their factor, so twice the factor gives 2.0.
    double beatsFrom (clap_beattime t) noexcept { return static_cast<double> (t) / static_cast<double> (CLAP_BEATTIME_FACTOR); }
    double secondsFrom (clap_sectime t) noexcept { return static_cast<double> (t) / static_cast<double> (CLAP_SECTIME_FACTOR); }

    // Maps 0..1 onto 0..127 with rounding, never below lowest; 0.5 becomes 64 (63.5 rounded), and
    // a non-finite value gives lowest.
    uint8_t velocityByte (double velocity, uint8_t lowest) noexcept
    {
        if (! std::isfinite (velocity))
            return lowest;

        const auto v = static_cast<int> (std::lround (std::clamp (velocity, 0.0, 1.0) * 127.0));
        return static_cast<uint8_t> (std::clamp (v, static_cast<int> (lowest), 127));
    }
}

//==============================================================================
void ClapPlayHead::setTransport (const clap_event_transport_t* transport, double sampleRate) noexcept
{
    // A non-positive rate falls back to 48000, so advance never divides by zero.
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    valid = transport != nullptr;
    // The position is cleared every block, so a field whose flag is missing this time stays
    // absent.
    info = {};

    if (! valid)
        return;

    const auto flags = transport->flags;

    if ((flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
        info.setBpm (transport->tempo);

    if ((flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0)
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { transport->tsig_num, transport->tsig_denom });

    if ((flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0)
    {
        info.setPpqPosition (beatsFrom (transport->song_pos_beats));
        info.setPpqPositionOfLastBarStart (beatsFrom (transport->bar_start));
        info.setBarCount (transport->bar_number);

        if ((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0)
            info.setLoopPoints (juce::AudioPlayHead::LoopPoints { beatsFrom (transport->loop_start_beats),
                                                                  beatsFrom (transport->loop_end_beats) });
    }

    if ((flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0)
    {
        const auto seconds = secondsFrom (transport->song_pos_seconds);
        info.setTimeInSeconds (seconds);
        // The sample position comes from seconds times rate, so 1.5 s at 48000 Hz gives 72000.
        info.setTimeInSamples (static_cast<int64_t> (std::llround (seconds * rate)));
    }

    info.setIsPlaying ((flags & CLAP_TRANSPORT_IS_PLAYING) != 0);
    info.setIsRecording ((flags & CLAP_TRANSPORT_IS_RECORDING) != 0);
    info.setIsLooping ((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0);
}

void ClapPlayHead::advance (uint32_t frames) noexcept
{
    // With no transport, or while stopped, the position stays where it is.
    if (! valid || ! info.getIsPlaying())
        return;

    const auto seconds = static_cast<double> (frames) / rate;

    if (auto t = info.getTimeInSeconds())
        info.setTimeInSeconds (*t + seconds);

    if (auto s = info.getTimeInSamples())
        info.setTimeInSamples (*s + static_cast<int64_t> (frames));

    // PPQ moves on by the beats elapsed: 512 frames at 48000 Hz and 120 BPM add about 0.0213
    // beats.
    if (auto ppq = info.getPpqPosition())
        if (auto bpm = info.getBpm())
            info.setPpqPosition (*ppq + seconds * *bpm / 60.0);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ClapPlayHead::getPosition() const
{
    if (! valid)
        return {};

    return info;
}

//==============================================================================
void MidiEventCollector::reserve (size_t capacityBytes)
{
    // Allocates the storage up front and records the byte budget that addRaw checks against.
    midi.ensureSize (capacityBytes);
    capacity = capacityBytes;
    clear();
}

void MidiEventCollector::clear() noexcept
{
    midi.clear();
    used = 0;
}

void MidiEventCollector::addRaw (const uint8_t* bytes, int size, int sample) noexcept
{
    // Each entry costs its bytes plus the overhead, so a 3-byte note message uses 9 bytes.
    const auto need = static_cast<size_t> (size) + midiEntryOverhead;

    // Drops empty messages and any message that would overrun the budget, keeping the ones already
    // added.
    if (size <= 0 || used + need > capacity)
        return;

    midi.addEvent (bytes, size, sample);
    used += need;
}

void MidiEventCollector::addNoteEnd (int channel, int key, int sample) noexcept
{
    // A wildcard (-1) reaches every channel, and every key by "all notes off".
    const int firstChannel = (channel >= 0 && channel < 16) ? channel : 0;
    const int lastChannel = (channel >= 0 && channel < 16) ? channel : 15;

    for (int ch = firstChannel; ch <= lastChannel; ++ch)
    {
        if (key >= 0 && key < 128)
        {
            const uint8_t m[3] = { static_cast<uint8_t> (0x80 | ch), static_cast<uint8_t> (key), 0 };
            addRaw (m, 3, sample);
        }
        else
        {
            // A key out of range sends control change 123, all notes off, on each channel covered.
            const uint8_t m[3] = { static_cast<uint8_t> (0xB0 | ch), 123, 0 };
            addRaw (m, 3, sample);
        }
    }
}

void MidiEventCollector::add (const clap_event_header_t& event, uint32_t frames) noexcept
{
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID)
        return;

    // Times at or past the block end land on its last frame; a block of zero frames puts every
    // event at 0.
    const auto lastFrame = frames > 0 ? frames - 1 : 0u;
    const auto sample = static_cast<int> (std::min (event.time, lastFrame));

    switch (event.type)
    {
        case CLAP_EVENT_NOTE_ON:
        {
            // Each size check makes sure the header really belongs to the larger struct before it
            // is read as one.
            if (event.size < sizeof (clap_event_note_t))
                return;

            const auto& n = reinterpret_cast<const clap_event_note_t&> (event);

            // Keys out of range are dropped, while a channel out of range is sent on channel 0.
            if (n.key < 0 || n.key > 127)
                return;

            // A CLAP note-on of velocity 0 is still a note-on; MIDI would read 0 as a note-off.
            const auto channel = (n.channel >= 0 && n.channel < 16) ? n.channel : 0;
            const uint8_t m[3] = { static_cast<uint8_t> (0x90 | channel), static_cast<uint8_t> (n.key),
                                   velocityByte (n.velocity, 1) };
            addRaw (m, 3, sample);
            return;
        }

        case CLAP_EVENT_NOTE_OFF:
        case CLAP_EVENT_NOTE_CHOKE:
        {
            if (event.size < sizeof (clap_event_note_t))
                return;

            const auto& n = reinterpret_cast<const clap_event_note_t&> (event);
            // A choke ends the note the same way as a note-off, including the -1 wildcards.
            addNoteEnd (n.channel, n.key, sample);
            return;
        }

        case CLAP_EVENT_MIDI:
        {
            if (event.size < sizeof (clap_event_midi_t))
                return;

            const auto& m = reinterpret_cast<const clap_event_midi_t&> (event);
            const auto status = m.data[0];

            // Running status cannot be followed across events, and a system exclusive message
            // arrives as its own event type.
            if (status < 0x80 || status == 0xF0 || status == 0xF7)
                return;

            // Only as many of the three data bytes as the status byte implies are copied.
            addRaw (m.data, juce::MidiMessage::getMessageLengthFromFirstByte (status), sample);
            return;
        }

        case CLAP_EVENT_MIDI_SYSEX:
        {
            if (event.size < sizeof (clap_event_midi_sysex_t))
                return;

            const auto& s = reinterpret_cast<const clap_event_midi_sysex_t&> (event);

            // The message has to start with 0xF0 and have at least 2 bytes; anything over 0xFFFF
            // bytes is refused, because the size field of a MidiBuffer entry is 16 bits.
            if (s.buffer == nullptr || s.size < 2 || s.size > 0xFFFFu || s.buffer[0] != 0xF0)
                return;

            addRaw (s.buffer, static_cast<int> (s.size), sample);
            return;
        }

        // Every other event type, such as parameter or transport events, is ignored here.
        default:
            return;
    }
}

} // namespace quillmarsh::tz48::clapwrap
