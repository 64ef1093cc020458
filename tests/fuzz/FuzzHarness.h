#pragma once

#include "processor/Tz48AudioProcessor.h"
#include "files/Tz48SafeXml.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tz48fuzz
{

/** One processor for the whole run, made after the framework is up. Both live until the process
    ends: the framework's own shutdown lists are static objects that exit would tear down first. */
inline Tz48AudioProcessor& processor()
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    static auto* instance = new Tz48AudioProcessor();
    juce::ignoreUnused (framework);
    return *instance;
}

/** Stops the run when a loaded state broke one of the reader's promises. */
inline void require (bool condition, const char* what, int line)
{
    if (condition)
        return;
    std::fprintf (stderr, "broken promise at line %d: %s\n", line, what);
    std::abort();
}

#define TZ48_FUZZ_REQUIRE(condition) tz48fuzz::require ((condition), #condition, __LINE__)

/** Whatever was loaded: every parameter is finite and inside its range, every stored slot is
    finite with its selectors in range, the deck's settings are bounded, and the state saves to a
    document that reads back. */
inline void checkLoadedState (Tz48AudioProcessor& p)
{
    for (int i = 0; i < tz48params::numParameters; ++i)
    {
        auto* param = p.parameters.getParameter (tz48params::ids[(size_t) i]);
        const float v = p.plain (static_cast<tz48params::Index> (i));
        const auto& range = param->getNormalisableRange();
        TZ48_FUZZ_REQUIRE (std::isfinite (v) && v >= range.start && v <= range.end);
    }

    for (int slot = 0; slot < Tz48AudioProcessor::numSlots; ++slot)
    {
        const auto s = p.getSlotSettings (slot);
        const auto& e = s.params;
        TZ48_FUZZ_REQUIRE (s.engine <= 14 && e.hw <= 10 && e.chanMode <= 3 && e.modWave >= 0 && e.modWave <= 3 && e.noteRpt >= 0
                 && e.noteRpt <= 5);
        for (double v : { e.driveDb, e.outTrimDb, e.srOver, e.pitchSt, e.convTol, e.jitter, e.glitch, e.bleed, e.cutoff, e.res,
                          e.noise, e.msbTrim, e.mf6Ratio, e.opSlew, e.mix, e.envFilterSt, e.envRelMs, e.decayGrit, e.modRate,
                          e.modDepth, e.seqSwing, e.phClean, e.phSinc, e.phFold, e.phQuant, e.phGlitch, e.phMorph, e.phBits })
            TZ48_FUZZ_REQUIRE (std::isfinite (v));
        TZ48_FUZZ_REQUIRE (e.seqSwing >= 50.0 && e.seqSwing <= 75.0);
    }

    const auto& d = p.padDeck;
    for (size_t pad = 0; pad < 8; ++pad)
    {
        const float start = d.padChopStart[pad].load(), end = d.padChopEnd[pad].load();
        TZ48_FUZZ_REQUIRE (start >= 0.0f && start <= 0.96f && end > start && end <= 1.0f);
        TZ48_FUZZ_REQUIRE (d.padTuneSemitones[pad].load() >= -24.0f && d.padTuneSemitones[pad].load() <= 12.0f);
        TZ48_FUZZ_REQUIRE (d.padGainDb[pad].load() >= -24.0f && d.padGainDb[pad].load() <= 6.0f);
        for (size_t step = 0; step < 16; ++step)
            TZ48_FUZZ_REQUIRE (d.stepGrid[pad][step].load() <= 127);
    }
    TZ48_FUZZ_REQUIRE (p.getCurrentProgram() >= 0 && p.getCurrentProgram() < 40);
    TZ48_FUZZ_REQUIRE (! p.isLoadingState());

    juce::MemoryBlock block;
    p.getStateInformation (block);
    TZ48_FUZZ_REQUIRE (quillmarsh::tz48::files::parseStateBlock (block.getData(), (int) block.getSize()) != nullptr);
}

} // namespace tz48fuzz
