/*
 * Holds the input on a clock, scales it by the drive gain, clamps it to ±2 and quantises it to 12
 * bits. Each host sample then pushes the held word's first five powers into their own history
 * rings and sums each ring convolved with its fixed kernel. The output trim scales that sum. With
 * bypPost set, the held word goes straight out, yet the rings keep filling. prepare sets the rate
 * and the clock and then calls reset, which clears the clock, the held word and every ring.
 */
#include "engines/E04_VolterraKernelEngine.h"

#include "engines/blocks/Shaping.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48::engines
{

namespace
{
    constexpr int kernelLength = E04_VolterraKernelEngine::kernelLength;

    // Row p is the diagonal kernel applied to the word raised to the power p + 1.
    // Order 1 is the ringing linear reconstruction (sum 0.944068); the higher orders are smooth
    // bumps: order 2 adds a little even-order warmth (sum 0.045), order 3 compresses the peaks
    // (sum -0.145), orders 4 and 5 trim the shape (sums -0.015 and 0.042).
    constexpr std::array<std::array<float, kernelLength>, E04_VolterraKernelEngine::numOrders> kernels { {
        {
            0.00134259998f, 0.0135279996f, 0.0616290011f, 0.166370004f, 0.290939987f, 0.332430005f,
            0.222880006f, 0.0308330003f, -0.098017998f, -0.0988409966f, -0.0322000012f, 0.0181760006f,
            0.0325650983f, 0.0178540722f, -0.00109904457f, -0.00974610541f, -0.00768567016f, -0.00170140353f,
            0.00232188217f, 0.00277247909f, 0.00118311739f, -0.000369142595f, -0.000891623204f, -0.000568644027f,
            -4.10752946e-05f, 0.000243709568f, 0.000224377392f, 6.8718291e-05f, -5.23741364e-05f, -7.76838788e-05f,
            -3.95651914e-05f, 4.84034263e-06f, 2.34362669e-05f, 1.72885466e-05f, 3.02037051e-06f, -5.93941377e-06f,
            -6.46605076e-06f, -2.51705546e-06f, 1.05543108e-06f, 2.1187293e-06f, 1.26068448e-06f, 1.96737862e-08f,
            -6.0130202e-07f, -5.1430527e-07f, -1.37000129e-07f, 1.37021019e-07f, 1.82109545e-07f, 8.56819398e-08f,
        },
        {
            0.0f, 0.00120241288f, 0.00933565386f, 0.0140792998f, 0.0108555304f, 0.00579520175f,
            0.00245189853f, 0.000883585541f, 0.000283131143f, 8.29409692e-05f, 2.26370757e-05f, 5.83457813e-06f,
            1.43439718e-06f, 3.38914816e-07f, 7.74159901e-08f, 1.7175811e-08f, 3.71522257e-09f, 7.85905674e-10f,
            1.62997699e-10f, 3.3215871e-11f, 6.66266261e-12f, 1.31752205e-12f, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
        },
        {
            0.0f, -0.000401717058f, -0.0095941266f, -0.0292055868f, -0.0382515006f, -0.0315595753f,
            -0.0194386821f, -0.00978582911f, -0.00425017904f, -0.00164908508f, -0.000585393282f, -0.000193374042f,
            -6.01923493e-05f, -1.7824339e-05f, -5.05859543e-06f, -1.3840114e-06f, -3.66773008e-07f, -9.45113072e-08f,
            -2.37569715e-08f, -5.84097659e-09f, -1.40784095e-09f, -3.33301747e-10f, -7.76357797e-11f, -1.78178149e-11f,
            -4.0342508e-12f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
        },
        {
            0.0f, -0.000400807505f, -0.0031118833f, -0.00469308998f, -0.00361850625f, -0.00193173694f,
            -0.000817303662f, -0.000294531259f, -9.43783671e-05f, -2.76475166e-05f, -7.54587609e-06f, -1.94491781e-06f,
            -4.78149502e-07f, -1.12976331e-07f, -2.5806564e-08f, -5.72557957e-09f, -1.23848232e-09f, -2.61986072e-10f,
            -5.43365491e-11f, -1.10728414e-11f, -2.22107966e-12f, 0.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
        },
        {
            0.0f, 0.000116363146f, 0.00277900742f, 0.00845953356f, 0.0110796997f, 0.00914137065f,
            0.0056305225f, 0.0028345352f, 0.00123110274f, 0.00047767596f, 0.000169567109f, 5.60139088e-05f,
            1.74358447e-05f, 5.16320461e-06f, 1.46534592e-06f, 4.00916889e-07f, 1.06246986e-07f, 2.73783751e-08f,
            6.88208024e-09f, 1.69207237e-09f, 4.0784201e-10f, 9.65563601e-11f, 2.24910767e-11f, 5.16187917e-12f,
            1.16874923e-12f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
        },
    } };
}

// Clamps order into 1..numOrders before taking row order - 1, so order 0 gives the linear row and
// order 9 gives the fifth-order row.
const std::array<float, E04_VolterraKernelEngine::kernelLength>& E04_VolterraKernelEngine::kernelTaps (int order) noexcept
{
    return kernels[static_cast<size_t> (std::clamp (order, 1, numOrders) - 1)];
}

// The block size is ignored; the hold clock is prepared at the floored rate before reset clears
// it.
void E04_VolterraKernelEngine::prepare (double sampleRate, int)
{
    rate = flooredRate (sampleRate);
    holdClock.prepare (rate);
    reset();
}

void E04_VolterraKernelEngine::reset()
{
    // After this the held word and every power history are zero, so the first output after a reset
    // has no trace of earlier input.
    holdClock.reset();
    heldValue = 0.0;
    for (auto& ring : powerRings)
        ring.reset();
}

void E04_VolterraKernelEngine::setParams (const EngineParams& newParams)
{
    // processSample reads these fields on every sample, so each update passes through
    // sanitiseEngineParams first.
    params = sanitiseEngineParams (newParams);
}

double E04_VolterraKernelEngine::processSample (double input) noexcept
{
    // A non-finite sample would poison the power histories: it is taken as silence.
    const double x = std::isfinite (input) ? input : 0.0;

    // The held word changes only on samples where the clock advances; between them the same word
    // repeats, which gives the sample-and-hold. The clamp to ±2 bounds the word before it is
    // raised to the fifth power.
    if (holdClock.advance (params))
        heldValue = quantize12 (std::clamp (inputGain.gainFor (params.driveDb) * x, -2.0, 2.0));

    // Ring p gets the word to the power p + 1: a held word of 0.5 pushes 0.5, 0.25, 0.125, 0.0625
    // and 0.03125. Every ring is pushed on every host sample, even when the word has not changed,
    // so the kernels run at the host rate.
    double power = heldValue;
    for (auto& ring : powerRings)
    {
        ring.push (static_cast<float> (power));
        power *= heldValue;
    }

    double y = heldValue;
    // The rings were filled above even in bypass, so switching the post stage back on resumes with
    // full histories.
    if (params.bypPost == 0)
    {
        y = 0.0;
        // Row p of the kernel table pairs with ring p; the output is the sum of all five
        // convolutions.
        for (int p = 0; p < numOrders; ++p)
            y += powerRings[static_cast<size_t> (p)].convolve (kernels[static_cast<size_t> (p)]);
    }

    return outputGain.gainFor (params.outTrimDb) * y;
}

} // namespace quillmarsh::tz48::engines
