#pragma once

#include "engines/blocks/HalfbandStage.h"

#include <cstdint>

namespace quillmarsh::tz48
{

/** Runs a per-sample converter model at 1, 2 or 4 times the host rate: the host sample is brought
    up through the half-band stages, the model runs once per oversampled sample, and its outputs are
    brought back down to one host sample. The up and down halves are also callable on their own for
    owners that interleave several paths between them. */
class Oversampler
{
public:
    /** Largest factor; arrays handed to upsample and downsample hold this many samples. */
    static constexpr int maxFactor = 4;

    /** Chooses the factor for the host rate (1 for a rate that is not finite, which then runs at the
        default working rate), sets the oversampled rate (never below 8000 Hz) and clears both stages. */
    void prepare (double hostRate) noexcept;

    /** Clears both stages. */
    void reset() noexcept;

    /** 1, 2 or 4. */
    int32_t factor() const noexcept { return osFactor; }

    /** The oversampled rate in Hz. */
    double rateHz() const noexcept { return osRate; }

    /** Brings one host sample up: writes factor() samples in time order and returns their number. */
    int upsample (double x, double out[maxFactor]) noexcept
    {
        if (osFactor == 1)
        {
            out[0] = x;
            return 1;
        }

        const auto [u0, u1] = stage5.interpolate (x);
        if (osFactor == 2)
        {
            out[0] = u0;
            out[1] = u1;
            return 2;
        }

        // The second stage's interpolation states run on through both halves of this sample.
        const auto [q0, q1] = stage3.interpolate (u0);
        const auto [q2, q3] = stage3.interpolate (u1);
        out[0] = q0;
        out[1] = q1;
        out[2] = q2;
        out[3] = q3;
        return 4;
    }

    /** Brings factor() processed samples (in time order) back down to one host sample. */
    double downsample (const double in[maxFactor]) noexcept
    {
        if (osFactor == 1)
            return in[0];
        if (osFactor == 2)
            return stage5.decimate (in[0], in[1]);

        const double w0 = stage3.decimate (in[0], in[1]);
        const double w1 = stage3.decimate (in[2], in[3]);
        return stage5.decimate (w0, w1);
    }

    /** One host sample through the kernel (double -> double), called factor() times in time order. */
    template <typename Kernel>
    double process (double x, Kernel&& kernel)
    {
        double buffer[maxFactor];
        const int n = upsample (x, buffer);
        for (int i = 0; i < n; ++i)
            buffer[i] = kernel (buffer[i]);
        return downsample (buffer);
    }

private:
    int32_t osFactor = 4;
    double osRate = 192000.0;
    HalfbandStage5 stage5;
    HalfbandStage3 stage3;
};

} // namespace quillmarsh::tz48
