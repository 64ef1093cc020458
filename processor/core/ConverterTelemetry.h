#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace quillmarsh::tz48
{

/** Display data of the converter core, written by the thread that runs the core and read by the
    editor's paint code without a lock.

    Every field is a lock-free atomic, so no value is ever torn. The levels stand alone and use relaxed
    loads and stores; a reader may see levels of two blocks side by side. The scope rings are published
    by `scopeWritePos`: the writer stores each entry, then the counter with release order, so a reader
    that loads the counter with acquire order sees every entry up to it; entries read while the writer
    goes on may already hold newer samples. Every value stored is finite. */
struct ConverterTelemetry
{
    static constexpr uint32_t scopeSize = 2048;
    static constexpr uint32_t scopeMask = scopeSize - 1;
    static constexpr int numSubspaces = 5;

    using Ring = std::array<std::atomic<float>, scopeSize>;

    Ring activeScope {};                          // gain-matched active side's mid, one entry per sample
    Ring refScope {};                             // gain-matched reference side's mid
    Ring dryScope {};                             // latency-aligned dry input's mid
    std::atomic<uint32_t> scopeWritePos { 0 };    // samples written; the next goes to scopeWritePos & scopeMask
    std::atomic<float> inPeakL { 0.0f };          // largest absolute input sample of the last block
    std::atomic<float> inPeakR { 0.0f };
    std::atomic<float> outPeakL { 0.0f };         // largest absolute output sample of the last block
    std::atomic<float> outPeakR { 0.0f };
    std::atomic<float> nullResidualDb { -160.0f }; // mean power of active minus reference, dB (floor -160)
    std::atomic<float> activeGainDb { 0.0f };     // loudness-match gains, dB
    std::atomic<float> refGainDb { 0.0f };
    std::atomic<float> clockHz { 26041.67f };     // playback clock of the active slot
    std::atomic<float> envLevel { 0.0f };         // shaped envelope 0..1
    std::atomic<float> modValue { 0.0f };         // modulator 1 output -1..1
    std::array<std::atomic<float>, numSubspaces> subspaceRms {}; // CLEAN, SINC, FOLD, QUANT, GLITCH levels
    std::atomic<int32_t> latencySamples { 2 };    // left rack's latency

    static_assert (std::atomic<float>::is_always_lock_free);
    static_assert (std::atomic<uint32_t>::is_always_lock_free);
    static_assert (std::atomic<int32_t>::is_always_lock_free);
    static_assert ((scopeSize & scopeMask) == 0);
};

} // namespace quillmarsh::tz48
