/*
 * Plays a behavioural strip's stored 16-bit values back through one of two output filters, all
 * inside the oversampler. Each host sample rereads the strip's settings and profile and picks the
 * filter: the Butterworth cascade for filter kind 1, otherwise the tanh ladder. It picks the
 * corner from the cutoff or the profile and rebuilds the filter coefficients only when that corner
 * changes. The oversampler then calls processKernel on each oversampled sample.
 */
#include "engines/E07_BehavioralStripEngine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48::engines
{

namespace
{
    // Damping of the three sections of the six-pole Butterworth response, lowest Q first.
    constexpr std::array<double, 3> butterworthDamping { 1.9318516525781368, 1.4142135623730951, 0.5176380902050415 };

    // Loop gain of the ladder's resonance feedback at full resonance: just short of self-oscillation.
    constexpr double ladderFeedbackGain = 3.95;
} // namespace

// Preparing at the default rate makes the engine usable before the host calls prepare.
E07_BehavioralStripEngine::E07_BehavioralStripEngine() noexcept
{
    prepare (defaultWorkingRate, 0);
}

void E07_BehavioralStripEngine::prepare (double sampleRate, int)
{
    oversampler.prepare (sampleRate);
    strip.prepare (oversampler.rateHz());
    // Clearing the remembered corner forces updateFilters on the next sample, at the new working
    // rate.
    lastCornerHz = -1.0;
    reset();
}

void E07_BehavioralStripEngine::reset()
{
    oversampler.reset();
    strip.reset();
    dacLevel = 0.0;
    ladderFeedback = 0.0;
    ladderStage.fill (0.0);
    ladderStageTanh.fill (0.0);
    for (auto& section : butterworthSections)
        section.reset();
}

void E07_BehavioralStripEngine::setParams (const EngineParams& newParams)
{
    params = sanitiseEngineParams (newParams);
}

void E07_BehavioralStripEngine::updateFilters (double cornerHz) noexcept
{
    lastCornerHz = cornerHz;
    const double fs = strip.workingRate();

    // Capping at 0.46 fs keeps the tan argument below pi/2. At 96 kHz, a 50 kHz corner becomes
    // 44160 Hz and gives g of about 7.9.
    const double butterworthHz = std::min (std::max (cornerHz, 25.0), 0.46 * fs);
    const double g = std::tan (std::numbers::pi * butterworthHz / fs);
    for (size_t i = 0; i < butterworthSections.size(); ++i)
        butterworthSections[i].setCoefficients (g, butterworthDamping[i]);

    const double ladderHz = std::min (std::max (cornerHz, 25.0), 0.42 * fs);
    ladderCoefficient = 1.0 - std::exp (-2.0 * std::numbers::pi * ladderHz / fs);
}

double E07_BehavioralStripEngine::butterworthLowpass (double x) noexcept
{
    double v = x;
    for (auto& section : butterworthSections)
        v = section.process (v);
    return v;
}

double E07_BehavioralStripEngine::ladderLowpass (double x) noexcept
{
    // Each stage is a saturating one-pole; the last stage's previous output feeds back for resonance.
    double drive = std::tanh (x - params.res * ladderFeedbackGain * ladderFeedback);
    for (size_t j = 0; j < ladderStage.size(); ++j)
    {
        // Each stage moves its state toward the drive by the stored tanh of that state, so each
        // tanh is computed once per sample.
        ladderStage[j] += (drive - ladderStageTanh[j]) * ladderCoefficient;
        ladderStageTanh[j] = std::tanh (ladderStage[j]);
        drive = ladderStageTanh[j];
    }
    // The raw state of the fourth stage, not its tanh, is both the resonance feedback and the
    // output.
    ladderFeedback = ladderStage[3];
    return ladderFeedback;
}

double E07_BehavioralStripEngine::processKernel (double x) noexcept
{
    // dacLevel changes only when the strip plays a new word; dividing by 32768 maps -32768 to -1.
    if (strip.process (x))
        dacLevel = strip.playedWord().value / 32768.0;

    if (params.bypPost != 0)
        return dacLevel;
    return useButterworth ? butterworthLowpass (dacLevel) : ladderLowpass (dacLevel);
}

double E07_BehavioralStripEngine::processSample (double input) noexcept
{
    // A non-finite sample would latch in the oversampler's states: it restarts the converter.
    if (! std::isfinite (input))
    {
        reset();
        return 0.0;
    }
    const double x = std::clamp (input, -BehavioralStrip::hostInputLimit, BehavioralStrip::hostInputLimit);

    strip.setHostSettings (params);
    const ConverterProfile& profile = strip.profile();
    useButterworth = profile.filterKind == 1;

    const double cornerHz = params.cutoff > 15.0 ? params.cutoff : profile.outputCornerHz;
    if (cornerHz != lastCornerHz)
        updateFilters (cornerHz);

    // processKernel runs once per oversampled sample, so the filters work at the working rate.
    const double y = oversampler.process (x, [this] (double v) { return processKernel (v); });
    return y * outputGain.gainFor (params.outTrimDb);
}

} // namespace quillmarsh::tz48::engines
