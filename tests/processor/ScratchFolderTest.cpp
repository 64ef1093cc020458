// Test processes run side by side (ctest -j) and each writes its files into a scratch folder of its
// own. Two that start together must never be handed the same folder: one would delete the other's
// files when it ends, or overwrite files of the same name.

#include "ExportsTestHelpers.h"
#include "StateTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace tz48test
{
namespace
{

template <typename Folder, typename PathOf>
void expectDistinctWhenMadeTogether (PathOf pathOf)
{
    constexpr int makers = 8;
    for (int round = 0; round < 25; ++round)
    {
        std::vector<std::unique_ptr<Folder>> folders (makers);
        std::atomic<int> ready { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < makers; ++t)
            threads.emplace_back ([&, t] {
                ready.fetch_add (1);
                while (ready.load() < makers) {}
                folders[(size_t) t] = std::make_unique<Folder>();
            });
        for (auto& thread : threads)
            thread.join();

        std::set<juce::String> paths;
        for (const auto& folder : folders)
        {
            EXPECT_TRUE (pathOf (*folder).isDirectory());
            paths.insert (pathOf (*folder).getFullPathName());
        }
        ASSERT_EQ ((int) paths.size(), makers) << "round " << round;
    }
}

TEST (ScratchFolders, FoldersMadeAtTheSameMomentAreDistinct)
{
    expectDistinctWhenMadeTogether<ScratchFolder> ([] (const ScratchFolder& f) { return f.folder; });
    expectDistinctWhenMadeTogether<TempFolder> ([] (const TempFolder& f) { return f.folder; });
}

} // namespace
} // namespace tz48test
