#pragma once

#include "engines/EngineParams.h"
#include "engines/ITz48Engine.h"
#include "engines/blocks/CachedPlaybackClock.h"

#include <cmath>

namespace quillmarsh::tz48
{

/** The converter's playback clock seen from the host rate: a phase that gains clockRate / hostRate
    per host sample and tells when a new converter word is taken. No oversampling: the hold edges
    land on host samples, which is the character of the simple reference methods. */
class HostRateHoldClock
{
public:
    /** Sets the working (host) rate and restarts the phase. */
    void prepare (double workingRate) noexcept
    {
        rate = workingRate;
        playbackClock.invalidate();
        reset();
    }

    /** Restarts the phase so that the next host sample takes a word at once. */
    void reset() noexcept { phase = 1.0; }

    /** Advances one host sample under a settings block; true when a new word is taken. */
    bool advance (const EngineParams& params) noexcept
    {
        if (playbackClock.refresh (params))
            increment = playbackClock.clock().clockRate / rate;

        phase += increment;
        if (phase < 1.0)
            return false;
        phase -= std::floor (phase);
        return true;
    }

private:
    CachedPlaybackClock playbackClock;
    double rate = defaultWorkingRate;
    double phase = 1.0;
    double increment = 0.0;
};

} // namespace quillmarsh::tz48
