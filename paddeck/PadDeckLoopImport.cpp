/*
 * Turns one loop into a user bank of eight pad sounds. The loop is cut at the shared slice points,
 * each slice is resampled from the source rate to the deck rate and given ramps at both ends, and
 * the finished bank is handed to publishUserBank; nothing is published if memory runs out.
 */
#include "paddeck/Tz48Tdm8PadDeck.h"

#include "engines/ITz48Engine.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

namespace quillmarsh::tz48
{

Tz48Tdm8PadDeck::SlicePoints Tz48Tdm8PadDeck::findSlicePoints (const float* left, const float* right, int numFrames,
                                                               double sampleRate) noexcept
{
    return quillmarsh::tz48::findSlicePoints (left, right, numFrames, sampleRate);
}

bool Tz48Tdm8PadDeck::autoChopLoop (const float* left, const float* right, int numFrames, double sourceRate)
{
    if (left == nullptr || numFrames < 64)
        return false;

    const SlicePoints points = findSlicePoints (left, right, numFrames, sourceRate);

    const double fs = sampleRate.load (std::memory_order_relaxed);
    // Source frames read per output sample: a 44100 Hz loop on a 48000 Hz deck gives 0.91875, and
    // the deck rate is floored at 8000 so the divisor is never zero.
    const double ratio = flooredRate (sourceRate) / std::max (fs, 8000.0);
    const double longestSlice = std::floor (fs * 4.0);

    try
    {
        auto bank = std::make_shared<SampleBank>();
        for (size_t k = 0; k < (size_t) numPads; ++k)
        {
            const double span = std::max (8.0, static_cast<double> (points[k + 1] - points[k]));
            // Slice length in deck samples, at least 16 and at most four seconds: a 9000-frame
            // span at ratio 0.91875 becomes floor(9000 / 0.91875) = 9795 samples.
            const int64_t n = static_cast<int64_t> (std::min (longestSlice, std::max (16.0, std::floor (span / ratio))));

            auto& out = bank->samples[k];
            out.assign ((size_t) n, 0.0f);
            resampleImport (left, right, numFrames, points[k], ratio, out.data(), n);
            applyImportFades (out.data(), n, true);
            bank->names[k] = "SLICE " + std::to_string (k + 1);
        }
        // The bank is fully built before this call, so the renderer never sees a partly filled
        // bank.
        publishUserBank (std::move (bank));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

} // namespace quillmarsh::tz48
