#include "engines/blocks/Oversampler.h"

#include "engines/ITz48Engine.h"

#include <cmath>

namespace quillmarsh::tz48
{

void Oversampler::prepare (double hostRate) noexcept
{
    // A rate that is not finite runs the model directly at the default working rate, so the
    // owner never derives its coefficients from a poisoned rate.
    if (! std::isfinite (hostRate))
    {
        osFactor = 1;
        osRate = flooredRate (hostRate);
    }
    else
    {
        osFactor = oversamplingFactorFor (hostRate);
        osRate = flooredRate (osFactor * hostRate);
    }

    reset();
}

void Oversampler::reset() noexcept
{
    stage5.reset();
    stage3.reset();
}

} // namespace quillmarsh::tz48
