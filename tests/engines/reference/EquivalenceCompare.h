#pragma once

// Runs a product runner and its reference side by side and reports how far they part.

#include "EquivalenceRunners.h"
#include "EquivalenceSignals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace tz48equivalence
{

struct Divergence
{
    double largest = 0.0; // largest absolute difference (NaN if either side went non-finite)
    long firstDifferent = -1; // first sample whose bits differ, -1 when bit-identical
    long at = -1;             // where the largest difference is

    bool identical() const { return firstDifferent < 0; }

    void add (double a, double b, long n)
    {
        if (std::memcmp (&a, &b, sizeof (double)) != 0 && firstDifferent < 0)
            firstDifferent = n;
        const double e = std::isfinite (a) && std::isfinite (b) ? std::abs (a - b) : std::nan ("");
        if (! (e <= largest))
        {
            largest = e;
            at = n;
        }
    }
};

/** The settings the modulator would push at host sample n: the output corner swept by +-1.5
    octaves at 3 Hz, the bit depth lowered by up to 3.2 bits and the fold moved, as the converter
    core's modulation does every 16 samples. */
inline Settings modulatedSettings (Settings s, long n, double rate, double cornerHz)
{
    const double d = std::sin (2.0 * std::numbers::pi * 3.0 * static_cast<double> (n) / rate);
    s.cutoff = std::clamp (cornerHz * std::exp2 (1.5 * d), 25.0, 20000.0);
    s.phBits = std::clamp (s.phBits - 3.2 * std::max (d, 0.0), 4.0, 16.0);
    s.phFold = std::clamp (s.phFold * (1.0 + 0.75 * d), 0.0, 2.5);
    return s;
}

/** One engine, product against reference, on a programme; with modulation a settings push every
    16 samples. */
inline Divergence compareEngine (int engineType, double rate, const Settings& s, double cornerHz, Signal signal,
                                 bool modulate, int length)
{
    auto product = makeProductEngine (engineType, rate, s);
    auto reference = makeReferenceEngine (engineType, rate, s);
    const std::vector<double> input = makeSignal (signal, rate, length);
    Divergence d;
    double other = 0.0;
    for (long n = 0; n < length; ++n)
    {
        if (modulate && n % 16 == 0)
        {
            const Settings m = modulatedSettings (s, n, rate, cornerHz);
            product->push (m);
            reference->push (m);
        }
        const double x = input[static_cast<size_t> (n)];
        d.add (product->process (x, other), reference->process (x, other), n);
        other = 0.5 * x;
    }
    return d;
}

} // namespace tz48equivalence
