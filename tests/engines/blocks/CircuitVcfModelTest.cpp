/*
 * Exercises CircuitVcfModel and its shared constant table through public calls alone: derived
 * table entries, one table per process, the transconductance curve, small-signal gain against
 * circuitSmallSignalResponse, the resonance threshold, DC decay, non-finite input and results,
 * reset, bounds under extreme controls, and tolerance. Most model tests run two models side by
 * side, one with a changed input or setting. They compare process results with ASSERT_EQ, so one
 * differing bit at any sample fails. Every process call passes 5.56 as its last argument.
 */
#include "engines/blocks/CircuitVcfModel.h"

#include "CircuitVcfReference.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace quillmarsh::tz48
{
namespace
{

using testing::circuitSmallSignalResponse;
using testing::measureSineGain;
using testing::toDecibels;

TEST (CircuitConstantsTest, DerivedEntriesMatchTheComponentsTheyComeFrom)
{
    const auto& c = defaultCircuitConstants();
    // Entries are recomputed from the literal values they are built from; c[41] is 910 / 10910,
    // about 0.0834, and c[42] is tied to other entries rather than to a literal.
    EXPECT_EQ (c.entries.size(), 45u);
    EXPECT_DOUBLE_EQ (c[39], 1.0 / 900.0 + 1.0 / 8100.0 + 1.0 / 15000.0);
    EXPECT_DOUBLE_EQ (c[41], 910.0 / (10000.0 + 910.0));
    EXPECT_DOUBLE_EQ (c[42], c[3] / c[5]); // without the VCA the output undoes the summing node's ratio
    EXPECT_DOUBLE_EQ (c[38], 1.39);
    EXPECT_DOUBLE_EQ (c[44], -6.8);
}

TEST (CircuitConstantsTest, OneSharedTableForEveryThreadAndModel)
{
    // Null-initialised so a thread whose lambda never ran leaves a null that fails the check; each
    // thread writes only its own slot, and join orders those writes before the reads below.
    const CircuitConstants* seen[4] {};
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back ([&slot] { slot = &defaultCircuitConstants(); });
    for (auto& t : threads)
        t.join();

    for (auto* p : seen)
        EXPECT_EQ (p, &defaultCircuitConstants());

    CircuitVcfModel a, b;
    EXPECT_EQ (&a.getConstants(), &b.getConstants());
    EXPECT_EQ (&a.getConstants(), &defaultCircuitConstants());
}

TEST (CircuitVcfModelTest, TransconductanceIsLinearThenSaturates)
{
    const auto& c = defaultCircuitConstants();
    // 1 Hz and NaN both give the 5 Hz value and 100 kHz gives the 64 kHz value, so the curve is
    // fixed outside 5 Hz to 64 kHz and a NaN cutoff lands at the low end.
    EXPECT_DOUBLE_EQ (otaTransconductance (1.0), otaTransconductance (5.0));
    EXPECT_DOUBLE_EQ (otaTransconductance (100000.0), otaTransconductance (64000.0));
    EXPECT_DOUBLE_EQ (otaTransconductance (std::numeric_limits<double>::quiet_NaN()), otaTransconductance (5.0));
    // In the linear part gm grows by c[28] / 1000 per hertz, which is why
    // circuitSmallSignalResponse recovers a corner as gm / c[28] × 1000.
    EXPECT_NEAR (otaTransconductance (10.0), 0.01 * c[28], 1.0e-12);
    EXPECT_GT (otaTransconductance (64000.0), 0.0023);
    EXPECT_LT (otaTransconductance (64000.0), c[29]);

    double previous = 0.0;
    // Steps of ×1.5 from 5 Hz give about two dozen points; each must exceed the last, so
    // saturation bends the curve without flattening it inside the range.
    for (double f = 5.0; f <= 64000.0; f *= 1.5)
    {
        const double gm = otaTransconductance (f);
        EXPECT_GT (gm, previous) << f;
        previous = gm;
    }
}

struct ResponseCase
{
    double cutoff;
    double resonance;
    bool twoPole;
    bool cv;
};

// The nonlinear per-sample solve must reproduce the circuit's linear response for small signals:
// pass band, the corner region and the resonance peak, for both outputs, at every working rate.
TEST (CircuitVcfModelTest, SmallSignalResponseMatchesTheLinearisedCircuit)
{
    constexpr std::array<ResponseCase, 5> cases { {
        { 9800.0, 0.08, false, true },
        { 9800.0, 0.08, true, true },
        { 2500.0, 0.0, false, false },
        { 2500.0, 0.5, false, true },
        { 2500.0, 0.5, true, false },
    } };
    constexpr std::array<double, 4> rates { 44100.0, 48000.0, 96000.0, 192000.0 };

    for (double rate : rates)
        for (const auto& k : cases)
            for (double ratio : { 0.1, 0.5, 1.0, 1.6 })
            {
                const double f = k.cutoff * ratio;
                // With these rows the highest tone is 9800 × 1.6 = 15680 Hz, below 0.45 × 44100 =
                // 19845 Hz, so every point runs; the guard matters only for new rows.
                if (f > 0.45 * rate)
                    continue;

                CircuitVcfModel model;
                model.setCvEnabled (k.cv);
                model.setVariant (k.twoPole);
                const auto& c = model.getConstants();
                const double ic = (5.56 - 0.615) / (c[24] + c[25]);
                // Without CV this is (c5 / c3) × c[42], exactly 1 because c[42] = c[3] / c[5];
                // with CV the CV-path product replaces c[42].
                const double outputGain = (c[5] / c[3]) * (k.cv ? c[41] * ic * c[36] * c[26] : c[42]);

                // Amplitude 0.01 keeps every stage linear; 0.2 s lets transients settle before a
                // 0.03 s least-squares fit that must match to 0.01 dB.
                const double gain = measureSineGain ([&] (double x) { return model.process (x, k.cutoff, k.resonance, rate, 0.0, 5.56) / outputGain; },
                                                     f, rate, 0.01, 0.2, 0.03);
                const double expected = std::abs (circuitSmallSignalResponse ({ f, k.cutoff, k.resonance, k.twoPole, rate, k.cv }));
                EXPECT_NEAR (toDecibels (gain), toDecibels (expected), 0.01)
                    << "rate " << rate << " cutoff " << k.cutoff << " res " << k.resonance << " twoPole " << k.twoPole << " f " << f;
            }
}

TEST (CircuitVcfModelTest, ResonanceBelowThresholdDrivesNoFeedbackCurrent)
{
    // 0.625 V of the 5.34 V range: below resonance 0.117 the pair carries no current.
    CircuitVcfModel a, b;
    a.setCvEnabled (true);
    b.setCvEnabled (true);
    for (int n = 0; n < 4000; ++n)
    {
        const double x = 3.0 * std::sin (0.05 * n) + 0.5 * std::sin (0.31 * n);
        // 0.11 × 5.34 V is about 0.587 V, still under 0.625 V, so resonance 0 and 0.11 must give
        // identical bits.
        ASSERT_EQ (a.process (x, 4000.0, 0.0, 48000.0, 0.0, 5.56), b.process (x, 4000.0, 0.11, 48000.0, 0.0, 5.56)) << n;
    }

    CircuitVcfModel c;
    c.setCvEnabled (true);
    double difference = 0.0;
    CircuitVcfModel d;
    d.setCvEnabled (true);
    for (int n = 0; n < 4000; ++n)
    {
        const double x = 3.0 * std::sin (0.05 * n);
        difference = std::max (difference, std::abs (c.process (x, 4000.0, 0.0, 48000.0, 0.0, 5.56) - d.process (x, 4000.0, 0.6, 48000.0, 0.0, 5.56)));
    }
    // Resonance 0.6 must change the output somewhere, so the equality above comes from the
    // threshold and not from resonance being ignored.
    EXPECT_GT (difference, 1.0e-3);
}

TEST (CircuitVcfModelTest, ConstantInputDecaysThroughTheCouplingCapacitor)
{
    for (bool cv : { false, true })
    {
        CircuitVcfModel model;
        model.setCvEnabled (cv);
        double y = 0.0;
        // Two seconds at 48 kHz; the reference puts the coupling high-pass at 1.5915 Hz, a time
        // constant near 0.1 s, so about twenty time constants pass.
        for (int n = 0; n < 2 * 48000; ++n)
            y = model.process (2.0, 9800.0, 0.08, 48000.0, 0.0, 5.56);
        EXPECT_NEAR (y, 0.0, 1.0e-6) << cv;
    }
}

TEST (CircuitVcfModelTest, NonFiniteInputIsTakenAsZeroForThatSample)
{
    CircuitVcfModel a, b;
    for (auto* m : { &a, &b })
        m->setCvEnabled (true);

    for (int n = 0; n < 600; ++n)
    {
        const double x = std::sin (0.07 * n);
        const double xa = n == 300 ? std::numeric_limits<double>::quiet_NaN() : x;
        const double xb = n == 300 ? 0.0 : x;
        // Equality must hold at every later sample too, so the NaN leaves no trace in the filter's
        // state.
        ASSERT_EQ (a.process (xa, 6000.0, 0.4, 96000.0, 0.0, 5.56), b.process (xb, 6000.0, 0.4, 96000.0, 0.0, 5.56)) << n;
    }
}

TEST (CircuitVcfModelTest, NonFiniteResultClearsTheModel)
{
    CircuitVcfModel model, fresh;
    for (auto* m : { &model, &fresh })
        m->setCvEnabled (true);

    for (int n = 0; n < 200; ++n)
        model.process (std::sin (0.1 * n), 5000.0, 0.3, 48000.0, 0.0, 5.56);

    // A rate so high that the capacitor companions overflow.
    EXPECT_EQ (model.process (0.5, 5000.0, 0.3, 1.0e308, 0.0, 5.56), 0.0);

    // Exact agreement with a fresh model shows the whole state was cleared after the overflow, not
    // just the output zeroed.
    for (int n = 0; n < 200; ++n)
    {
        const double x = std::cos (0.05 * n);
        ASSERT_EQ (model.process (x, 5000.0, 0.3, 48000.0, 0.0, 5.56), fresh.process (x, 5000.0, 0.3, 48000.0, 0.0, 5.56)) << n;
    }
}

TEST (CircuitVcfModelTest, ResetReturnsToTheConstructedState)
{
    CircuitVcfModel model, fresh;
    for (auto* m : { &model, &fresh })
    {
        m->setCvEnabled (true);
        m->setTolerance (0.4);
    }

    for (int n = 0; n < 500; ++n)
        model.process (4.0 * std::sin (0.02 * n), 3000.0, 0.9, 44100.0, 0.0, 5.56);
    model.reset();

    for (int n = 0; n < 300; ++n)
    {
        const double x = std::sin (0.2 * n);
        ASSERT_EQ (model.process (x, 3000.0, 0.9, 44100.0, 0.0, 5.56), fresh.process (x, 3000.0, 0.9, 44100.0, 0.0, 5.56)) << n;
    }
}

TEST (CircuitVcfModelTest, StaysBoundedUnderHardDriveAndHostileControls)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::array<double, 5> rates { 44100.0, 192000.0, std::numeric_limits<double>::quiet_NaN(), 10.0, inf };
    for (double rate : rates)
        for (bool twoPole : { false, true })
        {
            CircuitVcfModel model;
            model.setCvEnabled (true);
            model.setVariant (twoPole);
            model.setTolerance (1.0);
            for (int n = 0; n < 3000; ++n)
            {
                // A ±40 square wave at resonance 1, an infinite cutoff every 500 samples and a
                // sweep up to 200 + 30 × 699 = 21170 Hz, at rates including NaN, 10 Hz and
                // infinity.
                const double x = (n / 40) % 2 == 0 ? 40.0 : -40.0;
                const double cutoff = n % 500 == 0 ? inf : 200.0 + 30.0 * (n % 700);
                const double y = model.process (x, cutoff, 1.0, rate, 0.3 * n, 5.56);
                ASSERT_TRUE (std::isfinite (y));
                ASSERT_LE (std::abs (y), 13.55);
            }
        }
}

TEST (CircuitVcfModelTest, ToleranceSkewsTheResponse)
{
    CircuitVcfModel nominal, skewed;
    for (auto* m : { &nominal, &skewed })
        m->setCvEnabled (true);
    skewed.setTolerance (1.0);

    double difference = 0.0;
    for (int n = 0; n < 2000; ++n)
    {
        const double x = std::sin (0.4 * n);
        difference = std::max (difference, std::abs (nominal.process (x, 8000.0, 0.3, 48000.0, 0.0, 5.56) - skewed.process (x, 8000.0, 0.3, 48000.0, 0.0, 5.56)));
    }
    EXPECT_GT (difference, 1.0e-4);
}

} // namespace
} // namespace quillmarsh::tz48
