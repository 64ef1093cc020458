#include "targets/standalone/Tz48StandaloneSettingsFile.h"

#include "files/Tz48InPlaceRewrite.h"
#include "files/Tz48SafeFileWrite.h"

#include <juce_data_structures/juce_data_structures.h>

namespace quillmarsh::tz48
{
    bool writeStandaloneSettingsFile (const juce::File& file, const void* data, size_t numBytes)
    {
        files::WriteFailure failure;
        if (files::replaceFileContent (file, data, numBytes, &failure))
            return true;

        // Only the folder refused the new file, or only the file's owner may replace it there (a
        // folder all users share): the file itself may still take the content.
        return (failure.problem == files::WriteProblem::readOnlyFolder || failure.problem == files::WriteProblem::otherUsersFile)
               && files::rewriteFileInPlace (file, data, numBytes);
    }

    namespace
    {
        // Set while the program loads, so before the application reads or saves its settings.
        [[maybe_unused]] const bool settingsWriterSet = (juce::PropertiesFile::setFileWriter (writeStandaloneSettingsFile), true);
    }
}
