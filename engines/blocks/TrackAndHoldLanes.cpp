#include "engines/blocks/TrackAndHoldLanes.h"

#include "engines/ITz48Engine.h"

#include <cmath>

namespace quillmarsh::tz48
{

TrackAndHoldLanes::TrackAndHoldLanes() noexcept
{
    prepare (192000.0);
}

void TrackAndHoldLanes::prepare (double sampleRate) noexcept
{
    rate = flooredRate (sampleRate);
    cappedTrackGain = trackAndHoldDetail::holdCoefficient (trackAndHoldDetail::trackGainCap);
    cappedTrackLimit = trackAndHoldDetail::cappedTrackLimit (rate);
    reset();
}

void TrackAndHoldLanes::reset() noexcept
{
    held.fill (0.0);
    for (auto& h : history)
        h.fill (0.0);
    historyCount = 0;
}

void TrackAndHoldLanes::process (const double x[numLanes], double tolerance) noexcept
{
    std::array<double, numLanes> y {};
    if (tolerance <= 1.0e-9)
    {
        for (size_t l = 0; l < numLanes; ++l)
            y[l] = held[l] = x[l];
    }
    else
    {
        // The switch resistance grows with the signal, narrowing the track bandwidth; the hold
        // capacitor follows through a trapezoidal one-pole with a prewarped gain.
        std::array<double, numLanes> c {};
        for (size_t l = 0; l < numLanes; ++l)
        {
            const double k = trackAndHoldDetail::signalFactor (x[l], tolerance);
            c[l] = k <= cappedTrackLimit
                       ? cappedTrackGain
                       : trackAndHoldDetail::holdCoefficient (trackAndHoldDetail::trackGain (k, rate));
        }
        for (size_t l = 0; l < numLanes; ++l)
        {
            y[l] = c[l] * (x[l] - held[l]) + held[l];
            held[l] = 2.0 * y[l] - held[l];
        }
    }

    const uint32_t slot = historyCount & 7u;
    for (size_t l = 0; l < numLanes; ++l)
    {
        // A non-finite input (or tolerance) would stay in the hold for good: drop it.
        if (! (std::isfinite (y[l]) && std::isfinite (held[l])))
        {
            y[l] = 0.0;
            held[l] = 0.0;
        }
        history[l][slot] = y[l];
    }
    ++historyCount;
}

} // namespace quillmarsh::tz48
