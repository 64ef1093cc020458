/*
 * Runs a fixed-weight recurrent network of eight GRU units once per host sample, in single
 * precision. Each sample is made finite, scaled by the drive gain and clamped to ±4. All 24
 * recurrent products are then taken from the old hidden state, and the gates and hidden state are
 * updated unit by unit. A linear read-out of the input and the new state, scaled by the output
 * trim, becomes the output. The hidden state h is the only state between samples; prepare and
 * reset both just zero it.
 */
#include "engines/E05_RtNeuralGruEngine.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48::engines
{

namespace
{
    constexpr int units = E05_RtNeuralGruEngine::numUnits;
    using GateVector = std::array<float, units>;

    // Input weights and biases per gate.
    constexpr GateVector resetInput { -0.38436833f, -0.48080769f, -0.12791862f, 0.44485196f, 0.11941057f, 0.043001655f, -0.10228194f, -0.057340968f };
    // Row i of each gate vector belongs to unit i; the same index picks the unit's rows in the
    // recurrent table.
    constexpr GateVector updateInput { 0.098580897f, 0.048434015f, -0.098560251f, 0.087582946f, 0.095116027f, 0.21453144f, 0.45091137f, -0.53576607f };
    constexpr GateVector candidateInput { 0.4f, -0.65f, 0.9f, -1.15f, 1.4f, -1.65f, 1.9f, -2.15f };
    // The reset biases are mirror-symmetric: entry i is the negative of entry 7 - i.
    constexpr GateVector resetBias { -1.9924302f, -1.2163954f, -0.67605275f, -0.21800216f, 0.21800216f, 0.67605275f, 1.2163954f, 1.9924302f };
    // Empty braces value-initialise all eight entries to zero, so the update and candidate gates
    // have no bias.
    constexpr GateVector updateBias {};
    constexpr GateVector candidateBias {};

    // The recurrent weights settle the read-out near unity gain for inputs up to about full scale;
    // past twice full scale the saturated candidates fold it back toward zero.
    constexpr E05_RtNeuralGruEngine::RecurrentWeights recurrent { {
        // reset gate
        { 0.154403f, -0.261915f, 0.279739f, -0.241825f, 0.140767f, -0.05272f, 0.124754f, 0.0212401f },
        { -0.16342634f, -0.17158701f, 0.20869459f, 0.095576085f, 0.18041077f, 0.079886094f, -0.18595593f, 0.003823309f },
        { -0.29772687f, 0.023754871f, 0.30000743f, -0.30003312f, 0.30006629f, -0.30009556f, 0.29661238f, -0.29890084f },
        { 0.028691038f, -0.042600997f, 0.066032238f, -0.13142246f, -0.056651112f, 0.10378662f, 0.26679614f, -0.010877545f },
        { -0.24762799f, -0.10563706f, -0.22689208f, 0.25117731f, 0.25845549f, 0.0088753439f, -0.036063921f, 0.035435934f },
        { -0.037179478f, 0.18914978f, 0.19600429f, -0.18581873f, 0.30002296f, -0.057846718f, 0.22056356f, -0.30000567f },
        { -0.18223502f, 0.023427209f, -0.18298212f, 0.24737252f, -0.2185455f, -0.096189514f, 0.24366283f, -0.21770243f },
        { -0.22141723f, 0.17320085f, -0.17413682f, -0.26933411f, -0.14849725f, 0.093557604f, -0.20959796f, -0.11693173f },
        // update gate
        { -0.114134f, 0.062742136f, 0.084946983f, 0.053063378f, 0.095788971f, 0.10042382f, -0.1303397f, -0.083722003f },
        { 0.079011127f, 0.1379174f, 0.064393669f, 0.075110458f, 0.1248607f, 0.070532247f, 0.081707537f, 0.0088425577f },
        { 0.0011492808f, 0.082357347f, -0.082651965f, -0.13283263f, -0.028305892f, 0.028616222f, 0.0058245724f, -0.04677799f },
        { -0.054511052f, -0.041260745f, -0.14227483f, -0.083213836f, 0.11355722f, -0.0049793976f, 0.095341727f, -0.031370439f },
        { 0.13754335f, 0.047881033f, -0.14172533f, -0.13737711f, -0.019969948f, -0.045285404f, -0.080443911f, 0.07354486f },
        { 0.015470244f, -0.043228157f, 0.059335727f, 0.12248193f, -0.032157771f, 0.10679108f, 0.041851021f, -0.084829196f },
        { -0.061831035f, 0.079318836f, 0.041170824f, -0.13503766f, -0.13640589f, -0.099879697f, -0.10331235f, 0.08297345f },
        { 0.10068787f, 0.086190067f, -0.086521029f, -0.1411158f, 0.0071806167f, -0.087758228f, -0.064159825f, -0.13634698f },
        // candidate
        { -0.30813235f, 0.30961931f, -0.30972031f, 0.30961972f, -0.30950612f, 0.30950022f, -0.30960929f, 0.3096374f },
        { 0.12867653f, 0.30001411f, -0.22385067f, 0.2445147f, -0.0052422304f, 0.27776757f, -0.18540671f, 0.052624356f },
        { 0.30045292f, 0.14713976f, -0.1642085f, 0.14696203f, -0.30000943f, 0.30021182f, -0.30006394f, -0.17480291f },
        { -0.058430202f, 0.2434549f, -0.12657224f, -0.0036279161f, -0.27180147f, -0.14799495f, 0.10810933f, 0.015990183f },
        { -0.010291042f, 0.25167674f, -0.30002564f, -0.036057908f, 0.068836719f, 0.0051853503f, -0.30000201f, 0.12490084f },
        { -0.18079832f, -0.30000567f, -0.034775414f, -0.30014393f, 0.30019569f, -0.30009261f, 0.30016392f, -0.30021262f },
        { 0.15101196f, -0.048108533f, 0.022215154f, 0.00025745697f, -0.13739216f, 0.25603381f, 0.19295926f, -0.20516178f },
        { -0.16994001f, 0.023003774f, 0.22579482f, -0.30003059f, 0.30000663f, -0.10069115f, 0.082034662f, -0.30002591f },
    } };

    // Read-out: direct input path, bias and the weights of the new hidden state.
    constexpr float outputInputWeight = 1.7608023f;
    constexpr float outputBias = 0.018793155f;
    // These weights multiply the hidden state after this sample's update, not the state it started
    // from.
    constexpr GateVector outputWeights { -16.86618f, -0.9698303f, 14.069662f, 8.087521f, 6.233469f, 5.5733857f, 0.76160747f, 0.9706577f };

    // The argument is clamped to ±16 before exp. Because exp(16) is about 8.9e6, a gate never goes
    // below about 1.1e-7 or above 1 minus that.
    inline float sigmoid (float v) noexcept
    {
        return 1.0f / (1.0f + std::exp (-std::clamp (v, -16.0f, 16.0f)));
    }
}

const E05_RtNeuralGruEngine::RecurrentWeights& E05_RtNeuralGruEngine::recurrentWeights() noexcept
{
    return recurrent;
}

// Sample rate and block size are unused, since the weights do not depend on the rate; only the
// state is cleared.
void E05_RtNeuralGruEngine::prepare (double, int)
{
    reset();
}

void E05_RtNeuralGruEngine::reset()
{
    // With h zero, every recurrent product is zero, so the first sample after a reset depends only
    // on the input and the biases.
    h.fill (0.0f);
}

void E05_RtNeuralGruEngine::setParams (const EngineParams& newParams)
{
    params = sanitiseEngineParams (newParams);
}

double E05_RtNeuralGruEngine::processSample (double input) noexcept
{
    // A non-finite sample would stay in the hidden state for good: it is taken as silence.
    const double x = std::isfinite (input) ? input : 0.0;
    // The drive gain is applied in double precision and clamped before narrowing to float.
    const float u = static_cast<float> (std::clamp (inputGain.gainFor (params.driveDb) * x, -4.0, 4.0));

    // Every gate sees the hidden state from before this step.
    std::array<float, 3 * units> rec;
    // Rows 0-7 feed the reset gates, 8-15 the update gates and 16-23 the candidates. All of them
    // are taken before the loop below overwrites h in place; otherwise later units would see
    // earlier units' new values.
    for (size_t r = 0; r < rec.size(); ++r)
    {
        float sum = 0.0f;
        for (size_t j = 0; j < static_cast<size_t> (units); ++j)
            sum += recurrent[r][j] * h[j];
        rec[r] = sum;
    }

    for (size_t i = 0; i < static_cast<size_t> (units); ++i)
    {
        const float resetGate = sigmoid (u * resetInput[i] + resetBias[i] + rec[i]);
        const float updateGate = sigmoid (u * updateInput[i] + updateBias[i] + rec[units + i]);
        // The reset gate scales only the recurrent part of the candidate, after the matrix
        // product, not the hidden state before it.
        const float candidate = std::tanh (u * candidateInput[i] + candidateBias[i] + resetGate * rec[2 * units + i]);
        // Blends candidate and old state by the update gate. Gate 0.5, candidate 0.8 and old state
        // 0.2 give 0.5; a gate near 0 keeps the old state.
        h[i] = updateGate * candidate + (1.0f - updateGate) * h[i];
    }

    float y = outputInputWeight * u + outputBias;
    for (size_t i = 0; i < static_cast<size_t> (units); ++i)
        y += outputWeights[i] * h[i];

    // The float read-out is widened to double before the trim gain.
    return outputGain.gainFor (params.outTrimDb) * static_cast<double> (y);
}

} // namespace quillmarsh::tz48::engines
