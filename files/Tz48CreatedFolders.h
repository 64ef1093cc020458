#pragma once

#include "files/Tz48WriteFailure.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace quillmarsh::tz48::files
{
    /** Makes a folder and any parents it lacks, and removes the ones it made again when it goes
        out of scope before keep() was called: a failed save leaves no folders behind. */
    class CreatedFolders
    {
    public:
        explicit CreatedFolders (const juce::File& folder);
        ~CreatedFolders();

        CreatedFolders (const CreatedFolders&) = delete;
        CreatedFolders& operator= (const CreatedFolders&) = delete;

        /** True when the folder exists. */
        bool ok() const noexcept { return ! failure.failed(); }

        /** Why the folder could not be made. */
        const WriteFailure& getFailure() const noexcept { return failure; }

        /** The folders made stay. */
        void keep() noexcept { made.clear(); }

    private:
        std::vector<std::string> made; // outermost first
        WriteFailure failure;
    };
}
