#include "engines/blocks/HalfbandStage.h"

#include "ToneFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace quillmarsh::tz48;
using tz48test::toDb;
using tz48test::toneAmplitudes;

namespace
{
// Host-rate sine through interpolate; returns {passband gain, image level} in dB at the doubled rate.
template <typename Stage>
std::pair<double, double> interpolationLevels (double toneFraction)
{
    Stage stage;
    const double w = 2.0 * std::numbers::pi * toneFraction;
    std::vector<double> out;
    constexpr int settle = 2000, measure = 16000;
    for (int n = 0; n < settle + measure; ++n)
    {
        const auto [a, b] = stage.interpolate (std::sin (w * n));
        if (n >= settle)
        {
            out.push_back (a);
            out.push_back (b);
        }
    }
    // At the doubled rate 2: the tone sits at toneFraction, its image at 1 - toneFraction.
    const auto amps = toneAmplitudes (out, 2.0, { toneFraction, 1.0 - toneFraction });
    return { toDb (amps[0]), toDb (amps[1] + 1.0e-300) };
}

// A sine at the doubled rate through decimate; returns its level in dB at the host rate.
template <typename Stage>
double decimatedLevel (double toneFractionOfDoubledRate)
{
    Stage stage;
    const double w = 2.0 * std::numbers::pi * toneFractionOfDoubledRate;
    std::vector<double> out;
    constexpr int settle = 2000, measure = 16000;
    for (int n = 0; n < settle + measure; ++n)
    {
        const double y = stage.decimate (std::sin (w * (2 * n)), std::sin (w * (2 * n + 1)));
        if (n >= settle)
            out.push_back (y);
    }
    // Folded onto the host rate (1): a tone above a quarter of the doubled rate lands at 1 - 2f.
    const double f = 2.0 * toneFractionOfDoubledRate;
    const double folded = f > 0.5 ? 1.0 - f : f;
    return toDb (toneAmplitudes (out, 1.0, { folded })[0] + 1.0e-300);
}
} // namespace

TEST (HalfbandStage, InterpolationPassesTheToneAndRejectsItsImage)
{
    struct Case
    {
        const char* stage;
        double tone; // fraction of the input rate
        double minRejectionDb;
    };
    // The second stage only ever sees content below a quarter of its input rate.
    const Case cases[] = {
        { "5", 0.05, 120.0 }, { "5", 0.2, 120.0 }, { "5", 0.4, 120.0 },
        { "3", 0.05, 120.0 }, { "3", 0.2, 120.0 }, { "3", 0.25, 110.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "stage " << c.stage << " tone " << c.tone);
        const auto [pass, image] = c.stage[0] == '5' ? interpolationLevels<HalfbandStage5> (c.tone)
                                                     : interpolationLevels<HalfbandStage3> (c.tone);
        EXPECT_NEAR (pass, 0.0, 1.0e-3);
        EXPECT_LT (image, -c.minRejectionDb);
    }
}

TEST (HalfbandStage, DecimationPassesTheBandAndRejectsFoldingTones)
{
    // In-band tone keeps its level.
    EXPECT_NEAR (decimatedLevel<HalfbandStage5> (0.1), 0.0, 1.0e-3);
    EXPECT_NEAR (decimatedLevel<HalfbandStage3> (0.1), 0.0, 1.0e-3);

    // Tones in the stop band would fold into the host band; they are suppressed.
    EXPECT_LT (decimatedLevel<HalfbandStage5> (0.3), -120.0);
    EXPECT_LT (decimatedLevel<HalfbandStage5> (0.45), -120.0);
    EXPECT_LT (decimatedLevel<HalfbandStage3> (0.4), -120.0);
}

TEST (HalfbandStage, ConstantConvergesToItsOwnLevel)
{
    HalfbandStage5 s5;
    HalfbandStage3 s3;
    std::pair<double, double> up5 {}, up3 {};
    double down5 = 0.0, down3 = 0.0;
    for (int n = 0; n < 200; ++n)
    {
        up5 = s5.interpolate (1.0);
        up3 = s3.interpolate (1.0);
        down5 = s5.decimate (1.0, 1.0);
        down3 = s3.decimate (1.0, 1.0);
    }
    EXPECT_NEAR (up5.first, 1.0, 1.0e-4);
    EXPECT_NEAR (up5.second, 1.0, 1.0e-4);
    EXPECT_NEAR (up3.first, 1.0, 1.0e-4);
    EXPECT_NEAR (up3.second, 1.0, 1.0e-4);
    EXPECT_NEAR (down5, 1.0, 1.0e-4);
    EXPECT_NEAR (down3, 1.0, 1.0e-4);
}

TEST (HalfbandStage, DecimateTakesTheSecondSampleThroughTheEvenBranch)
{
    HalfbandStage5 a, b;
    const double ab = a.decimate (1.0, 0.0);
    const double ba = b.decimate (0.0, 1.0);
    EXPECT_NE (ab, ba);

    // The first all-pass of branch A (coefficient c0) answers an impulse with c0 / 2 at once.
    HalfbandStage5 c;
    double product = 0.5;
    for (size_t i = 0; i < 10; i += 2)
        product *= halfbandStage5Coefficients[i];
    EXPECT_DOUBLE_EQ (c.decimate (0.0, 1.0), product);
}

TEST (HalfbandStage, ResetClearsBothDirections)
{
    HalfbandStage3 used, fresh;
    for (int n = 0; n < 50; ++n)
    {
        used.interpolate (std::sin (0.3 * n));
        used.decimate (std::cos (0.2 * n), 0.5);
    }
    used.reset();
    for (int n = 0; n < 20; ++n)
    {
        const double x = std::sin (0.7 * n);
        EXPECT_EQ (used.interpolate (x), fresh.interpolate (x));
        EXPECT_EQ (used.decimate (x, -x), fresh.decimate (x, -x));
    }
}
