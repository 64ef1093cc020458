#pragma once

#include "engines/blocks/ChannelZoneLadderConstants.h"

#include <algorithm>
#include <limits>

namespace quillmarsh::tz48
{

/** The ladder's input drive and loop gain. They follow resonance, drive and temperature only, so
    they are formed again only when one of those moves (a value that is not finite never matches,
    so it is always formed again). */
struct ChannelZoneLadderDrive
{
    double temperatureFactor = 1.0;
    double inputDrive = 0.0;
    double resonanceBoost = 1.0;
    double loopK = 0.0;

    void update (double resonance, double drive, double temperatureK) noexcept
    {
        if (resonance == lastResonance && drive == lastDrive && temperatureK == lastTemperatureK)
            return;
        lastResonance = resonance;
        lastDrive = drive;
        lastTemperatureK = temperatureK;
        const double temperature = std::clamp (temperatureK, 250.0, 360.0);
        const double driveLevel = std::clamp (drive, 0.1, 8.0);
        const double r = std::clamp (resonance, 0.0, 1.0);
        const double k = 4.42 * r * r * (0.38 + 0.62 * r);
        temperatureFactor = ladderzone::roomTemperatureK / temperature;
        inputDrive = ladderzone::inputScale * driveLevel;
        resonanceBoost = 1.0 + 0.055 * k;
        loopK = k;
    }

private:
    double lastResonance = std::numeric_limits<double>::quiet_NaN();
    double lastDrive = std::numeric_limits<double>::quiet_NaN();
    double lastTemperatureK = std::numeric_limits<double>::quiet_NaN();
};

} // namespace quillmarsh::tz48
