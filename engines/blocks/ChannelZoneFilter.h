#pragma once

#include "engines/blocks/ChannelZoneLadderDrive.h"

#include <array>
#include <cstdint>
#include <limits>

namespace quillmarsh::tz48
{

/** The output sections of a multi-channel sampler, one per channel zone: 0 a dynamic four-pole
    transistor ladder solved by Newton iteration, 1 a dark and 2 a warm two-pole RC low-pass,
    3 the raw path. Any other zone takes the ladder. Runs at its owner's working rate. */
class ChannelZoneFilter
{
    // One sample's ladder solve in progress: the unknowns and the sample's drive and loop gain.
    struct LadderSolve
    {
        std::array<double, 4> level;
        double t, o;
        double drivenInput, loopGain;
        int iteration;
        bool done;
    };

public:
    /** Sets the working rate (floored at 8000 Hz; not finite gives the default rate), draws the
        ladder's per-stage capacitor and bias spread from the seed and clears the state. */
    void prepare (double sampleRate, uint64_t seed) noexcept;

    /** Clears the ladder, RC and DC-blocker states. */
    void reset() noexcept;

    /** One sample through the given zone. tolerance scales the drawn component spread;
        temperatureK shifts the transistors' thermal voltage. */
    double process (double x, double cornerHz, double resonance, double drive, double tolerance,
                    uint8_t zone, double gain, double temperatureK) noexcept;

    /** A sample on its way through the filter in parts (see `startSample`). */
    struct PendingSample
    {
        LadderSolve solve;
        double gain;
        double out;
        bool solving;
    };

    /** `process` taken apart, for owners that run work of their own while the ladder's solve
        settles: `startSample` takes the sample as `process` does, `stepSample` runs one more step
        of a ladder solve that has not settled (nothing otherwise) and `finishSample` runs what
        remains and returns exactly what `process` would have. Nothing else may use the filter
        between the start and the finish of a sample. */
    void startSample (PendingSample& pending, double x, double cornerHz, double resonance, double drive,
                      double tolerance, uint8_t zone, double gain, double temperatureK) noexcept;
    void stepSample (PendingSample& pending) const noexcept;
    double finishSample (PendingSample& pending) noexcept;

    /** One sample of two ladder-zone filters with the same settings, each exactly as `process`
        with a ladder zone gives it; the two solves run interleaved, which is faster than one after
        the other. */
    static void processLadderPair (ChannelZoneFilter& first, ChannelZoneFilter& second, const double x[2],
                                   double cornerHz, double resonance, double drive, double tolerance, double gain,
                                   double temperatureK, double y[2]) noexcept;

    /** Lets the ladder's Newton steps use the processor's vector lanes where it has them (the
        default) or keeps them scalar, for every filter; both give the same results bit for bit. */
    static void allowVectorLanes (bool allowed) noexcept;

    /** The ladder's four stage levels as the last sample settled them. */
    const std::array<double, 4>& ladderLevels() const noexcept { return stageOut; }

private:
    void beginLadder (LadderSolve& s, double x, double cornerHz, double resonance, double drive, double tolerance,
                      double temperatureK) noexcept;
    void ladderStep (LadderSolve& s) const noexcept;
    /** The Newton steps left, up to the last. */
    void settleLadder (LadderSolve& s) const noexcept;
    /** One step on vector lanes, or with untilSettled every step left. */
    void ladderStepsLanes (LadderSolve& s, bool untilSettled) const noexcept;
    double finishLadder (const LadderSolve& s) noexcept;
    double finishOutput (double out) noexcept;
    void solveOpenLadder (std::array<double, 4>& level, double input) const noexcept;
    void updateLadder (double cutoff, double tolerance) noexcept;
    void updateRc() noexcept;

    double rate = 192000.0;
    ChannelZoneLadderDrive ladderDrive;
    double lastCutoff = -1.0;
    double lastTolerance = -1.0;
    double g = 0.0;
    double gHighPass = 0.0;
    std::array<double, 4> stageG {};
    std::array<double, 4> stageBias {};
    double lastRcRate = -1.0;
    double rcDark = 0.0;
    double rcWarm = 0.0;
    std::array<double, 4> stageState {};
    std::array<double, 4> stageOut {};
    std::array<double, 4> stageOutPrevious {};
    // The feedback tanh t and the first stage's input o the last two solves ended on.
    double feedbackOut = 0.0, feedbackOutPrevious = 0.0;
    double inputOut = 0.0, inputOutPrevious = 0.0;
    std::array<double, 4> capOffset {};
    std::array<double, 4> biasOffset {};
    std::array<double, 2> rcState {};
    double highPassState = 0.0;
};

} // namespace quillmarsh::tz48
