#include "engines/QM01_Tickloom12Engine.h"

#include <cmath>

namespace quillmarsh::tz48::engines
{

void QM01_Tickloom12Engine::prepare (double sampleRate, int)
{
    path.prepare (sampleRate);
    path.updateDerived (-1.0);
    path.reset();
}

void QM01_Tickloom12Engine::reset()
{
    path.reset();
}

void QM01_Tickloom12Engine::setParams (const EngineParams& newParams)
{
    path.setParams (newParams);
    path.updateDerived (-1.0);
}

double QM01_Tickloom12Engine::processSample (double input) noexcept
{
    beginStagedSample (input);
    runStagedSample();
    return endStagedSample();
}

void QM01_Tickloom12Engine::beginStagedSample (double input) noexcept
{
    // A non-finite sample clears the whole unit; the sample is 0 and the next finite one starts
    // from the reset state.
    if (! path.beginHostSample (stages, input, [this] (double x) noexcept { path.trackFront (x); }))
        reset();
}

void QM01_Tickloom12Engine::runStagedSample() noexcept
{
    path.runHostSample (stages, [this] (double x) noexcept { path.trackFront (x); }, [this]() noexcept { return path.settleFront(); });
}

double QM01_Tickloom12Engine::endStagedSample() noexcept
{
    const double y = path.endHostSample (stages);

    // Whatever the settings, no non-finite value may stay in the filters' states.
    if (! std::isfinite (y))
    {
        reset();
        return 0.0;
    }
    return y;
}

} // namespace quillmarsh::tz48::engines
