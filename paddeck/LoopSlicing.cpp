#include "paddeck/LoopSlicing.h"

#include "engines/ITz48Engine.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48
{

namespace
{
    /** Loops up to this length are too short for onset search and keep equal divisions. */
    constexpr int64_t shortestRefinedLoop = 16384;
    /** Energy window length and hop of the onset search. */
    constexpr int64_t energyWindow = 64;
    constexpr int64_t energyHop = 32;
    /** Keep-out zone around the previous point and the end of the loop. */
    constexpr int64_t edgeGuard = 256;
    /** How far either side of the onset the quietest sample is sought. */
    constexpr int64_t quietReach = 48;

    /** Mono source with the index held inside the loop. */
    struct MonoView
    {
        const float* left;
        const float* right;
        int64_t frames;

        float at (int64_t i) const noexcept { return importMonoSample (left, right, std::clamp<int64_t> (i, 0, frames - 1)); }

        /** Energy of the 64-sample window starting at a. */
        float energy (int64_t a) const noexcept
        {
            float sum = 0.0f;
            for (int64_t i = a; i < a + energyWindow; ++i)
            {
                const float x = at (i);
                sum += x * x;
            }
            return sum;
        }
    };
} // namespace

SlicePoints findSlicePoints (const float* left, const float* right, int numFrames, double sampleRate) noexcept
{
    const int64_t frames = std::max (numFrames, 0);
    const int64_t step = std::max<int64_t> (8, frames / 8);

    std::array<int64_t, 9> p {};
    for (int64_t k = 0; k < 8; ++k)
        p[(size_t) k] = std::min (k * step, frames);
    p[8] = frames;

    if (left != nullptr && frames >= shortestRefinedLoop)
    {
        const MonoView m { left, right, frames };

        // A 36 ms search reach, never more than a 32nd of the loop; computed in double first so an
        // absurd rate cannot overflow the conversion.
        const int64_t reach = static_cast<int64_t> (std::min (flooredRate (sampleRate) * 0.036,
                                                              static_cast<double> (frames / 32)));

        for (size_t k = 1; k < 8; ++k)
        {
            const int64_t lo = std::max (p[k - 1] + edgeGuard, p[k] - reach);
            const int64_t hi = std::min (p[k] + reach, frames - edgeGuard);
            if (lo + 128 >= hi)
                continue;

            // The strongest rise of window energy over the one before it is the onset.
            float prev = m.energy (lo - energyWindow);
            float best = 0.0f;
            int64_t candidate = p[k];
            for (int64_t o = lo; o <= hi - energyWindow; o += energyHop)
            {
                const float e = m.energy (o);
                if (e - prev > best && e > (prev + 1.0e-5f) * 1.8f)
                {
                    candidate = o;
                    best = e - prev;
                }
                prev = e;
            }

            // Cut at the quietest sample just around the onset so the slice starts without a click.
            int64_t q = candidate;
            float qv = std::abs (m.at (candidate));
            for (int64_t j = candidate - quietReach; j <= candidate + quietReach; ++j)
            {
                const int64_t o = std::clamp (j, lo, hi);
                const float v = std::abs (m.at (o));
                if (v < qv)
                {
                    q = o;
                    qv = v;
                }
            }
            p[k] = q;
        }
    }

    SlicePoints points {};
    for (size_t k = 0; k < points.size(); ++k)
        points[k] = static_cast<int32_t> (p[k]);
    return points;
}

void resampleImport (const float* left, const float* right, int64_t frames, int64_t start, double ratio,
                     float* out, int64_t numOut) noexcept
{
    const double last = static_cast<double> (frames - 1);
    for (int64_t j = 0; j < numOut; ++j)
    {
        const double pos = static_cast<double> (start) + static_cast<double> (j) * ratio;
        // Clamp in double before converting so a huge position cannot overflow the index.
        const int64_t i0 = static_cast<int64_t> (std::clamp (pos, 0.0, last));
        const int64_t i1 = std::min (i0 + 1, frames - 1);
        const float frac = static_cast<float> (pos - std::floor (pos));
        const float a = importMonoSample (left, right, i0);
        out[j] = a + frac * (importMonoSample (left, right, i1) - a);
    }
}

void applyImportFades (float* data, int64_t n, bool fadeIn) noexcept
{
    const int64_t fade = std::min<int64_t> (n / 8, 64);
    if (fade <= 0)
        return;
    const float length = static_cast<float> (fade);
    if (fadeIn)
        for (int64_t j = 0; j < fade; ++j)
            data[j] *= static_cast<float> (j) / length;
    for (int64_t j = n - fade; j < n; ++j)
        data[j] *= static_cast<float> (n - 1 - j) / length;
}

} // namespace quillmarsh::tz48
