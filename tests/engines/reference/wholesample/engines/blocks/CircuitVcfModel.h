// Reference copy: the OTA filter model as it solved each sample whole in one call and evaluated the
// resonance pair's tanh in every evaluation, even with no current through the pair. The product
// must give the same bits. Compiled only by WholeSampleVcfReference.cpp, in a namespace of its own.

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
    at the cutoff; every sample the four node equations (stage 1, stage 3, the mixing node and the
    summing node) are solved together by Newton's method with their exact Jacobian, starting from
    the last solution moved, through the last Jacobian, by what the new sample changed (the
    capacitor companions, the input and the feedback scale); after a change of the controls, from
    the last four solutions extrapolated. */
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

    void setTolerance (double newTolerance) noexcept { tolerance = newTolerance; }
    void setCvEnabled (bool enabled) noexcept { cvEnabled = enabled; }
    void setVariant (bool twoPoleOutput) noexcept { variant = twoPoleOutput; }

    double getTolerance() const noexcept { return tolerance; }
    bool isCvEnabled() const noexcept { return cvEnabled; }
    bool isVariant() const noexcept { return variant; }

    const CircuitConstants& getConstants() const noexcept { return *constants; }

    /** The four unknowns of the node equations. */
    struct Nodes
    {
        double summing; ///< the summing node ahead of stage 1 (V)
        double stage1;  ///< stage 1's capacitor voltage (V)
        double mix;     ///< the mixing node ahead of stage 3 (V)
        double stage3;  ///< stage 3's capacitor voltage (V)
    };

    /** The last sample's solution. */
    Nodes lastNodes() const noexcept { return solved; }

    /** Residuals of the last sample's node equations at a set of nodes: stage 1's and stage 3's
        capacitor currents (A), the mixing node's divider (V) and the summing node's current sum (A).
        At lastNodes() they show how closely the sample was solved. */
    std::array<double, 4> residualsAt (const Nodes& nodes) const noexcept;

private:
    /** An integrating stage: the inverted OTA output into its capacitor, with the sink asymmetry,
        and the slopes of both with respect to the driving stage's voltage. */
    struct StageOutput
    {
        double raw, out, rawSlope, slope;
    };

    /** The node equations at one set of nodes: residuals, the outputs of the two integrating stages
        and the Jacobian's non-zero entries (row = equation, column = unknown in Nodes order). */
    struct Equations
    {
        std::array<double, 4> residual;
        StageOutput stage2, stage4;
        double j00, j01;      // stage 1: summing node, stage 1
        double inv01, inv13;  // reciprocals of the two stages' own slopes
        double j12, j13;      // stage 3: mixing node, stage 3
        double j21, j23;      // mixing node: stage 1, stage 3 (its own entry is 1)
        double j30, j31, j33; // summing node: itself, stage 1, stage 3
        double pairLevel;     // the resonance pair's tanh
    };

    /** What a solve leaves for the next sample's starting guess: the equations' terms that move
        from sample to sample, and the Jacobian at its last evaluation. */
    struct Carried
    {
        Equations equations;
        std::array<double, 4> companion;
        double inputCurrent, feedbackScale;
        bool valid = false;
    };

    /** The Newton step -J^-1 r for one set of equations. */
    Nodes newtonStep (const Equations& e) const noexcept;

    /** The next solution predicted from the last one: the change of the residual that the new
        companions, input and feedback scale bring, to first order, through the last Jacobian. */
    Nodes predictedStart() const noexcept;

    Equations evaluate (const Nodes& x) const noexcept;
    StageOutput integratingStage (double drivingStage, size_t k) const noexcept;

    void updateRateCoefficients (double rate) noexcept;
    void updateControl (double cutoffHz, double tol, double modPhase) noexcept;

    const CircuitConstants* constants;
    // Reciprocals of the constants the node equations divide by.
    double inverseRange, inversePairScale, inverseFeedbackResistor, inverseAsymmetryCurrent;
    double inverseSumConductance, inverseInputResistor, inverseResonanceResistance, inverseVcaResistance;
    double vcaInputScale; // the VCA's input divider over its input scale
    double tolerance = 0.0;
    bool cvEnabled = false;
    bool variant = false;
    std::array<double, 4> y {};
    std::array<double, 4> s {};
    double inputState = 0.0;
    double vcaState = 0.0;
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
    std::array<double, 4> inverseConductance {};
    std::array<double, 4> companion {}; // per-sample I_k = G_k y_k + s_k

    // The sample's drive of the summing node: the coupled input and the resonance pair's current scale.
    double inputCurrent = 0.0; // the coupled input through its resistor
    double feedbackScale = 0.0;
    Nodes solved {};
    std::array<Nodes, 3> earlier {}; // the solutions one to three samples earlier, for the starting guess
    Carried carried;
};

} // namespace quillmarsh::tz48
