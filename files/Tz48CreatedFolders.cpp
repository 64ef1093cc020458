#include "files/Tz48CreatedFolders.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmarsh::tz48::files
{
    CreatedFolders::CreatedFolders (const juce::File& folder)
    {
        if (folder == juce::File())
        {
            failure.problem = WriteProblem::unknown;
            return;
        }

        // The folders that are missing, innermost first, up to the first one that exists.
        std::vector<juce::File> missing;
        for (auto f = folder;; f = f.getParentDirectory())
        {
            struct stat st {};
            if (stat (f.getFullPathName().toRawUTF8(), &st) == 0)
            {
                if (! S_ISDIR (st.st_mode))
                    failure = { WriteProblem::notAFolder, f };
                break;
            }
            // A file on the way shows as "not a folder" below it: the walk goes on up to name it.
            if (errno != ENOENT && errno != ENOTDIR)
            {
                failure = lookupFailure (errno, f.getFullPathName().toStdString(), f, false);
                break;
            }
            missing.push_back (f);
            if (f.getParentDirectory() == f)
                break;
        }

        for (auto it = missing.rbegin(); it != missing.rend() && ! failure.failed(); ++it)
        {
            const auto path = it->getFullPathName().toStdString();
            if (mkdir (path.c_str(), 0777) == 0)
                made.push_back (path);
            else if (errno != EEXIST)
                failure = { problemFromErrno (errno, false), it->getParentDirectory() };
        }
    }

    CreatedFolders::~CreatedFolders()
    {
        // Only empty folders go: anything put there meanwhile keeps its folder.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            rmdir (it->c_str());
    }
}
