// The whole processor: how long one takes to build, how much memory it holds, and what one audio
// block costs at 48 kHz stereo with the starting program.

#include "processor/Tz48AudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{
    // Reads Linux's /proc/self/statm, whose second field is resident pages, and multiplies it by
    // the page size. For example, 5000 pages of 4096 bytes give 20,480,000 bytes. If the file
    // cannot be read, resident stays 0 and so does the result.
    double residentBytes()
    {
        std::ifstream statm ("/proc/self/statm");
        long pages = 0, resident = 0;
        statm >> pages >> resident;
        return (double) resident * (double) sysconf (_SC_PAGESIZE);
    }

    void BM_ProcessorConstruction (benchmark::State& state)
    {
        for (auto _ : state)
        {
            // The unique_ptr goes out of scope at the end of each iteration, so the timing covers
            // destruction as well as construction.
            auto p = std::make_unique<Tz48AudioProcessor>();
            benchmark::DoNotOptimize (p.get());
        }
    }
    BENCHMARK (BM_ProcessorConstruction)->Unit (benchmark::kMillisecond);

    void BM_ProcessorPrepare48k (benchmark::State& state)
    {
        Tz48AudioProcessor p;
        // The same processor is prepared over and over, so every iteration after the first
        // re-prepares one that is already prepared.
        for (auto _ : state)
            p.prepareToPlay (48000.0, 512);
    }
    BENCHMARK (BM_ProcessorPrepare48k)->Unit (benchmark::kMillisecond);

    // Resident memory of one instance, from the growth of the process over several instances
    // (sixty engines each), once built and once prepared at 48 kHz.
    void BM_ProcessorResidentMemory (benchmark::State& state)
    {
        // Measuring the growth over eight instances and dividing by eight evens out the
        // page-granular noise of a single allocation.
        constexpr int instances = 8;
        double builtMiB = 0.0, preparedMiB = 0.0;
        for (auto _ : state)
        {
            // The vector lives inside the loop, so all the instances are freed at the end of each
            // iteration before the next baseline is read.
            std::vector<std::unique_ptr<Tz48AudioProcessor>> processors;
            const double before = residentBytes();
            for (int i = 0; i < instances; ++i)
                processors.push_back (std::make_unique<Tz48AudioProcessor>());
            const double built = residentBytes();
            for (auto& p : processors)
                p->prepareToPlay (48000.0, 512);
            const double prepared = residentBytes();
            builtMiB = (built - before) / instances / (1024.0 * 1024.0);
            // Both figures are taken from the same baseline, so the prepared figure includes the
            // built one. For example, 80 MiB of growth over 8 instances gives 10 MiB.
            preparedMiB = (prepared - before) / instances / (1024.0 * 1024.0);
        }
        state.counters["MiB_built"] = builtMiB;
        state.counters["MiB_prepared"] = preparedMiB;
    }
    // A single iteration is enough, because the counters keep only the last iteration's figures
    // and each iteration builds eight whole processors.
    BENCHMARK (BM_ProcessorResidentMemory)->Iterations (1)->Unit (benchmark::kMillisecond);

    void BM_ProcessBlock48kStereo128 (benchmark::State& state)
    {
        constexpr int blockSize = 128;
        constexpr double rate = 48000.0;
        Tz48AudioProcessor p;
        p.prepareToPlay (rate, blockSize);

        juce::AudioBuffer<float> input (2, blockSize), buffer (2, blockSize);
        juce::MidiBuffer midi;
        uint64_t clock = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            // processBlock works in place, so the buffer is refilled outside the timing before
            // each block. The running clock keeps the sine continuous across blocks, and the + ch
            // term offsets the right channel's phase by one radian.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.25f * (float) std::sin (0.0287 * (double) (clock + (uint64_t) i) + ch));
            clock += blockSize;
            state.ResumeTiming();
            p.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        state.SetItemsProcessed (state.iterations() * blockSize);
        state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / rate, benchmark::Counter::kIsRate);
        // Reported in samples, as getLatencySamples returns it.
        state.counters["latency"] = p.getLatencySamples();
    }
    BENCHMARK (BM_ProcessBlock48kStereo128)->Unit (benchmark::kMicrosecond);
}
