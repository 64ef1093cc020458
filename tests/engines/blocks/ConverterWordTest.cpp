#include "engines/blocks/ConverterWord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmarsh::tz48
{
namespace
{
    struct EncodingCase
    {
        uint8_t kind;
        uint16_t code12;
        int32_t sample16;
        uint16_t code;
        int32_t value;
        uint16_t word;
    };
} // namespace

TEST (ConverterWord, ReferenceEncodings)
{
    const EncodingCase cases[] = {
        { 0, 0x1ABC, 0, 0xABC, 11200, 0xABC },        // linear: only 12 bits kept
        { 1, 0x0800, 777, 0x800, 0, 0x800 },           // linear, sample ignored
        { 1, 0x0000, 0, 0x000, -32768, 0x000 },
        { 2, 0, 1000, 0x2FA, 1002, 2110 },             // float-12: e 2, mantissa 250, half-step offset
        { 2, 0, -1000, 0xAFA, -1002, 1985 },
        { 2, 0, 200, 0x0C8, 200, 2060 },               // exponent 0 is exact
        { 2, 0, 32767, 0x7FF, 32704, 4092 },
        { 2, 0, 70000, 0x7FF, 32704, 4092 },           // out-of-range input clamps
        { 3, 0, 0, 0x00, 0, 2048 },                    // companded: silence is code 0
        { 3, 0, -32768, 0xFF, -32124, 40 },            // sign, segment 7, mantissa 15
        { 3, 0, 32767, 0x7F, 32124, 4055 },
        { 5, 0, 1000, 0x3F4, 1001, 2110 },             // float-13: e 1, mantissa 500
        { 5, 0, 32767, 0xDFF, 32736, 4094 },
        { 5, 0, -32768, 0x1DFF, -32736, 2 },
        { 6, 0x123, 1000, 2048, 0, 2048 },             // unknown kinds store the neutral word
        { 9, 0x123, 1000, 2048, 0, 2048 },
        { 255, 0x123, 1000, 2048, 0, 2048 },
    };

    for (const auto& c : cases)
    {
        double state = 0.0;
        const SampleWord w = encodeConverterWord (state, c.kind, c.code12, c.sample16);
        EXPECT_EQ (w.code, c.code) << "kind " << int (c.kind) << " sample " << c.sample16;
        EXPECT_EQ (w.value, c.value) << "kind " << int (c.kind) << " sample " << c.sample16;
        EXPECT_EQ (w.word, c.word) << "kind " << int (c.kind) << " sample " << c.sample16;
    }
}

TEST (ConverterWord, StatelessKindsAreMonotonicWithBoundedError)
{
    // Kind: largest allowed decoding error relative to the input's magnitude (plus one count).
    const std::pair<uint8_t, double> kinds[] = { { 2, 1.0 / 256.0 }, { 3, 1.0 / 8.0 }, { 5, 1.0 / 512.0 } };
    for (const auto& [kind, relative] : kinds)
    {
        double state = 0.0;
        int32_t previous = std::numeric_limits<int32_t>::min();
        for (int32_t s = -32768; s <= 32767; ++s)
        {
            const SampleWord w = encodeConverterWord (state, kind, 0, s);
            ASSERT_GE (w.value, previous) << "kind " << int (kind) << " at " << s;
            previous = w.value;
            ASSERT_LE (std::abs (w.value - s), relative * std::abs (s) + 140.0) << "kind " << int (kind) << " at " << s;
            ASSERT_EQ (w.word, std::clamp ((w.value >> 4) + 2048, 0, 4095));
        }
        EXPECT_EQ (state, 0.0) << "only the predictive kind owns the state";
    }
}

TEST (ConverterWord, PredictiveCompandingConvergesOnAConstant)
{
    // The leaky predictor leaves a residual of 0.375 x the input, so the state settles within one
    // companding step of that residual (at most a sixteenth of it) around the input.
    for (double target : { 0.3, -0.71, 0.02, 0.0, 0.95 })
    {
        double state = 0.0;
        const auto s = static_cast<int32_t> (std::lround (target * 32768.0));
        for (int i = 0; i < 64; ++i)
            encodeConverterWord (state, 4, 0, s);
        for (int i = 0; i < 16; ++i)
        {
            const SampleWord w = encodeConverterWord (state, 4, 0, s);
            EXPECT_NEAR (state, target, std::abs (target) / 16.0 + 4.0 / 8159.0) << target;
            EXPECT_EQ (w.value, static_cast<int32_t> (std::llround (state * 32768.0)));
            EXPECT_EQ (w.word, std::clamp ((w.value >> 4) + 2048, 0, 4095));
        }
    }
}

TEST (ConverterWord, PredictiveStateStaysBoundedAndRecoversFromNonFinite)
{
    double state = 0.0;
    for (int i = 0; i < 1000; ++i)
    {
        const SampleWord w = encodeConverterWord (state, 4, 0, (i & 1) ? 32767 : -32768);
        ASSERT_GE (state, -1.0);
        ASSERT_LE (state, 0.999969);
        ASSERT_GE (w.value, -32768);
        ASSERT_LE (w.value, 32767);
    }

    state = std::numeric_limits<double>::quiet_NaN();
    const SampleWord w = encodeConverterWord (state, 4, 0, 0);
    EXPECT_TRUE (std::isfinite (state));
    EXPECT_EQ (w.value, 0);
    EXPECT_EQ (w.word, 2048);
}

} // namespace quillmarsh::tz48
