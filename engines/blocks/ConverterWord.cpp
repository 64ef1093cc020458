#include "engines/blocks/ConverterWord.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quillmarsh::tz48
{
namespace
{
    int32_t clamp16 (int64_t v) noexcept
    {
        return static_cast<int32_t> (std::clamp<int64_t> (v, -32768, 32767));
    }

    // The DAC word of a stored value: its 12 high bits in offset binary.
    uint16_t wordOfValue (int32_t value) noexcept
    {
        return static_cast<uint16_t> (std::clamp ((value >> 4) + 2048, 0, 4095));
    }

    // Sign, exponent and mantissa of a floating-point word: the smallest exponent that fits the
    // magnitude into the mantissa, and half a step of reconstruction offset when decoding.
    SampleWord floatingPoint (int32_t sample16, int mantissaBits, int maxExponent) noexcept
    {
        const int32_t s = std::clamp (sample16, -32768, 32767);
        const bool negative = s < 0;
        const int32_t a = std::min (std::abs (s), 32767);
        const int32_t mantissaMax = (1 << mantissaBits) - 1;

        int e = 0;
        while (e < maxExponent && (a >> e) > mantissaMax)
            ++e;

        const int32_t mantissa = (a >> e) & mantissaMax;
        const int32_t magnitude = (mantissa << e) | (e > 0 ? 1 << (e - 1) : 0);
        const int32_t value = clamp16 (negative ? -magnitude : magnitude);

        const int signShift = mantissaBits + 3; // the sign sits above three exponent bits
        SampleWord w;
        w.code = static_cast<uint16_t> ((negative ? 1 << signShift : 0) | (e << mantissaBits) | mantissa);
        w.value = value;
        w.word = wordOfValue (value);
        return w;
    }

    struct CompandedCode
    {
        uint16_t code;
        int32_t magnitude; // decoded magnitude on the 14-bit scale, before any output scaling
        bool negative;
    };

    // Segment companding of a value in -1..1 on a 14-bit magnitude (bias 33, clip 8159); the
    // code is stored uncomplemented.
    CompandedCode compand8 (double c) noexcept
    {
        const bool negative = c < 0.0;
        const double scaled = std::min (std::trunc (std::abs (c) * 8159.0), 8158.0);
        const int32_t m = static_cast<int32_t> (scaled) + 33;

        int e = 0;
        while (e < 7 && (m >> (e + 6)) != 0)
            ++e;

        const int32_t mantissa = (m >> (e + 1)) & 15;
        const int32_t magnitude = std::max (((2 * mantissa + 33) << e) - 33, 0);
        return { static_cast<uint16_t> ((negative ? 0x80 : 0) | (e << 4) | mantissa), magnitude, negative };
    }
} // namespace

SampleWord encodeConverterWord (double& deltaState, uint8_t encoderKind, uint16_t code12, int32_t sample16) noexcept
{
    switch (encoderKind)
    {
        case 0:
        case 1:
        {
            const auto c = static_cast<uint16_t> (code12 & 0xFFF);
            return { c, (static_cast<int32_t> (c) - 2048) * 16, c };
        }

        case 2:
            return floatingPoint (sample16, 8, 7);

        case 3:
        {
            const auto q = compand8 (static_cast<double> (sample16) / 32768.0);
            const int32_t value = clamp16 (4 * static_cast<int64_t> (q.negative ? -q.magnitude : q.magnitude));
            return { q.code, value, wordOfValue (value) };
        }

        case 4:
        {
            // A predictor knocked out by a non-finite state would never recover: restart it.
            if (! std::isfinite (deltaState))
                deltaState = 0.0;

            const double p = deltaState;
            const double d = std::clamp (static_cast<double> (sample16) / 32768.0 - 0.625 * p, -1.0, 1.0);
            const auto q = compand8 (d);
            const double residual = q.negative ? -q.magnitude : q.magnitude;
            deltaState = std::clamp (residual / 8159.0 + 0.625 * p, -1.0, 0.999969);
            const int32_t value = clamp16 (std::llround (deltaState * 32768.0));
            return { q.code, value, wordOfValue (value) };
        }

        case 5:
            return floatingPoint (sample16, 9, 6);

        default:
            return neutralSampleWord;
    }
}

} // namespace quillmarsh::tz48
