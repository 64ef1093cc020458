// The AVX-512 taps run inside one function; no vector value crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "engines/blocks/BandLimitedTables.h"

#include "engines/blocks/LanePack.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace quillmarsh::tz48
{
namespace
{
// The tables are evaluated by the compiler, so they exist before any audio runs and need
// constant-evaluable maths of their own.
constexpr double pi = 3.14159265358979323846;

constexpr double constSin (double x) noexcept
{
    constexpr double twoPi = 2.0 * pi;
    double turns = x / twoPi;
    const double whole = static_cast<double> (static_cast<long long> (turns + (turns >= 0.0 ? 0.5 : -0.5)));
    double r = x - whole * twoPi;
    double term = r;
    double sum = r;
    for (int n = 1; n < 40; ++n)
    {
        term *= -r * r / ((2.0 * n) * (2.0 * n + 1.0));
        sum += term;
        if (term < 1.0e-20 && term > -1.0e-20)
            break;
    }
    return sum;
}

constexpr double constSqrt (double x) noexcept
{
    if (x <= 0.0)
        return 0.0;
    double y = x < 1.0 ? 1.0 : x;
    for (int n = 0; n < 100; ++n)
    {
        const double next = 0.5 * (y + x / y);
        if (next == y)
            break;
        y = next;
    }
    return y;
}

/** Modified Bessel function of the first kind, order 0, by its power series. */
constexpr double besselI0 (double x) noexcept
{
    const double q = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n < 200; ++n)
    {
        term *= q / (static_cast<double> (n) * n);
        sum += term;
        if (term < sum * 1.0e-18)
            break;
    }
    return sum;
}

// The prototype: a Kaiser-windowed sinc (beta 11.2) with its cutoff at 0.42 of the rate, 16 taps wide.
constexpr double cutoffScale = 0.84;
constexpr double kaiserBeta = 11.2;
constexpr double halfWidth = 8.0;
constexpr int gridSteps = 256;                              // grid points per sample
constexpr int gridPoints = 2 * 8 * gridSteps + 1;           // t = -8 .. 8

constexpr double prototype (double t) noexcept
{
    if (t >= halfWidth || t <= -halfWidth)
        return 0.0;
    const double x = cutoffScale * t;
    const double sinc = x == 0.0 ? 1.0 : constSin (pi * x) / (pi * x);
    const double u = t / halfWidth;
    return cutoffScale * sinc * besselI0 (kaiserBeta * constSqrt (1.0 - u * u)) / besselI0 (kaiserBeta);
}

struct TransitionTables
{
    BandLimitedTable blit {};
    BandLimitedTable blep {};
    BandLimitedTable blamp {};
};

constexpr TransitionTables makeTables() noexcept
{
    std::array<double, gridPoints> h {};
    for (int i = 0; i < gridPoints; ++i)
        h[static_cast<size_t> (i)] = prototype (-halfWidth + static_cast<double> (i) / gridSteps);

    // Trapezoid-rule running integrals: the step from the impulse (normalised to unit area),
    // the ramp from the step.
    constexpr double dt = 1.0 / gridSteps;
    std::array<double, gridPoints> step {};
    std::array<double, gridPoints> ramp {};
    double area = 0.0;
    for (int i = 1; i < gridPoints; ++i)
    {
        area += 0.5 * (h[static_cast<size_t> (i - 1)] + h[static_cast<size_t> (i)]) * dt;
        step[static_cast<size_t> (i)] = area;
    }
    for (auto& s : step)
        s /= area;
    for (int i = 1; i < gridPoints; ++i)
        ramp[static_cast<size_t> (i)] = ramp[static_cast<size_t> (i - 1)]
                                        + 0.5 * (step[static_cast<size_t> (i - 1)] + step[static_cast<size_t> (i)]) * dt;

    // Tap k of row r stands at t = k - 7 - r/256, which is grid point (k + 1) x 256 - r.
    TransitionTables tables;
    for (int r = 0; r < bandLimitedRows; ++r)
    {
        for (int k = 0; k < bandLimitedTaps; ++k)
        {
            const auto i = static_cast<size_t> ((k + 1) * gridSteps - r);
            const double t = static_cast<double> (k - 7) - static_cast<double> (r) / gridSteps;
            const auto row = static_cast<size_t> (r);
            const auto tap = static_cast<size_t> (k);
            tables.blit[row][tap] = static_cast<float> (h[i] / area);
            tables.blep[row][tap] = static_cast<float> (step[i] - (k >= 8 ? 1.0 : 0.0));
            tables.blamp[row][tap] = static_cast<float> (ramp[i] - (t > 0.0 ? t : 0.0));
        }
    }
    return tables;
}

constexpr TransitionTables transitionTables = makeTables();

} // namespace

constinit const BandLimitedTable blitKernel = transitionTables.blit;
constinit const BandLimitedTable blepResidual = transitionTables.blep;
constinit const BandLimitedTable blampResidual = transitionTables.blamp;

namespace
{
    const bool kernelLanesAvailable = lanes::avx512Available();
    std::atomic<bool> kernelLanesAllowed { true };

#if TZ48_LANES_HAVE_AVX512
    using Floats16 = float __attribute__ ((vector_size (64)));
    using Floats8 = float __attribute__ ((vector_size (32)));
    using Doubles8 = double __attribute__ ((vector_size (64)));

    /** The sixteen taps formed and added as the portable loops do, in two 512-bit registers of
        doubles: one float operation per step for all taps, then each tap widened, scaled and
        added to its ring entry. */
    [[gnu::target ("avx512f,avx512dq"), gnu::optimize ("fp-contract=off")]] void
    addKernelLanes (TransitionRing& ring, uint32_t start, float frac, const float* row, const float* next,
                    double amount) noexcept
    {
        Floats16 r, n;
        std::memcpy (&r, row, sizeof r);
        std::memcpy (&n, next, sizeof n);
        const Floats16 taps = r + (n - r) * frac;
        const Doubles8 low = __builtin_convertvector (__builtin_shufflevector (taps, taps, 0, 1, 2, 3, 4, 5, 6, 7), Doubles8)
                             * amount;
        const Doubles8 high =
            __builtin_convertvector (__builtin_shufflevector (taps, taps, 8, 9, 10, 11, 12, 13, 14, 15), Doubles8) * amount;

        const uint32_t first = start & transitionRingMask;
        if (first + static_cast<uint32_t> (bandLimitedTaps) <= static_cast<uint32_t> (ring.size()))
        {
            double* const out = ring.data() + first;
            Doubles8 a, b;
            std::memcpy (&a, out, sizeof a);
            std::memcpy (&b, out + 8, sizeof b);
            a += low;
            b += high;
            std::memcpy (out, &a, sizeof a);
            std::memcpy (out + 8, &b, sizeof b);
            return;
        }

        alignas (64) double scaled[bandLimitedTaps];
        std::memcpy (scaled, &low, sizeof low);
        std::memcpy (scaled + 8, &high, sizeof high);
        for (uint32_t k = 0; k < static_cast<uint32_t> (bandLimitedTaps); ++k)
            ring[(start + k) & transitionRingMask] += scaled[k];
    }
#endif
} // namespace

void allowPolyphaseKernelLanes (bool allowed) noexcept
{
    kernelLanesAllowed.store (allowed, std::memory_order_relaxed);
}

void addPolyphaseKernel (TransitionRing& ring, uint32_t start, double phase, double amount,
                         const BandLimitedTable& table) noexcept
{
    if (! (std::abs (amount) >= 1.0e-15) || ! std::isfinite (amount) || ! std::isfinite (phase))
        return;

    const double e = (phase < 0.0 ? 0.0 : (phase > 1.0 ? 1.0 : phase)) * 256.0;
    const int rowIndex = std::min (static_cast<int> (e), 255);
    const auto frac = static_cast<float> (e - rowIndex);
    const auto& row = table[static_cast<size_t> (rowIndex)];
    const auto& next = table[static_cast<size_t> (rowIndex + 1)];

#if TZ48_LANES_HAVE_AVX512
    if (kernelLanesAvailable && kernelLanesAllowed.load (std::memory_order_relaxed))
    {
        addKernelLanes (ring, start, frac, row.data(), next.data(), amount);
        return;
    }
#endif

    // Where the taps do not wrap around the ring they are added as one straight run, which the
    // compiler turns into vector operations; each tap is formed and added exactly as in the wrapping loop.
    const uint32_t first = start & transitionRingMask;
    if (first + static_cast<uint32_t> (bandLimitedTaps) <= static_cast<uint32_t> (ring.size()))
    {
        double* const out = ring.data() + first;
        for (size_t k = 0; k < static_cast<size_t> (bandLimitedTaps); ++k)
        {
            const float tap = row[k] + (next[k] - row[k]) * frac;
            out[k] += static_cast<double> (tap) * amount;
        }
        return;
    }

#pragma GCC unroll 16
    for (uint32_t k = 0; k < static_cast<uint32_t> (bandLimitedTaps); ++k)
    {
        const float tap = row[k] + (next[k] - row[k]) * frac;
        ring[(start + k) & transitionRingMask] += static_cast<double> (tap) * amount;
    }
}

void insertDacTransition (TransitionRing& ring, uint32_t position, double fraction, double previousLevel,
                          double newLevel, double glitchArea, double slewPerSample, double glitchScale) noexcept
{
    if (! std::isfinite (fraction) || ! std::isfinite (previousLevel) || ! std::isfinite (newLevel))
        return;

    // The tick lies inside this sample; a caller's stray fraction must not stretch the writes.
    fraction = fraction < 0.0 ? 0.0 : (fraction > 1.0 ? 1.0 : fraction);

    // A glitch accompanies the word transfer whether or not the level moves.
    if (std::abs (glitchArea) > 1.0e-16)
        addPolyphaseKernel (ring, position + 1, fraction, glitchArea * glitchScale, blitKernel);

    const double delta = newLevel - previousLevel;
    if (! (std::abs (delta) >= 1.0e-15) || ! std::isfinite (delta))
        return;

    // The output amplifier slews; a NaN slew limit counts as the slowest amplifier.
    const double slew = slewPerSample > 0.05 ? slewPerSample : 0.05;
    const double span = std::min (std::abs (delta) / slew, 12.0);

    if (span < 0.045)
    {
        // Too short to resolve as a ramp: one step at the ramp's middle.
        const double centre = fraction + span * 0.5;
        if (centre >= 1.0)
        {
            // The step falls into the next sample, so the level ring switches one sample early
            // there; hold the old level for that sample.
            addPolyphaseKernel (ring, position + 2, centre - 1.0, delta, blepResidual);
            ring[(position + 9) & transitionRingMask] -= delta;
        }
        else
        {
            addPolyphaseKernel (ring, position + 1, centre, delta, blepResidual);
        }
        return;
    }

    // A slew-limited ramp: band-limited corners where it starts and ends, and the naive ramp in
    // place of the new level that the level ring already shows from position + 9 on.
    const double slope = delta / span;
    const double endOffset = fraction + span;
    const int endWhole = static_cast<int> (std::floor (endOffset));
    addPolyphaseKernel (ring, position + 1, fraction, slope, blampResidual);
    addPolyphaseKernel (ring, position + static_cast<uint32_t> (endWhole) + 1, endOffset - endWhole, -slope, blampResidual);

    const double rampOrigin = 8.0 + fraction;
    for (int i = 9; i <= endWhole + 8; ++i)
        ring[(position + static_cast<uint32_t> (i)) & transitionRingMask] += (i - rampOrigin) * slope - delta;
}

} // namespace quillmarsh::tz48
