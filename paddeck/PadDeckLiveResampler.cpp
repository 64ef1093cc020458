#include "paddeck/Tz48Tdm8PadDeck.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <thread>

namespace quillmarsh::tz48
{

namespace
{
    constexpr auto relaxed = std::memory_order_relaxed;

    /** The capture flag as the message thread takes it. The audio thread holds it for at most one
        block, so after a short spin the waiter gives up its time slice between attempts. */
    void lockCaptureWaiting (std::atomic<int>& flag) noexcept
    {
        for (int attempts = 0; flag.exchange (1, std::memory_order_acquire) != 0; ++attempts)
            if (attempts >= 64)
                std::this_thread::yield();
    }

    void unlockCapture (std::atomic<int>& flag) noexcept { flag.store (0, std::memory_order_release); }

    /** Input that is not a number records as silence (and cannot trip the threshold). */
    float finiteOrSilence (float x) noexcept { return x - x == 0.0f ? x : 0.0f; }

    enum ResamplerState : int { idle = 0, armed = 1, recording = 2 };
} // namespace

bool Tz48Tdm8PadDeck::armLiveResampler (double seconds, float threshold)
{
    const double fs = sampleRate.load (relaxed);
    const int64_t maxLength = static_cast<int64_t> (std::floor (fs * 5.0));
    const double span = std::isnan (seconds) ? 0.25 : std::clamp (seconds, 0.25, 5.0);
    const int64_t length = static_cast<int64_t> (std::floor (fs * span));
    const int64_t target = maxLength < length ? maxLength : std::max<int64_t> (length, 512);
    // Each slice gets at least a quarter of the recording, so cutting never needs new memory.
    const int64_t sliceCapacity = std::max<int64_t> (64, target / 4);
    const float level = std::isnan (threshold) ? 0.008f : std::clamp (threshold, 0.0005f, 0.5f);

    std::vector<float> buffer;
    std::shared_ptr<SampleBank> bank;
    try
    {
        buffer.assign ((size_t) target, 0.0f);
        bank = std::make_shared<SampleBank>();
        for (size_t k = 0; k < (size_t) numPads; ++k)
        {
            bank->names[k] = "REC CHOP" + std::to_string (k + 1);
            bank->samples[k].assign ((size_t) sliceCapacity, 0.0f);
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    lockCaptureWaiting (captureLock);
    recordBuffer.swap (buffer);
    recordBank.swap (bank);
    recordLength = static_cast<int> (target);
    recordedCount = 0;
    recordSliceCapacity = static_cast<int> (sliceCapacity);
    recordAwaitingPublication = false;
    resamplerThreshold.store (level, relaxed);
    resamplerProgress.store (0.0f, relaxed);
    resamplerState.store (armed, relaxed);
    unlockCapture (captureLock);

    // Banks the renderer stopped playing are freed here, so the new recording finds retire room
    // when it is finished. This comes after the swap: a take the audio thread published until then
    // has put its banks in the retire slots already, and they go now too.
    bankExchange.collectRetired();
    return true;
    // The previous record buffer and bank are released here, on the message thread.
}

void Tz48Tdm8PadDeck::cancelLiveResampler()
{
    // Taking the flag waits out a capture in flight, so nothing it finished can be published later.
    lockCaptureWaiting (captureLock);
    resamplerState.store (idle, relaxed);
    resamplerProgress.store (0.0f, relaxed);
    recordAwaitingPublication = false;
    unlockCapture (captureLock);
}

void Tz48Tdm8PadDeck::cutRecordingIntoSlices() noexcept
{
    const SlicePoints points = findSlicePoints (recordBuffer.data(), nullptr, recordLength, sampleRate.load (relaxed));
    const int64_t last = recordLength - 1;

    for (size_t k = 0; k < (size_t) numPads; ++k)
    {
        auto& slice = recordBank->samples[k];
        // Within the storage reserved at arming: resizing never allocates here.
        const int64_t capacity = std::min<int64_t> (recordSliceCapacity, static_cast<int64_t> (slice.capacity()));
        const int64_t length = std::min (std::max<int64_t> (capacity, 16),
                                         std::max<int64_t> (16, static_cast<int64_t> (points[k + 1]) - points[k]));
        slice.resize ((size_t) length);
        for (int64_t j = 0; j < length; ++j)
            slice[(size_t) j] = recordBuffer[(size_t) std::min (points[k] + j, last)];
        applyImportFades (slice.data(), length, true);
    }
}

bool Tz48Tdm8PadDeck::captureLiveInput (const float* left, const float* right, int numSamples) noexcept
{
    if (resamplerState.load (relaxed) == idle || left == nullptr || numSamples <= 0)
        return false;
    if (captureLock.exchange (1, std::memory_order_acquire) != 0)
        return false; // the editor is arming or cancelling: this block is not captured

    bool published = false;
    int state = resamplerState.load (relaxed);

    if (state != idle && recordLength > 63 && recordBank != nullptr)
    {
        const float level = resamplerThreshold.load (relaxed);
        for (int i = 0; i < numSamples && recordedCount < recordLength; ++i)
        {
            const float x = finiteOrSilence (right != nullptr ? (left[i] + right[i]) * 0.5f : left[i]);
            if (state == armed)
            {
                if (std::abs (x) < level)
                    continue;
                state = recording;
                resamplerState.store (recording, relaxed);
            }
            recordBuffer[(size_t) recordedCount++] = x;
        }

        if (recordedCount >= recordLength)
        {
            if (! recordAwaitingPublication)
            {
                cutRecordingIntoSlices();
                recordAwaitingPublication = true;
            }
            // One attempt per block on the bank flag; a busy flag or a full retire list leaves the
            // finished recording waiting for the next block. The record keeps its own reference.
            if (bankExchange.tryPublishUserBankFromAudio (recordBank))
            {
                recordAwaitingPublication = false;
                userBankEngaged.store (true, relaxed);
                resamplerProgress.store (1.0f, relaxed);
                resamplerState.store (idle, relaxed);
                state = idle;
                published = true;
            }
        }
    }

    if (state == recording && recordLength > 0)
        resamplerProgress.store (static_cast<float> (recordedCount) / static_cast<float> (recordLength), relaxed);

    unlockCapture (captureLock);
    return published;
}

} // namespace quillmarsh::tz48
