#pragma once

#include "files/Tz48SafeFileWrite.h"

#include <vector>

/** The stem pack's transaction: several new files replace their targets as one. */
namespace quillmarsh::tz48::files
{
    /** Moves several finished files over their targets together: either all replace their
        targets, or every target is as it was before (previous files restored, new ones
        removed). `failedIndex` is the file whose move failed. The folders are synced once all
        files are in place. */
    bool replaceTogether (const std::vector<FileReplacement*>& files, int& failedIndex);
}
