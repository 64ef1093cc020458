#include "files/Tz48WriteFolder.h"

#include <fcntl.h>
#include <unistd.h>

namespace quillmarsh::tz48::files
{
    std::string temporaryName (const std::string& folder, juce::Random& random)
    {
        return folder + "/.tz48-" + juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8).toStdString() + ".tmp";
    }

    std::string folderOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        return slash == std::string::npos ? std::string (".") : (slash == 0 ? std::string ("/") : path.substr (0, slash));
    }

    void syncFolder (const std::string& folder)
    {
        const int dir = open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0)
        {
            fsync (dir);
            close (dir);
        }
    }
}
