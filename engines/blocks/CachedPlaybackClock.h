#pragma once

#include "engines/EngineParams.h"
#include "engines/PlaybackClock.h"

#include <cstdint>

namespace quillmarsh::tz48
{

/** The playback clock of a settings block, recomputed only when one of the settings it depends on
    (profile, rate override, pitch, +45 RPM switch) moved. For engines that take their clock from
    the live settings every host sample: the result is the same as calling computePlaybackClock
    each time, without its exponential and divider snapping when nothing changed. */
class CachedPlaybackClock
{
public:
    /** Brings the clock up to date with a settings block; true when it was recomputed. */
    bool refresh (const EngineParams& params) noexcept
    {
        if (params.hw == lastHw && params.srOver == lastSrOver && params.pitchSt == lastPitchSt
            && params.hot45 == lastHot45)
            return false;

        lastHw = params.hw;
        lastSrOver = params.srOver;
        lastPitchSt = params.pitchSt;
        lastHot45 = params.hot45;
        playbackClock = computePlaybackClock (profileFor (params.hw), params, -1.0);
        return true;
    }

    /** Makes the next refresh recompute, whatever the settings. */
    void invalidate() noexcept
    {
        lastHw = noProfile;
        lastSrOver = -1.0;
    }

    /** The clock of the last refresh. */
    const PlaybackClock& clock() const noexcept { return playbackClock; }

private:
    // A profile index and a rate override that no settings block carries, so that the first
    // refresh always computes.
    static constexpr uint8_t noProfile = 0xFF;

    PlaybackClock playbackClock;
    uint8_t lastHw = noProfile;
    double lastSrOver = -1.0;
    double lastPitchSt = 0.0;
    uint8_t lastHot45 = 0;
};

} // namespace quillmarsh::tz48
