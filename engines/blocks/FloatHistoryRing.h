#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillmarsh::tz48
{

/** The most recent samples of a signal in single precision, for FIR responses read back from
    the newest sample. Size is a power of two; the write position runs freely and wraps by mask. */
template <size_t Size>
class FloatHistoryRing
{
    static_assert (Size > 0 && (Size & (Size - 1)) == 0, "ring size must be a power of two");

public:
    /** Clears the history to silence. */
    void reset() noexcept
    {
        buffer.fill (0.0f);
        writePosition = 0;
    }

    /** Appends the newest sample. */
    void push (float value) noexcept
    {
        buffer[writePosition & mask] = value;
        ++writePosition;
    }

    /** The sample pushed `age` samples before the newest one (age 0 is the newest). */
    float back (uint32_t age) const noexcept { return buffer[(writePosition - 1u - age) & mask]; }

    /** Sum over k of back(k) x taps[k]: each product in single precision, the sum in double. */
    template <size_t NumTaps>
    double convolve (const std::array<float, NumTaps>& taps) const noexcept
    {
        static_assert (NumTaps <= Size, "response longer than the history");
        double sum = 0.0;
        const uint32_t newest = writePosition - 1u;
        for (uint32_t k = 0; k < NumTaps; ++k)
            sum += static_cast<double> (buffer[(newest - k) & mask] * taps[k]);
        return sum;
    }

private:
    static constexpr uint32_t mask = static_cast<uint32_t> (Size - 1);

    std::array<float, Size> buffer {};
    uint32_t writePosition = 0;
};

} // namespace quillmarsh::tz48
