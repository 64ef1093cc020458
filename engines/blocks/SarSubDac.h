#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace quillmarsh::tz48
{

/** The successive-approximation core of a 12-bit converter: a current-output R-2R sub-DAC whose
    resistors carry per-unit mismatch, a reference that droops with the weight under trial, and
    the twelve comparator trials with their drift and their lean towards the last decision. The
    comparator noise of each trial is drawn by the owner. */
class SarSubDac
{
public:
    /** The comparator noise of one trial at noise setting 1: 0.44 LSB. */
    static constexpr double comparatorNoiseScale = 0.000107421875;

    /** Rebuilds the bit weights for a unit seed, a component tolerance and an MSB trim in LSB; does
        nothing when neither setting moved by 1e-9 or more since the last rebuild. A non-finite
        value counts as the stock setting. */
    void rebuild (uint64_t seed, double tolerance, double msbTrim) noexcept;

    /** Makes the next rebuild run whatever its settings. */
    void forgetSettings() noexcept
    {
        lastTolerance = -1.0;
        lastTrim = -999.0;
    }

    /** A 12-bit offset-binary code for a finite input on the bipolar scale -1..1; noise holds each
        trial's comparator noise; lastDecision (+1 or -1) is the comparator's previous decision and
        takes this conversion's last one. */
    uint16_t decide (double x, double tolerance, const std::array<double, 12>& noise, double& lastDecision) noexcept;

    /** One conversion of several decided together: its input, tolerance, trial noise and the
        comparator's previous decision (which takes this conversion's last one), and its code. */
    struct Conversion
    {
        double x = 0.0;
        double tolerance = 0.0;
        std::array<double, 12> noise {};
        double lastDecision = 1.0;
        uint16_t code = 0;
    };

    /** Up to eight conversions, conversion j on sub-DAC j, each exactly as decide gives it; their
        trials run interleaved, so one comparator chain runs while another waits. */
    static constexpr int maxTogether = 8;
    static void decideTogether (SarSubDac* const* subDacs, Conversion* const* conversions, int count) noexcept;

    /** Weights of bits 0..11 (bit 11 the MSB), full scale 1. */
    const std::array<double, 12>& bitWeights() const noexcept { return bitWeight; }

private:
    void updateSettle (double tolerance) noexcept;
    void fillTrialTerms() noexcept;
    template <typename Count>
    static void decideEach (SarSubDac* const* subDacs, Conversion* const* conversions, Count count) noexcept;

    double lastTolerance = -1.0;
    double lastTrim = -999.0;
    std::array<double, 12> bitWeight {};
    // The reference's settling factor of each trial for settleTolerance and the current weights;
    // a rebuild of the weights or another tolerance forms them again.
    std::array<double, 12> settle {};
    double settleTolerance = std::numeric_limits<double>::quiet_NaN();
    // What a trial compares against, formed with the settling factors: the drift offset of each
    // trial, the hysteresis step, and the ladder term (2 dac - 1) settle of the trial codes. For
    // trials 1..8 the table holds the term of both codes the previous, still pending decision can
    // lead to, side by side and indexed by the bits decided above that one (trial i's pairs from
    // 2^i - 2 on); trial 0 has one code. Trials 9..11 keep the low nibble's levels of their two
    // codes in the same arrangement and add them to the upper bits' level as the conversion runs.
    static constexpr int tabledTrials = 9;
    std::array<double, (2 << (tabledTrials - 1)) - 2> trialTerm {};
    double firstTrialTerm = 0.0;
    std::array<double, 14> lowNibblePairs {};
    std::array<double, 12> driftOffset {};
    double hysteresisStep = 0.0;
    std::array<double, 16> nibbleLow {};
    std::array<double, 16> nibbleMid {};
    std::array<double, 16> nibbleHigh {};
};

} // namespace quillmarsh::tz48
