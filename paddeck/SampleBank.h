#pragma once

#include <array>
#include <string>
#include <vector>

namespace quillmarsh::tz48
{

/** The sounds of the eight pads: one mono sample and one display name per pad.

    A bank is built whole and then published through a shared pointer; once published nobody
    changes it, so the renderer, the waveform view and offline copies can read it without a lock. */
struct SampleBank
{
    static constexpr int numPads = 8;

    /** One mono sample per pad at the deck's rate, full scale +-1. */
    std::array<std::vector<float>, numPads> samples;

    /** Pad names in UTF-8, as the editor shows them. */
    std::array<std::string, numPads> names { "KICK", "MIN9 EP", "808 SUB", "LO TOM",
                                             "SNARE", "RIMSHOT", "CL-HAT", "OP-HAT*" };
};

} // namespace quillmarsh::tz48
