#pragma once

#include <cstdint>
#include <utility>

/** What replaces the host input while the audition plays; the saved state keeps the number. */
enum class AuditionSource : int32_t
{
    externalInput = 0, // "EXT DAW IN": the host input, unchanged
    breakBeat,         // "93BPM BREAK": drum break, sixteenths at 93 BPM
    bassAndHats,       // "808 + HATS": bass line with hi-hats, sixteenths at 92 BPM
    minorNinthChord,   // "MIN9 CHORD": five-partial chord struck in a 16-step rhythm
    sineProbe,         // "SINE PROBE": two sines and a click every 2 s
    wavLoop,           // "WAV LOOP": the loaded loop at its own rate
    padKit,            // "DUR-8 KIT": the pad deck's sequencer renders over the input
};

/** Read-only frames of an audition loop. `right` may equal `left` for a one-channel loop. */
struct AuditionLoopView
{
    const float* left = nullptr;
    const float* right = nullptr;
    int64_t frames = 0;
    double sampleRate = 48000.0;
};

/** The audition programs: four generated signals and the loop player.

    The object is the programs' whole running state (program clock, noise state, loop position), so
    an offline render can run one of its own from the start while the live audition, held by the
    processor and advanced by the audio thread, keeps its place. Used by one thread at a time;
    nothing here allocates or locks. */
class AuditionGenerator
{
public:
    using Frame = std::pair<float, float>;

    static constexpr uint32_t initialNoiseState = 0x1200beef;

    /** Restarts the generated programs at t = 0 and the loop at frame 0; the noise runs on. */
    void restart() noexcept;

    /** Restarts the loop at frame 0. */
    void restartLoop() noexcept { loopReadPos = 0.0; }

    /** One stereo sample of a program, advancing its state. Source 5 plays `loop` (the break
        program when it is null or holds 4 frames or fewer); sources 2, 3 and 4 play their programs
        and every other value the break. Rates below 8000 Hz (or not finite) count as 8000 Hz. */
    Frame next (int source, double sampleRate, const AuditionLoopView* loop) noexcept;

    /** One sample of a generated program (2, 3 or 4; any other value plays the break). */
    Frame nextGenerated (int source, double sampleRate) noexcept;

    /** One frame of a loop with linear interpolation; the break program when the loop is null or
        holds 4 frames or fewer. The program clock does not move while the loop plays. */
    Frame nextLoopFrame (const AuditionLoopView* loop, double sampleRate) noexcept;

    /** One step of the programs' noise, in [-1, 1). */
    double nextNoise() noexcept;

    /** Samples the generated programs have played since the last restart. */
    uint64_t clock = 0;
    /** Xorshift state of the noise; never 0 after a step. */
    uint32_t noiseState = initialNoiseState;
    /** Read position in the loop, in frames. */
    double loopReadPos = 0.0;

private:
    Frame breakBeat (double t) noexcept;
    Frame bassAndHats (double t) noexcept;
    static Frame minorNinthChord (double t) noexcept;
    static Frame sineProbe (double t) noexcept;
};
