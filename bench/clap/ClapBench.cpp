// Cost of the CLAP layer: bringing an instance up (dlopen, entry, create, init, activate) and one
// 128-sample block through process. TZ48_CLAP_BENCH_PATH and TZ48_CLAP_BENCH_ID in the
// environment point it at another .clap file.

#include "ClapTestHost.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
    std::string benchPath()
    {
        const char* e = std::getenv ("TZ48_CLAP_BENCH_PATH");
        return e != nullptr ? e : TZ48_CLAP_BENCH_PATH;
    }

    std::string benchId()
    {
        const char* e = std::getenv ("TZ48_CLAP_BENCH_ID");
        return e != nullptr ? e : TZ48_CLAP_BENCH_ID;
    }

    // Every iteration is a cold start of the plug-in: entry init, JUCE's message system, the
    // processor and its preparation (the library itself stays mapped between iterations).
    void BM_ClapLoadCreateInitActivate (benchmark::State& state)
    {
        for (auto _ : state)
        {
            tz48test::ClapModule module;
            std::string error;

            if (! module.load (benchPath(), error))
            {
                state.SkipWithError (error.c_str());
                return;
            }

            tz48test::TestHost host;
            auto rig = std::make_unique<tz48test::PluginRig> (module, host, benchId());

            if (! rig->valid() || ! rig->activate (48000.0, 512))
            {
                state.SkipWithError ("plug-in did not come up");
                return;
            }

            benchmark::DoNotOptimize (rig->get());
            state.PauseTiming();
            rig.reset();
            module.unload();
            state.ResumeTiming();
        }
    }
    BENCHMARK (BM_ClapLoadCreateInitActivate)->Unit (benchmark::kMillisecond)->Iterations (20);

    void BM_ClapProcess128 (benchmark::State& state)
    {
        tz48test::ClapModule module;
        std::string error;

        if (! module.load (benchPath(), error))
        {
            state.SkipWithError (error.c_str());
            return;
        }

        tz48test::TestHost host;
        tz48test::PluginRig rig (module, host, benchId());

        if (! rig.valid() || ! rig.activate (48000.0, 128))
        {
            state.SkipWithError ("plug-in did not come up");
            return;
        }

        rig.process (128);

        for (auto _ : state)
            benchmark::DoNotOptimize (rig.processAgain (128));

        state.SetItemsProcessed (state.iterations() * 128);
    }
    BENCHMARK (BM_ClapProcess128)->Unit (benchmark::kMicrosecond);
}
