// The OTA filter model as it was before the single-Newton solve (reference copy; see
// PreviousCircuitSolvers.h). Only the inspection of the last solution (Nodes, lastNodes,
// residualsAt) is added, so the equivalence tests can compare how closely each solve converged.

#pragma once

#include <array>
#include <cstddef>

namespace quillmarsh::tz48
{

/** Component values of the four-stage OTA filter circuit, shared read-only by every model. */
struct CircuitConstants
{
    static constexpr std::size_t numEntries = 45;
    std::array<double, numEntries> entries;

    constexpr double operator[] (std::size_t n) const noexcept { return entries[n]; }
};

/** The one shared table, built on first use with thread-safe initialisation. */
const CircuitConstants& defaultCircuitConstants() noexcept;

/** Transconductance (S) of the filter OTAs for a cutoff: linear at c28 per kHz, saturating at c29. */
double otaTransconductance (double cutoffHz) noexcept;

/** A circuit-level output filter: an input coupling capacitor, four OTA stages with tanh transfer
    into capacitor loads (two integrating loops closed through a summing node and a mixing node),
    a resonance feedback pair and an output VCA. Capacitors are trapezoidal companions pre-warped
    at the cutoff; the node equations are solved by nested Newton iterations every sample. */
class CircuitVcfModel
{
public:
    /** Binds the model to the shared constants; constructing one is what first builds the table. */
    CircuitVcfModel() noexcept;

    /** Clears the stage voltages and states, the coupling and VCA states, the solver's starting
        nodes and the coefficients (rebuilt on the next sample). */
    void reset() noexcept;

    /** One sample in volts; a non-finite result clears the model and gives 0. */
    double process (double x, double cutoffHz, double resonance, double sampleRate, double modPhase, double controlVolts) noexcept;

    /** The product's sample-in-parts calls over the earlier solve: the whole sample runs at the
        finish, which gives the same result as long as nothing else uses the model in between. */
    struct PendingSample
    {
        double x, cutoffHz, resonance, sampleRate, modPhase, controlVolts;
    };

    void startSample (PendingSample& pending, double x, double cutoffHz, double resonance, double sampleRate, double modPhase,
                      double controlVolts) noexcept
    {
        pending = { x, cutoffHz, resonance, sampleRate, modPhase, controlVolts };
    }

    void stepSample (PendingSample&) const noexcept {}

    double finishSample (PendingSample& p) noexcept
    {
        return process (p.x, p.cutoffHz, p.resonance, p.sampleRate, p.modPhase, p.controlVolts);
    }

    void setTolerance (double newTolerance) noexcept { tolerance = newTolerance; }
    void setCvEnabled (bool enabled) noexcept { cvEnabled = enabled; }
    void setVariant (bool twoPoleOutput) noexcept { variant = twoPoleOutput; }

    double getTolerance() const noexcept { return tolerance; }
    bool isCvEnabled() const noexcept { return cvEnabled; }
    bool isVariant() const noexcept { return variant; }

    const CircuitConstants& getConstants() const noexcept { return *constants; }

    struct Nodes
    {
        double summing, stage1, mix, stage3;
    };

    Nodes lastNodes() const noexcept { return solvedNodes; }
    std::array<double, 4> residualsAt (const Nodes& nodes) const noexcept;

private:
    struct StageSolution
    {
        double v;
        double slope;
    };

    struct Cascade
    {
        double y1, y2raw, y2, y3, y4raw, y4;
        double dy2, dy4; // slopes of y2 and y4 with respect to the summing node
        double mix;
    };

    void updateRateCoefficients (double rate) noexcept;
    void updateControl (double cutoffHz, double tol, double modPhase) noexcept;
    StageSolution solveStage (double in, double conductance, double companion) const noexcept;
    double asymmetric (double voltage, double current) const noexcept;
    Cascade evaluate (double summingNode) const noexcept;

    Nodes solvedNodes {};
    double lastInputVolts = 0.0;
    double lastFeedbackGain = 0.0;

    const CircuitConstants* constants;
    double tolerance = 0.0;
    bool cvEnabled = false;
    bool variant = false;
    std::array<double, 4> y {};
    std::array<double, 4> s {};
    double inputState = 0.0;
    double vcaState = 0.0;
    double feedbackNode = 0.0;
    double mixNode = 0.0;
    double period = 1.0 / 48000.0;
    double inputCoefficient = 0.0;
    double vcaCoefficient = 1.0;
    double lastRate = 0.0;
    bool coefficientsValid = false;

    // Control-derived values, rebuilt only when the cutoff, tolerance, modulation phase or rate move.
    double lastCutoff = -1.0;
    double lastTolerance = -1.0;
    double lastModPhase = -1.0;
    double gm = 0.0;
    std::array<double, 4> conductance {};
    std::array<double, 4> companion {}; // per-sample I_k = G_k y_k + s_k
};

} // namespace quillmarsh::tz48
