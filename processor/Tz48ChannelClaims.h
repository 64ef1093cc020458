#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmarsh::tz48
{

/** The output channels of one block that have been given memory to write, in the order they are
    written. A host chooses the memory of the outputs it does not use and may let several channels
    overlap: one scratch buffer for all of them, the main pair's own buffers, or pieces of one
    allocation that run into each other. A channel whose samples share any memory with a channel
    claimed before it is left out, so every sample of the host's memory is written by one channel
    only, the first one on it.

    The list lives in storage the caller sized beforehand (one place per channel): claiming never
    allocates, and may run on the audio thread. Header-only, so that the processor and the plug-in
    wrappers that copy into a host's buffers follow the one rule. */
class Tz48ChannelClaims
{
public:
    Tz48ChannelClaims (const float** storage, size_t capacity, size_t numSamples) noexcept
        : claimed (storage), room (capacity), samples (numSamples)
    {
    }

    /** Whether two channels of numSamples samples each share any memory (never for a null channel). */
    static bool overlap (const float* a, const float* b, size_t numSamples) noexcept
    {
        if (a == nullptr || b == nullptr || numSamples == 0)
            return false;

        const auto x = reinterpret_cast<std::uintptr_t> (a);
        const auto y = reinterpret_cast<std::uintptr_t> (b);
        const auto bytes = static_cast<std::uintptr_t> (numSamples) * sizeof (float);
        return x < y + bytes && y < x + bytes;
    }

    /** Whether the channel shares memory with one claimed before. */
    bool claimedBefore (const float* channel) const noexcept
    {
        for (size_t i = 0; i < count; ++i)
            if (overlap (channel, claimed[i], samples))
                return true;

        return false;
    }

    /** Claims a channel that is not null and shares no memory with one claimed before; false when
        the channel is to be left out. */
    bool claim (const float* channel) noexcept
    {
        if (channel == nullptr || claimedBefore (channel))
            return false;

        if (count < room)
            claimed[count++] = channel;

        return true;
    }

private:
    const float** claimed;
    size_t room;
    size_t samples;
    size_t count = 0;
};

} // namespace quillmarsh::tz48
