#include "engines/E03_StaticIrCrushEngine.h"

#include "engines/blocks/Shaping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillmarsh::tz48::engines
{

namespace
{
    // Anti-alias side: a front-loaded low-pass whose ringing loses about 30 % per two taps; the
    // taps sum to 0.944066, the slight passband loss of the input buffer.
    constexpr std::array<float, E03_StaticIrCrushEngine::responseLength> inputResponse {
        0.0633748025f, 0.291777998f, 0.496794999f, 0.306134999f, -0.104215004f, -0.185719997f,
        0.0346385017f, 0.0992662981f, -0.0353843011f, -0.0686305985f, 0.0289428998f, 0.0501184985f,
        -0.0244170409f, -0.0313200653f, 0.0193188004f, 0.020392485f, -0.0154642118f, -0.0133775678f,
        0.0118929381f, 0.00848023221f, -0.00912862085f, -0.00532888575f, 0.00685500214f, 0.00322425598f,
        -0.0051162811f, -0.00189349195f, 0.00376451924f, 0.00104426173f, -0.0027496675f, -0.000527652504f,
        0.0019867674f, 0.000218260247f, -0.00142450142f, -4.4286855e-05f, 0.00101183972f, -4.75197521e-05f,
        -0.000712971145f, 8.89601288e-05f, 0.000497877772f, -0.000101750695f, -0.000344687054f, 9.88188476e-05f,
        0.000236380394f, -8.83634857e-05f, -0.000160526601f, 7.50439722e-05f, 0.000107834574f, -6.15257668e-05f,
        -7.15796632e-05f, 4.91303363e-05f, 4.68670223e-05f, -3.84341583e-05f, -3.02005028e-05f, 2.95632926e-05f,
        1.90873434e-05f, -2.24183241e-05f, -1.17736527e-05f, 1.67900289e-05f, 7.03198202e-06f, -1.2436054e-05f,
        -4.01284024e-06f, 9.1181555e-06f, 2.13278372e-06f, -6.62256753e-06f,
    };

    // Reconstruction side: a smoother low-pass with unity DC gain, settled by the last tap.
    constexpr std::array<float, E03_StaticIrCrushEngine::responseLength> outputResponse {
        0.0211856999f, 0.115914002f, 0.272704989f, 0.358660012f, 0.276686996f, 0.0954978019f,
        -0.0477187f, -0.0865226984f, -0.0482584015f, 0.00366327004f, 0.0277916994f, 0.0214239992f,
        0.00407229643f, -0.00802777801f, -0.0089273937f, -0.00340437982f, 0.00175219681f, 0.00325953937f,
        0.00185848121f, -0.000115424074f, -0.00106378994f, -0.00084327138f, -0.000163068675f, 0.000299948064f,
        0.000339564576f, 0.00013249772f, -6.39714344e-05f, -0.000123199337f, -7.13734116e-05f, 3.42953945e-06f,
        4.00177159e-05f, 3.2205895e-05f, 6.55069562e-06f, -1.11779136e-05f, -1.28985484e-05f, -5.14395379e-06f,
        2.33648643e-06f, 4.65849826e-06f, 2.74194099e-06f, -9.29003718e-08f, -1.50426149e-06f, -1.22928225e-06f,
        -2.62059473e-07f, 4.1646453e-07f, 4.89938202e-07f, 1.99614789e-07f, -8.51546389e-08f, -1.76090225e-07f,
        -1.05287995e-07f, 2.11696549e-09f, 5.65310536e-08f, 4.69119179e-08f, 1.04556017e-08f, -1.55066804e-08f,
        -1.86052098e-08f, -7.74056552e-09f, 3.09761949e-09f, 6.65470257e-09f, 4.04163325e-09f, -2.67892982e-11f,
        -2.12375872e-09f, -1.78980175e-09f, -4.16078477e-10f, 5.77033088e-10f,
    };

    // The driven input is stored in single precision; beyond the float range it would become an
    // infinity, and infinities under taps of both signs sum to NaN. No audio comes near this bound.
    constexpr double storableLimit = 1.0e30;
}

const std::array<float, E03_StaticIrCrushEngine::responseLength>& E03_StaticIrCrushEngine::inputResponseTaps() noexcept
{
    return inputResponse;
}

const std::array<float, E03_StaticIrCrushEngine::responseLength>& E03_StaticIrCrushEngine::outputResponseTaps() noexcept
{
    return outputResponse;
}

void E03_StaticIrCrushEngine::prepare (double sampleRate, int)
{
    rate = flooredRate (sampleRate);
    reset();
}

void E03_StaticIrCrushEngine::reset()
{
    inputRing.reset();
    quantRing.reset();
}

void E03_StaticIrCrushEngine::setParams (const EngineParams& newParams)
{
    params = sanitiseEngineParams (newParams);
}

double E03_StaticIrCrushEngine::processSample (double input) noexcept
{
    // A non-finite sample would poison both histories for 64 samples: it is taken as silence.
    const double x = std::isfinite (input) ? input : 0.0;

    const double driven = std::clamp (inputGain.gainFor (params.driveDb) * x, -storableLimit, storableLimit);
    const float stored = static_cast<float> (driven);
    inputRing.push (stored);

    const double c = params.bypAaf != 0 ? static_cast<double> (stored) : inputRing.convolve (inputResponse);
    const double q = quantize12 (c);
    quantRing.push (static_cast<float> (q));

    const double d = params.bypPost != 0 ? q : quantRing.convolve (outputResponse);
    return outputGain.gainFor (params.outTrimDb) * d;
}

} // namespace quillmarsh::tz48::engines
