// The stem pack's files: how long the nine-file transaction takes to write, sync and move a pack of
// the stem export's sizes over the previous one, apart from the rendering (tz48_bench_processor's
// BM_StemPackExport measures both together).

#include "files/Tz48ReplaceTogether.h"

#include "files/FileSystemTestHelpers.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

namespace
{
    /** The stem pack's file writing alone: nine files of its sizes at 48 kHz and 93 BPM (the main
        mix and eight mono stems, 24 bits), written, synced and moved over the previous nine
        together. Argument 0 or 1 as for BM_StemPackExport. */
    void BM_StemPackFiles (benchmark::State& state)
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("tz48_stem_files_bench", "", false);
        folder.createDirectory();
        constexpr int frames = 247741;
        std::vector<juce::MemoryBlock> contents;
        juce::Random random (93);
        for (int file = 0; file < 9; ++file)
        {
            juce::MemoryBlock bytes ((size_t) frames * 3 * (file == 0 ? 2 : 1));
            random.fillBitsRandomly (bytes.getData(), bytes.getSize());
            contents.push_back (std::move (bytes));
        }

        auto writePack = [&]
        {
            std::vector<std::unique_ptr<quillmarsh::tz48::files::FileReplacement>> files;
            std::vector<quillmarsh::tz48::files::FileReplacement*> pack;
            for (size_t file = 0; file < contents.size(); ++file)
            {
                files.push_back (std::make_unique<quillmarsh::tz48::files::FileReplacement> (folder.getChildFile ("stem" + juce::String ((int) file) + ".wav")));
                {
                    const auto out = files.back()->createStream();
                    out->write (contents[file].getData(), contents[file].getSize());
                }
                files.back()->finish ((juce::int64) contents[file].getSize());
                pack.push_back (files.back().get());
            }
            int failedIndex = -1;
            return quillmarsh::tz48::files::replaceTogether (pack, failedIndex);
        };

        if (! writePack())
            state.SkipWithError ("the pack could not be written");

        std::optional<tz48test::ScopedProcHidden> named;
        if (state.range (0) == 1 && ! named.emplace().active)
            state.SkipWithError ("named temporary files need a mount namespace of the bench's own (root)");

        for (auto _ : state)
            if (! writePack())
                state.SkipWithError ("the pack could not be written");
        named.reset();
        folder.deleteRecursively();
        state.SetBytesProcessed ((int64_t) state.iterations() * frames * 3 * 10);
    }
    BENCHMARK (BM_StemPackFiles)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
}
