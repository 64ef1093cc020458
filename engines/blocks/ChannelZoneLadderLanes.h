#pragma once

#include "engines/blocks/ChannelZoneLadderDrive.h"

#include <array>
#include <cstdint>
#include <limits>

namespace quillmarsh::tz48
{

/** Two channels of ChannelZoneFilter's ladder zone with the same settings, stepped side by side:
    each lane gives exactly what a ChannelZoneFilter prepared with that lane's seed gives through
    its ladder zone (the dynamic four-pole transistor ladder solved by Newton iteration, its output
    coupling capacitor and soft clip). The two Newton solves run in the two halves of one register;
    a lane that has settled keeps its values while the other iterates on, so each lane takes
    exactly the steps it would take alone. */
class ChannelZoneLadderLanes
{
public:
    static constexpr int numLanes = 2;

    /** Sets the working rate (floored at 8000 Hz; not finite gives the default rate), draws each
        lane's capacitor and bias spread from its seed and clears the state. */
    void prepare (double sampleRate, const std::array<uint64_t, numLanes>& seeds) noexcept;

    /** Clears both ladders and their output high-passes. */
    void reset() noexcept;

    /** One sample of both lanes, as ChannelZoneFilter::process with a ladder zone (y may be x). */
    void process (const double x[numLanes], double cornerHz, double resonance, double drive, double tolerance,
                  double gain, double temperatureK, double y[numLanes]) noexcept;

    /** A sample of both lanes on its way through the ladders in parts (see `startSample`). */
    struct PendingSample
    {
        // Both lanes' unknowns while their Newton solves run.
        alignas (16) double level[4][numLanes] {};
        alignas (16) double t[numLanes] {};
        alignas (16) double o[numLanes] {};
        alignas (16) double drivenInput[numLanes] {};
        alignas (16) double running[numLanes] {}; // 1 while the lane still iterates
        double loopGain = 0.0;
        double gain = 1.0;
        int iteration = 0;
        bool closedLoop = false;
        bool finite[numLanes] {};
    };

    /** `process` in three parts, so that independent work can run while the ladders' Newton
        solves settle: `startSample` takes the sample as `process` does, `stepSample` runs one more
        Newton step (a lane that has settled keeps its values; the step waits on no branch) and
        `finishSample` runs the steps left and gives the outputs. Together they give exactly what
        `process` gives; nothing else may touch this object between the start and the finish. */
    void startSample (PendingSample& pending, const double x[numLanes], double cornerHz, double resonance,
                      double drive, double tolerance, double gain, double temperatureK) noexcept;
    void stepSample (PendingSample& pending) const noexcept;
    void finishSample (PendingSample& pending, double y[numLanes]) noexcept;

    /** Stage levels stored lane by lane: [stage][lane]. */
    using StageLanes = std::array<std::array<double, numLanes>, 4>;

private:
    void resetLane (int lane) noexcept;
    void updateLadder (int lane, double cutoff, double tolerance) noexcept;
    void solveOpenLadder (int lane, std::array<double, 4>& level, double input) const noexcept;

    double rate = 192000.0;
    ChannelZoneLadderDrive ladderDrive;
    std::array<double, numLanes> lastCutoff {};
    std::array<double, numLanes> lastTolerance {};
    std::array<double, numLanes> gHighPass {};
    StageLanes stageG {};
    StageLanes stageBias {};
    StageLanes capOffset {};
    StageLanes biasOffset {};
    StageLanes stageState {};
    StageLanes stageOut {};
    StageLanes stageOutPrevious {};
    // The feedback tanh t and the first stage's input o the last two solves ended on.
    std::array<double, numLanes> feedbackOut {}, feedbackOutPrevious {};
    std::array<double, numLanes> inputOut {}, inputOutPrevious {};
    std::array<double, numLanes> highPassState {};
};

} // namespace quillmarsh::tz48
