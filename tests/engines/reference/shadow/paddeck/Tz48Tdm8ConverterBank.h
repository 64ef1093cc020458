// Reference copy: the pad deck's converter bank as it stepped each voice on its own, before the
// voices' stages were stored and stepped lane by lane.

#pragma once

#include "engines/EngineParams.h"
#include "engines/blocks/BandLimitedTables.h"
#include "engines/blocks/ChannelZoneFilter.h"
#include "engines/blocks/ConverterClock.h"
#include "engines/blocks/InputStage.h"
#include "engines/blocks/LadderDacTable.h"
#include "engines/blocks/Oversampler.h"
#include "engines/blocks/RandomStream.h"
#include "engines/blocks/SarConverter.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** Stereo position of each pad, -1 left .. 1 right. */
inline constexpr std::array<double, 8> padPanPositions { 0.0, 0.0, -0.15, 0.15, -0.35, 0.35, -0.55, 0.55 };

/** One host-rate sample of the eight converted voices and their panned stereo sum. */
struct Tdm8VoiceFrame
{
    std::array<double, 8> voice {};
    double left = 0.0;
    double right = 0.0;
};

#include "EarlierConverterBank.h"

} // namespace quillmarsh::tz48
