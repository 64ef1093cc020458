#include "processor/Tz48SafeFileWrite.h"

namespace tz48files
{
    bool replaceFileContent (const juce::File& file, const void* data, size_t numBytes)
    {
        if (file == juce::File() || file.isDirectory())
            return false;

        juce::TemporaryFile temp (file);
        {
            juce::FileOutputStream out (temp.getFile(), fileStreamBufferBytes);
            if (! out.openedOk() || ! out.write (data, numBytes))
                return false;
            out.flush();
            if (out.getStatus().failed())
                return false;
        }

        // A short write sets no error status, so the size on disk is the last word.
        return temp.getFile().getSize() == (juce::int64) numBytes && temp.overwriteTargetFileWithTemporary();
    }
}
