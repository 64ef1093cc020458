// The AVX2 and AVX-512 lanes run inlined into one function each; no vector value crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "engines/blocks/TrackAndHoldLanes.h"

#include "engines/ITz48Engine.h"
#include "engines/blocks/LanePack.h"

#include <cmath>

namespace quillmarsh::tz48
{

namespace
{
    constexpr int numLanes = TrackAndHoldLanes::numLanes;

    /** Whether Pack::width lanes from lane l all track at the capped bandwidth (a factor that is
        not a number leaves the cap, as with the scalar comparison). */
    template <typename Pack>
    [[gnu::always_inline]] inline bool allCapped (const double* x, double tolerance, double cappedTrackLimit, int l) noexcept
    {
        const auto capped = trackAndHoldDetail::signalFactor (Pack::load (x + l), tolerance) <= Pack::splat (cappedTrackLimit);
        return Pack::bits (capped) == (1u << Pack::width) - 1u;
    }

    /** One sample into Pack::width lanes' holds from lane l at the capped coefficient. */
    template <typename Pack>
    [[gnu::always_inline]] inline void holdLanes (double* held, const double* x, double* y, double cappedTrackGain, int l) noexcept
    {
        using V = typename Pack::Value;
        const V in = Pack::load (x + l);
        const V h = Pack::load (held + l);
        V out = cappedTrackGain * (in - h) + h;
        V next = 2.0 * out - h;
        // A non-finite input (or tolerance) would stay in the hold for good: drop it. (v - v is 0
        // for a finite v and not a number otherwise.)
        const auto finite = (out - out) + (next - next) == Pack::splat (0.0);
        Pack::store (y + l, Pack::select (finite, out, Pack::splat (0.0)));
        Pack::store (held + l, Pack::select (finite, next, Pack::splat (0.0)));
    }

    bool holdCappedPortable (double* held, const double* x, double* y, double tolerance, double limit, double gain) noexcept
    {
        for (int l = 0; l < numLanes; ++l)
            if (! allCapped<lanes::ScalarPack> (x, tolerance, limit, l))
                return false;
        for (int l = 0; l < numLanes; ++l)
            holdLanes<lanes::ScalarPack> (held, x, y, gain, l);
        return true;
    }

#if TZ48_LANES_HAVE_AVX2
    [[gnu::target ("avx2")]] bool holdCappedAvx2 (double* held, const double* x, double* y, double tolerance, double limit,
                                                 double gain) noexcept
    {
        using P = lanes::Avx2Pack;
        if (! (allCapped<P> (x, tolerance, limit, 0) && allCapped<P> (x, tolerance, limit, 4)))
            return false;
        holdLanes<P> (held, x, y, gain, 0);
        holdLanes<P> (held, x, y, gain, 4);
        return true;
    }
#endif

#if TZ48_LANES_HAVE_AVX512
    [[gnu::target ("avx512f,avx512dq"), gnu::optimize ("fp-contract=off")]] bool
    holdCappedAvx512 (double* held, const double* x, double* y, double tolerance, double limit, double gain) noexcept
    {
        using P = lanes::Avx512Pack;
        if (! allCapped<P> (x, tolerance, limit, 0))
            return false;
        holdLanes<P> (held, x, y, gain, 0);
        return true;
    }
#endif
} // namespace

TrackAndHoldLanes::TrackAndHoldLanes() noexcept
{
    setVectorPath (true);
    prepare (192000.0);
}

void TrackAndHoldLanes::prepare (double sampleRate) noexcept
{
    rate = flooredRate (sampleRate);
    cappedTrackGain = trackAndHoldDetail::holdCoefficient (trackAndHoldDetail::trackGainCap);
    cappedTrackLimit = trackAndHoldDetail::cappedTrackLimit (rate);
    reset();
}

void TrackAndHoldLanes::reset() noexcept
{
    held.fill (0.0);
    for (auto& h : history)
        h.fill (0.0);
    historyCount = 0;
}

void TrackAndHoldLanes::setVectorPath (bool enabled, bool wide) noexcept
{
    vectorPath = enabled && lanes::avx2Available();
    wideVectorPath = vectorPath && wide && lanes::avx512Available();
}

bool TrackAndHoldLanes::holdCapped (const double x[numLanes], double* y, double tolerance) noexcept
{
    double* const h = held.data();
#if TZ48_LANES_HAVE_AVX512
    if (wideVectorPath)
        return holdCappedAvx512 (h, x, y, tolerance, cappedTrackLimit, cappedTrackGain);
#endif
#if TZ48_LANES_HAVE_AVX2
    if (vectorPath)
        return holdCappedAvx2 (h, x, y, tolerance, cappedTrackLimit, cappedTrackGain);
#endif
    return holdCappedPortable (h, x, y, tolerance, cappedTrackLimit, cappedTrackGain);
}

void TrackAndHoldLanes::process (const double x[numLanes], double tolerance) noexcept
{
    const uint32_t slot = historyCount & 7u;
    ++historyCount;

    // The switch resistance grows with the signal, narrowing the track bandwidth; the hold
    // capacitor follows through a trapezoidal one-pole with a prewarped gain. Below the signal
    // factor where the bandwidth reaches its cap every lane shares the capped coefficient.
    alignas (64) double y[numLanes];
    if (! (tolerance <= 1.0e-9) && holdCapped (x, y, tolerance))
    {
        for (size_t l = 0; l < numLanes; ++l)
            history[l][slot] = y[l];
        return;
    }

    if (tolerance <= 1.0e-9)
    {
        for (size_t l = 0; l < numLanes; ++l)
            y[l] = held[l] = x[l];
    }
    else
    {
        std::array<double, numLanes> c {};
        for (size_t l = 0; l < numLanes; ++l)
        {
            const double k = trackAndHoldDetail::signalFactor (x[l], tolerance);
            c[l] = k <= cappedTrackLimit
                       ? cappedTrackGain
                       : trackAndHoldDetail::holdCoefficient (trackAndHoldDetail::trackGain (k, rate));
        }
        for (size_t l = 0; l < numLanes; ++l)
        {
            y[l] = c[l] * (x[l] - held[l]) + held[l];
            held[l] = 2.0 * y[l] - held[l];
        }
    }

    for (size_t l = 0; l < numLanes; ++l)
    {
        // A non-finite input (or tolerance) would stay in the hold for good: drop it.
        if (! (std::isfinite (y[l]) && std::isfinite (held[l])))
        {
            y[l] = 0.0;
            held[l] = 0.0;
        }
        history[l][slot] = y[l];
    }
}

} // namespace quillmarsh::tz48
