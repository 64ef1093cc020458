#pragma once

#include <array>
#include <utility>

namespace quillmarsh::tz48
{

/** Branch coefficients of the steep first doubling stage: even entries feed branch A, odd entries branch B. */
inline constexpr std::array<double, 10> halfbandStage5Coefficients {
    0.0242381403499504, 0.0926305468136698, 0.1938513440873091, 0.3135132165926237, 0.438307407708211,
    0.5586852254189606, 0.6696886927245076, 0.7705013343023874, 0.863546658765548,  0.9537686910121724,
};

/** Branch coefficients of the lighter second doubling stage (its images lie further from the audio band). */
inline constexpr std::array<double, 6> halfbandStage3Coefficients {
    0.0238715028567323, 0.0942371187515757, 0.2083551685855784,
    0.3647763529433866, 0.5676224016307201, 0.832958858829091,
};

/** A polyphase IIR half-band filter: two chains of first-order all-pass sections that together
    double or halve the rate. One instance keeps separate interpolation and decimation states,
    so it can bring a signal up and the processed signal back down in the same sample period. */
template <int SectionsPerBranch, const std::array<double, 2 * SectionsPerBranch>& Coefficients>
class HalfbandStage
{
public:
    /** Two rate-doubled samples in time order. */
    std::pair<double, double> interpolate (double x) noexcept
    {
        return { upA.template process<0> (x), upB.template process<1> (x) };
    }

    /** One rate-halved sample from two samples in time order; the later one takes branch A. */
    double decimate (double first, double second) noexcept
    {
        return (downA.template process<0> (second) + downB.template process<1> (first)) * 0.5;
    }

    /** Clears every section state of both directions. */
    void reset() noexcept
    {
        upA.reset();
        upB.reset();
        downA.reset();
        downB.reset();
    }

private:
    /** A chain of all-pass sections (c + z^-1) / (1 + c z^-1). A section's previous output is the
        next section's previous input, so the chain keeps one value per junction. */
    struct AllpassChain
    {
        template <int Parity>
        double process (double x) noexcept
        {
            double in = x;
            for (int i = 0; i < SectionsPerBranch; ++i)
            {
                const double y = (in - junction[i + 1]) * Coefficients[2 * i + Parity] + junction[i];
                junction[i] = in;
                in = y;
            }
            junction[SectionsPerBranch] = in;
            return in;
        }

        void reset() noexcept { junction.fill (0.0); }

        std::array<double, SectionsPerBranch + 1> junction {};
    };

    AllpassChain upA, upB, downA, downB;
};

/** First doubling stage: five sections per branch. */
using HalfbandStage5 = HalfbandStage<5, halfbandStage5Coefficients>;

/** Second doubling stage: three sections per branch. */
using HalfbandStage3 = HalfbandStage<3, halfbandStage3Coefficients>;

extern template class HalfbandStage<5, halfbandStage5Coefficients>;
extern template class HalfbandStage<3, halfbandStage3Coefficients>;

} // namespace quillmarsh::tz48
