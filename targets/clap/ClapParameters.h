#pragma once

#include <clap/ext/params.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quillmarsh::tz48::clapwrap
{

/** Stable CLAP id of a parameter: FNV-1a (32 bit) of its UTF-8 id string, never CLAP_INVALID_ID. */
clap_id hashParameterId (std::string_view parameterId) noexcept;

/** The processor's parameters as the host sees them: stable ids, plain-value ranges, and the
    changes made by the plug-in itself (editor, programs, state) waiting to be reported. */
class ClapParameters
{
public:
    /** One host-visible parameter. Its address is handed to the host as the CLAP cookie. */
    struct Entry
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        juce::RangedAudioParameter* ranged = nullptr;   // null for parameters without a range
        clap_id id = CLAP_INVALID_ID;
        uint32_t index = 0;
        double minValue = 0.0;
        double maxValue = 1.0;
        double defaultValue = 0.0;
        bool stepped = false;
        bool bypass = false;

        // Changes the plug-in made itself; written by any thread, drained by process or flush.
        std::atomic<float> pendingNormalised { 0.0f };
        std::atomic<uint32_t> pendingFlags { 0 };

        // A gesture is open whose begin the host was never sent: a values rescan carried what it
        // changed so far. Its begin goes out before the next value of it, and its end only then.
        std::atomic<bool> gestureUntold { false };
    };

    enum PendingFlag : uint32_t
    {
        pendingValue = 1u << 0,
        pendingGestureBegin = 1u << 1,
        pendingGestureEnd = 1u << 2
    };

    /** Reads the processor's flat parameter list; ids collide only by accident and are then
        moved to the next free value in declaration order, which keeps them stable. */
    explicit ClapParameters (juce::AudioProcessor& processorToWrap);

    uint32_t count() const noexcept { return static_cast<uint32_t> (entries.size()); }
    Entry* entryAt (uint32_t index) noexcept;

    /** Looks an entry up by its id (binary search over the sorted ids). */
    Entry* find (clap_id id, const void* cookie) noexcept;

    bool fillInfo (uint32_t index, clap_param_info_t& info) const;

    double plainFromNormalised (const Entry& e, double normalised) const noexcept;
    double normalisedFromPlain (const Entry& e, double plain) const noexcept;
    double currentPlainValue (const Entry& e) const noexcept;

    bool valueToText (const Entry& e, double plain, char* display, uint32_t size) const;
    bool textToValue (const Entry& e, const char* display, double& plain) const;

    /** Sets a parameter from a host event and tells the processor's other listeners (the editor),
        without reporting the change back to the host; a report of that parameter not sent yet is
        dropped, the host's value being the newer one. */
    void applyHostValue (Entry& e, double plain) noexcept;

    /** Records a change the plug-in made itself; returns true when nothing was pending before,
        i.e. when the host should be asked for a flush. */
    bool notePluginChange (uint32_t index, float normalised, uint32_t flag) noexcept;

    /** True while the host's value for this parameter is being applied on this thread: its echo
        is not reported back. A change the processor makes to another parameter meanwhile is. */
    static bool isApplyingHostValue (uint32_t index) noexcept;

    /** Drops the pending value reports (after its own state load the host reads the values itself);
        gesture reports stay, so that a gesture the host has seen begin also ends. */
    void discardPendingValues() noexcept;

    /** A values rescan is about to carry every current value to the host: the value reports not
        sent yet are dropped, and so are the gestures around them that the host never saw begin. A
        gesture still open goes on; the host hears of it with its next value. */
    void dropReportsCarriedByRescan() noexcept;

    /** Writes the pending reports as gesture and value events; reports the host cannot take
        stay pending for the next call. */
    void emitPending (const clap_output_events_t* out) noexcept;

    bool hasPending() const noexcept { return anyPending.load (std::memory_order_acquire); }

private:
    juce::AudioProcessor& processor;
    std::vector<std::unique_ptr<Entry>> entries;
    std::vector<std::pair<clap_id, uint32_t>> sortedIds;
    std::atomic<bool> anyPending { false };
};

} // namespace quillmarsh::tz48::clapwrap
