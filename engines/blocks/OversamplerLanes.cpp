// The AVX2 lanes run inlined into AVX2 functions; no 256-bit value crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "engines/blocks/OversamplerLanes.h"

#include "engines/ITz48Engine.h"
#include "engines/blocks/LanePack.h"

#include <cmath>

namespace quillmarsh::tz48
{

namespace
{
    using State = OversamplerLanes::State;
    // Rows of every junction array are numLanes wide, so the lanes of one junction sit side by
    // side and a pack of width W loads lanes l..l+W-1 from junction[i] + l.
    constexpr int numLanes = OversamplerLanes::numLanes;

    /** HalfbandStage's all-pass chain (c + z^-1) / (1 + c z^-1), for Pack::width lanes from lane l. */
    template <typename Pack, int Sections, const std::array<double, 2 * Sections>& Coefficients, int Parity>
    [[gnu::always_inline]] inline typename Pack::Value chainLanes (double (&junction)[Sections + 1][numLanes],
                                                                  typename Pack::Value x, int l) noexcept
    {
        using V = typename Pack::Value;
        // junction[i] holds the input that section i saw last sample, which is also section i-1's
        // last output; junction[Sections] holds the chain's last output.
        V in = x;
        for (int i = 0; i < Sections; ++i)
        {
            // y = c (x - y_prev) + x_prev, the all-pass difference equation. junction[i + 1] must
            // be read here, before iteration i + 1 overwrites it with this sample's value. Branch
            // A takes the even coefficients, branch B the odd ones. Example with c = 0.5 and zero
            // state: input 1 gives 0.5, then input 0 gives (0 - 0.5) x 0.5 + 1 = 0.75.
            const V y = (in - Pack::load (junction[i + 1] + l)) * Coefficients[static_cast<size_t> (2 * i + Parity)]
                        + Pack::load (junction[i] + l);
            Pack::store (junction[i] + l, in);
            in = y;
        }
        Pack::store (junction[Sections] + l, in);
        return in;
    }

    template <typename Pack>
    [[gnu::always_inline]] inline void upLanes (State& s, int factor, const double* x, double (*out)[numLanes], int l) noexcept
    {
        using V = typename Pack::Value;
        const V in = Pack::load (x + l);
        if (factor == 1)
        {
            Pack::store (out[0] + l, in);
            return;
        }
        // Both branches take the same input; branch A's output is the earlier of the two
        // oversampled samples, branch B's the later.
        const V u0 = chainLanes<Pack, 5, halfbandStage5Coefficients, 0> (s.up5[0], in, l);
        const V u1 = chainLanes<Pack, 5, halfbandStage5Coefficients, 1> (s.up5[1], in, l);
        if (factor == 2)
        {
            Pack::store (out[0] + l, u0);
            Pack::store (out[1] + l, u1);
            return;
        }
        // The second stage's interpolation states run on through both halves of the sample.
        Pack::store (out[0] + l, chainLanes<Pack, 3, halfbandStage3Coefficients, 0> (s.up3[0], u0, l));
        Pack::store (out[1] + l, chainLanes<Pack, 3, halfbandStage3Coefficients, 1> (s.up3[1], u0, l));
        Pack::store (out[2] + l, chainLanes<Pack, 3, halfbandStage3Coefficients, 0> (s.up3[0], u1, l));
        Pack::store (out[3] + l, chainLanes<Pack, 3, halfbandStage3Coefficients, 1> (s.up3[1], u1, l));
    }

    template <typename Pack>
    [[gnu::always_inline]] inline void downLanes (State& s, int factor, const double (*in)[numLanes], double* y, int l) noexcept
    {
        using V = typename Pack::Value;
        if (factor == 1)
        {
            Pack::store (y + l, Pack::load (in[0] + l));
            return;
        }
        // HalfbandStage::decimate: the later sample takes branch A.
        const auto decimate5 = [&s, l] (V first, V second) noexcept {
            // The two branch outputs are averaged, so the pair's DC gain stays 1 when both
            // branches pass DC unchanged.
            return (chainLanes<Pack, 5, halfbandStage5Coefficients, 0> (s.down5[0], second, l)
                    + chainLanes<Pack, 5, halfbandStage5Coefficients, 1> (s.down5[1], first, l))
                   * 0.5;
        };
        if (factor == 2)
        {
            Pack::store (y + l, decimate5 (Pack::load (in[0] + l), Pack::load (in[1] + l)));
            return;
        }
        const auto decimate3 = [&s, l] (V first, V second) noexcept {
            return (chainLanes<Pack, 3, halfbandStage3Coefficients, 0> (s.down3[0], second, l)
                    + chainLanes<Pack, 3, halfbandStage3Coefficients, 1> (s.down3[1], first, l))
                   * 0.5;
        };
        // w0 must be formed before w1, because down3 carries its state from the first pair of
        // samples into the second.
        const V w0 = decimate3 (Pack::load (in[0] + l), Pack::load (in[1] + l));
        const V w1 = decimate3 (Pack::load (in[2] + l), Pack::load (in[3] + l));
        Pack::store (y + l, decimate5 (w0, w1));
    }

#if TZ48_LANES_HAVE_AVX2
    // Two four-wide calls at lanes 0 and 4 cover all eight lanes.
    [[gnu::target ("avx2")]] void upAvx2 (State& s, int factor, const double* x, double (*out)[numLanes]) noexcept
    {
        upLanes<lanes::Avx2Pack> (s, factor, x, out, 0);
        upLanes<lanes::Avx2Pack> (s, factor, x, out, 4);
    }

    [[gnu::target ("avx2")]] void downAvx2 (State& s, int factor, const double (*in)[numLanes], double* y) noexcept
    {
        downLanes<lanes::Avx2Pack> (s, factor, in, y, 0);
        downLanes<lanes::Avx2Pack> (s, factor, in, y, 4);
    }
#endif

#if TZ48_LANES_HAVE_AVX512
    // fp-contract=off keeps each multiply and add rounded on its own rather than fused, so these
    // lanes can match the scalar lanes bit for bit.
    [[gnu::target ("avx512f,avx512dq"), gnu::optimize ("fp-contract=off")]] void upAvx512 (State& s, int factor, const double* x,
                                                                                        double (*out)[numLanes]) noexcept
    {
        upLanes<lanes::Avx512Pack> (s, factor, x, out, 0);
    }

    [[gnu::target ("avx512f,avx512dq"), gnu::optimize ("fp-contract=off")]] void downAvx512 (State& s, int factor,
                                                                                          const double (*in)[numLanes],
                                                                                          double* y) noexcept
    {
        downLanes<lanes::Avx512Pack> (s, factor, in, y, 0);
    }
#endif
} // namespace

OversamplerLanes::OversamplerLanes() noexcept
{
    setVectorPath (true);
}

void OversamplerLanes::setVectorPath (bool enabled, bool wide) noexcept
{
    // The wide path requires the AVX2 path, so turning vectors off also turns off AVX-512.
    vectorPath = enabled && lanes::avx2Available();
    wideVectorPath = vectorPath && wide && lanes::avx512Available();
}

// Unlike Oversampler, no oversampled rate is kept; only the factor changes how the lanes run.
void OversamplerLanes::prepare (double hostRate) noexcept
{
    // A rate that is not finite runs the model directly, as Oversampler does.
    osFactor = std::isfinite (hostRate) ? oversamplingFactorFor (hostRate) : 1;
    reset();
}

void OversamplerLanes::reset() noexcept
{
    // Value-initialising State zeroes every junction of every lane and stage.
    state = State {};
}

void OversamplerLanes::upsample (const double x[numLanes], double out[maxFactor][numLanes]) noexcept
{
#if TZ48_LANES_HAVE_AVX512
    // AVX-512 is tried first, then AVX2, then the portable loop; all three step the same State
    // layout.
    if (wideVectorPath)
    {
        upAvx512 (state, osFactor, x, out);
        return;
    }
#endif
#if TZ48_LANES_HAVE_AVX2
    if (vectorPath)
    {
        upAvx2 (state, osFactor, x, out);
        return;
    }
#endif
    for (int l = 0; l < numLanes; ++l)
        upLanes<lanes::ScalarPack> (state, osFactor, x, out, l);
}

void OversamplerLanes::downsample (const double in[maxFactor][numLanes], double y[numLanes]) noexcept
{
#if TZ48_LANES_HAVE_AVX512
    if (wideVectorPath)
    {
        downAvx512 (state, osFactor, in, y);
        return;
    }
#endif
#if TZ48_LANES_HAVE_AVX2
    if (vectorPath)
    {
        downAvx2 (state, osFactor, in, y);
        return;
    }
#endif
    for (int l = 0; l < numLanes; ++l)
        downLanes<lanes::ScalarPack> (state, osFactor, in, y, l);
}

} // namespace quillmarsh::tz48
