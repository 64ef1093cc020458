#pragma once

// Stands in for the product header when the engines are built against the earlier algorithm.
#include "ChannelZoneFilterReference.h"

#include <cstdint>

namespace quillmarsh::tz48
{
/** The earlier filter with the product's sample-in-parts calls; the whole sample runs at the finish,
    which gives the same result as long as nothing else uses the filter in between. */
class ChannelZoneFilter : public reference::ChannelZoneFilter
{
public:
    struct PendingSample
    {
        double x, cornerHz, resonance, drive, tolerance, gain, temperatureK;
        uint8_t zone;
    };

    void startSample (PendingSample& pending, double x, double cornerHz, double resonance, double drive,
                      double tolerance, uint8_t zone, double gain, double temperatureK) noexcept
    {
        pending = { x, cornerHz, resonance, drive, tolerance, gain, temperatureK, zone };
    }

    void stepSample (PendingSample&) const noexcept {}

    double finishSample (PendingSample& p) noexcept
    {
        return process (p.x, p.cornerHz, p.resonance, p.drive, p.tolerance, p.zone, p.gain, p.temperatureK);
    }
};
} // namespace quillmarsh::tz48
