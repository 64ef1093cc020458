#pragma once

#include "engines/blocks/Oversampler.h"

namespace quillmarsh::tz48
{

/** Eight Oversamplers prepared for the same host rate, their half-band states stored lane by lane
    and stepped together: each lane brings its samples up and down exactly as an Oversampler does.
    On a processor with AVX2 four lanes run in one register, with AVX-512 all eight; elsewhere the
    lanes run one after the other through the same kernel. */
class OversamplerLanes
{
public:
    static constexpr int numLanes = 8;
    static constexpr int maxFactor = Oversampler::maxFactor;

    OversamplerLanes() noexcept;

    /** Chooses the factor for the host rate as Oversampler::prepare does and clears every lane. */
    void prepare (double hostRate) noexcept;

    /** Clears every lane's stages. */
    void reset() noexcept;

    /** 1, 2 or 4. */
    int factor() const noexcept { return osFactor; }

    /** Brings one host sample of every lane up: out[i][lane] for the factor() samples in time order. */
    void upsample (const double x[numLanes], double out[maxFactor][numLanes]) noexcept;

    /** Brings factor() samples of every lane (in time order) back down to one host sample each. */
    void downsample (const double in[maxFactor][numLanes], double y[numLanes]) noexcept;

    /** Runs the vector lanes when the processor has them (the default: all eight in one register
        with AVX-512 unless wide is off, four with AVX2) or the portable ones. */
    void setVectorPath (bool enabled, bool wide = true) noexcept;

    /** The junctions of the all-pass chains, lane by lane: the up and down halves of the five- and
        three-section stages, each with branches A and B. */
    struct State
    {
        alignas (32) double up5[2][6][numLanes] {};
        alignas (32) double up3[2][4][numLanes] {};
        alignas (32) double down5[2][6][numLanes] {};
        alignas (32) double down3[2][4][numLanes] {};
    };

private:
    State state;
    int osFactor = 4;
    bool vectorPath = false;
    bool wideVectorPath = false;
};

} // namespace quillmarsh::tz48
