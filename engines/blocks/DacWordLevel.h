#pragma once

#include "engines/EngineParams.h"
#include "engines/blocks/ConverterWord.h"
#include "engines/blocks/LadderDacTable.h"
#include "engines/blocks/OutputFilterBank.h"

namespace quillmarsh::tz48
{

/** True on the machines whose DAC plays the decoded sample value: those that store a companded or
    floating-point value, and those that filter digitally before the DAC. The others play the
    ladder's level of the word. */
constexpr bool dacPlaysSampleValue (const ConverterProfile& profile) noexcept
{
    return (profile.encoderKind >= 2 && profile.encoderKind <= 5) || profile.filterKind == 6 || profile.filterKind == 7;
}

/** The level a stored word sets on the DAC: the ladder's per-word level, or (with fromSampleValue)
    the word's value on the bipolar scale, run through the machine's digital filter chip unless the
    post filters are bypassed. The chips advance one step per call. */
inline double dacLevelForWord (const SampleWord& w, bool fromSampleValue, const LadderDacTable& ladder,
                               OutputFilterBank& filters, const ConverterProfile& profile, const EngineParams& params,
                               double cutoffHz, double clockRate) noexcept
{
    if (! fromSampleValue)
        return ladder.levelOf (w.word);

    const double level = w.value / 32768.0;
    if (params.bypPost != 0)
        return level;
    if (profile.filterKind == 6)
        return filters.ymBiquad().process (level, cutoffHz, params.res, clockRate);
    if (profile.filterKind == 7)
        return filters.tvfSvf().process (level, cutoffHz, params.res, clockRate);
    return level;
}

} // namespace quillmarsh::tz48
