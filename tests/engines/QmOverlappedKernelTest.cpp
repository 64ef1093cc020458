// The QM converter engines run the output filter's ladder solve beside the next oversampled
// sample's front. Their output must match the path run one whole oversampled sample after the other
// (the first model's processKernel, and the third model's earlier kernel kept in
// tests/engines/reference) bit for bit: on every profile and channel zone, at 44.1/48/96/192 kHz
// (factors 4, 4, 2 and 1), on full-scale sines, noise, a click and silence, with crosstalk from a
// different signal and with settings moving every 16 samples.

#include "engines/QM01_Tickloom12Engine.h"
#include "engines/QM03_Overtonia12Engine.h"
#include "engines/QmConverterPath.h"

#include "engines/reference/EquivalenceSignals.h"
#include "engines/reference/Overtonia12KernelReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace quillmarsh::tz48;
using namespace tz48equivalence;

namespace
{
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }

constexpr int length = 1500;

struct Case
{
    uint8_t hw;
    uint8_t zone;
    bool bypassPost;
    double noise;
};

// Every profile on the ladder zone, the other zones on the ladder profiles, a bypassed output
// filter and a unit without noise.
std::vector<Case> cases()
{
    std::vector<Case> out;
    for (uint8_t hw = 0; hw < numConverterProfiles; ++hw)
        out.push_back ({ hw, 0, false, 1.0 });
    for (const uint8_t zone : { uint8_t { 1 }, uint8_t { 2 }, uint8_t { 3 }, uint8_t { 9 } })
        out.push_back ({ 1, zone, false, 1.0 });
    out.push_back ({ 0, 2, false, 0.0 });
    out.push_back ({ 1, 0, true, 1.0 });
    out.push_back ({ 1, 0, false, 0.0 });
    return out;
}

EngineParams baseParams (const Case& c)
{
    EngineParams p;
    p.hw = c.hw;
    p.chanMode = c.zone;
    p.bypPost = c.bypassPost ? 1 : 0;
    p.noise = c.noise;
    p.pitchSt = -5.0;
    p.hot45 = 1;
    p.cutoff = 7400.0;
    p.res = 0.18;
    p.driveDb = 4.0;
    p.autoComp = 1;
    p.bleed = 1.0;
    return p;
}

// The settings an envelope or modulator would push: cutoff, resonance and drive move.
EngineParams pushAt (const EngineParams& base, int n)
{
    EngineParams p = base;
    const double d = std::sin (0.37 * static_cast<double> (n / 16));
    p.cutoff = base.cutoff * (1.0 + 0.6 * d);
    p.res = base.res + 0.5 * std::abs (d);
    p.driveDb = base.driveDb + 3.0 * d;
    return p;
}

template <typename Product, typename Reference>
long countMismatches (Product& product, Reference& reference, const EngineParams& base, double rate, Signal signal)
{
    const auto input = makeSignal (signal, rate, length);
    const auto other = makeSignal (Signal::noise, rate, length, 0.8);
    long mismatches = 0;
    for (int n = 0; n < length; ++n)
    {
        if (n % 16 == 0)
        {
            const EngineParams p = pushAt (base, n);
            product.setParams (p);
            reference.setParams (p);
        }
        product.setCrosstalkInput (other[static_cast<size_t> (n)]);
        reference.setCrosstalkInput (other[static_cast<size_t> (n)]);
        const double x = input[static_cast<size_t> (n)];
        mismatches += sameBits (product.processSample (x), reference.processSample (x)) ? 0 : 1;
    }
    return mismatches;
}

// The first model's path run one whole kernel at a time, as the engine did.
class TickloomWholeKernel
{
public:
    void prepare (double rate)
    {
        path.prepare (rate);
        path.updateDerived (-1.0);
        path.reset();
    }
    void setParams (const EngineParams& p)
    {
        path.setParams (p);
        path.updateDerived (-1.0);
    }
    void setCrosstalkInput (double x) noexcept { path.setCrosstalkInput (x); }
    double processSample (double input) noexcept
    {
        if (! std::isfinite (input))
        {
            path.reset();
            return 0.0;
        }
        const double y = path.processHostSample (input, [this] (double x) noexcept { return path.processKernel (x); });
        if (! std::isfinite (y))
        {
            path.reset();
            return 0.0;
        }
        return y;
    }

private:
    engines::QmConverterPath path;
};
} // namespace

TEST (QmOverlappedKernel, ThirdModelMatchesItsWholeKernelBitForBit)
{
    for (const Case& c : cases())
        for (const double rate : allRates)
            for (const Signal signal : allSignals)
            {
                SCOPED_TRACE (::testing::Message() << "hw " << int (c.hw) << ", zone " << int (c.zone) << ", "
                                                   << rate << " Hz, " << signalName (signal));
                auto product = std::make_unique<engines::QM03_Overtonia12Engine>();
                auto reference = std::make_unique<reference::Overtonia12KernelReference>();
                const EngineParams base = baseParams (c);
                product->setParams (base);
                reference->setParams (base);
                product->prepare (rate, 128);
                reference->prepare (rate);
                EXPECT_EQ (countMismatches (*product, *reference, base, rate, signal), 0);
                for (int k = 0; k < engines::QM03_Overtonia12Engine::numComponents; ++k)
                    EXPECT_TRUE (sameBits (product->subspaceEnergy()[static_cast<size_t> (k)],
                                           reference->subspaceEnergy()[static_cast<size_t> (k)]));
            }
}

TEST (QmOverlappedKernel, FirstModelMatchesTheWholeKernelBitForBit)
{
    for (const Case& c : cases())
        for (const double rate : allRates)
            for (const Signal signal : allSignals)
            {
                SCOPED_TRACE (::testing::Message() << "hw " << int (c.hw) << ", zone " << int (c.zone) << ", "
                                                   << rate << " Hz, " << signalName (signal));
                auto product = std::make_unique<engines::QM01_Tickloom12Engine>();
                auto reference = std::make_unique<TickloomWholeKernel>();
                const EngineParams base = baseParams (c);
                product->setParams (base);
                reference->setParams (base);
                product->prepare (rate, 128);
                reference->prepare (rate);
                EXPECT_EQ (countMismatches (*product, *reference, base, rate, signal), 0);
            }
}

TEST (QmOverlappedKernel, NonFiniteSamplesAndSettingsResetBothAlike)
{
    for (const double rate : { 48000.0, 192000.0 })
    {
        auto product = std::make_unique<engines::QM03_Overtonia12Engine>();
        auto reference = std::make_unique<reference::Overtonia12KernelReference>();
        EngineParams p = baseParams ({ 1, 0, false, 1.0 });
        product->setParams (p);
        reference->setParams (p);
        product->prepare (rate, 128);
        reference->prepare (rate);
        const auto input = makeSignal (Signal::sine, rate, 600);
        long mismatches = 0;
        for (int n = 0; n < 600; ++n)
        {
            double x = input[static_cast<size_t> (n)];
            if (n == 150)
                x = std::numeric_limits<double>::quiet_NaN();
            if (n == 300 || n == 420)
            {
                // A resonance that is not finite, then the settings back.
                p.res = n == 300 ? std::numeric_limits<double>::infinity() : 0.18;
                product->setParams (p);
                reference->setParams (p);
            }
            mismatches += sameBits (product->processSample (x), reference->processSample (x)) ? 0 : 1;
        }
        EXPECT_EQ (mismatches, 0);
    }
}
