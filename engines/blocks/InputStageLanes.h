#pragma once

#include "engines/blocks/FilterSupport.h"

namespace quillmarsh::tz48
{

/** Eight input stages with the same settings, their states stored lane by lane and stepped
    together: each lane gives exactly what an InputStage with that lane's input gives (the DC
    blocker, preamp, anti-aliased saturation, slew limit and anti-alias low-pass). On a processor
    with AVX2 four lanes run in one register, with AVX-512 all eight; elsewhere the lanes run one
    after the other through the same kernel. */
class InputStageLanes
{
public:
    static constexpr int numLanes = 8;

    InputStageLanes() noexcept;

    /** Sets the working rate (floored at 8000 Hz; not finite gives the default rate) and clears every lane. */
    void prepare (double rate) noexcept;

    /** Clears every lane's filter, saturator and slew states. */
    void reset() noexcept;

    /** One sample of every lane, as InputStage::process with these settings; a lane whose input or
        output is not finite is cleared and gives 0. */
    void process (const double x[numLanes], double y[numLanes], double gain, double aaCornerHz, double slewVPerUs,
                  bool bypass) noexcept;

    /** Runs the vector lanes when the processor has them (the default: all eight in one register
        with AVX-512 unless wide is off, four with AVX2) or the portable ones. */
    void setVectorPath (bool enabled, bool wide = true) noexcept;
    bool usesVectorPath() const noexcept { return vectorPath; }

    /** The per-lane state, stored lane-wise. */
    struct State
    {
        alignas (32) double dc[numLanes] {};
        alignas (32) double slew[numLanes] {};
        alignas (32) double previousShaped[numLanes] {};
        alignas (32) double previousAntiderivative[numLanes] {};
        alignas (32) double ic1First[numLanes] {};
        alignas (32) double ic2First[numLanes] {};
        alignas (32) double ic1Second[numLanes] {};
        alignas (32) double ic2Second[numLanes] {};
    };

    /** The settings of one sample, the same for every lane. */
    struct Settings
    {
        double dcDenominator, twoDcCoefficient, gain, maxStep;
        SvfLowpassSection first, second;
        bool lowpass;
    };

private:
    void resetLane (int lane) noexcept;
    void updateLowpass (double cutoff) noexcept;

    State state;
    double rate = 0.0;
    double dcCoefficient = 0.0;
    double dcDenominator = 1.0;
    double slewStepSetting = 0.0;
    double slewStepRate = -1.0;
    double slewStep = 0.02;
    double lastCutoff = -1.0;
    SvfLowpassSection section1, section2; // coefficients only; the lanes keep the states
    bool vectorPath = false;
    bool wideVectorPath = false;
};

} // namespace quillmarsh::tz48
