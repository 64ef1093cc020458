/*
 * Replaces a set of finished files as one. Each existing target first gets a second name in its
 * folder, a hard link or the target itself renamed aside. Then each new file is moved over its
 * target. Only when every move succeeds are the second names removed and each distinct folder
 * synced once. Any failure runs `undo`, which restores the previous files and removes new files
 * placed where no target existed.
 */
#include "files/Tz48ReplaceTogether.h"

#include "files/Tz48WriteFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmarsh::tz48::files
{
    bool replaceTogether (const std::vector<FileReplacement*>& files, int& failedIndex)
    {
        failedIndex = -1;
        // An unfinished file fails the whole set before any target is touched.
        for (size_t i = 0; i < files.size(); ++i)
            if (! files[i]->finished)
            {
                failedIndex = (int) i;
                return false;
            }

        // Each previous file is kept under a second name until all new files are in place: a hard
        // link where the file system has them, else the file itself moved aside.
        struct Previous
        {
            std::string path;
            bool movedAside = false;
            bool newInPlace = false;
        };
        // One entry for each file, by index; `path` stays empty for a target that did not exist.
        std::vector<Previous> previous (files.size());

        auto undo = [&]
        {
            for (size_t i = 0; i < files.size(); ++i)
            {
                auto& f = *files[i];
                auto& p = previous[i];
                // A hard link beside a target whose new file has not been moved yet is just
                // removed, since the target still holds the previous file.
                if (! p.path.empty() && (p.newInPlace || p.movedAside))
                    rename (p.path.c_str(), f.targetPath.c_str());
                else if (! p.path.empty())
                    unlink (p.path.c_str());
                else if (p.newInPlace)
                    unlink (f.targetPath.c_str());
                f.replaced = false;
            }
        };

        for (size_t i = 0; i < files.size(); ++i)
        {
            auto& f = *files[i];
            if (! f.targetExists)
                continue;

            // A second name of another user's file in a folder that lets only its owner remove it
            // could never be removed again: such a pack is refused before any is made.
            if (! f.targetReplaceable())
            {
                failedIndex = (int) i;
                undo();
                return false;
            }

            const auto folder = folderOf (f.targetPath);
            juce::Random random;
            int error = EEXIST;
            // Up to 100 random names are tried, but only while each one turns out to be taken
            // (EEXIST); any other error ends the tries.
            for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt)
            {
                auto name = temporaryName (folder, random);
                if (link (f.targetPath.c_str(), name.c_str()) == 0)
                {
                    previous[i].path = std::move (name);
                    error = 0;
                }
                else if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK)
                {
                    // Where hard links are refused, a name that already exists is skipped (error
                    // stays EEXIST, so the loop goes on) and the target itself is renamed to a
                    // free name.
                    struct stat st {};
                    if (lstat (name.c_str(), &st) == 0)
                        continue;
                    if (rename (f.targetPath.c_str(), name.c_str()) == 0)
                    {
                        // With `movedAside` set, the target path is empty until its new file
                        // arrives or `undo` renames the previous file back.
                        previous[i] = { std::move (name), true, false };
                        error = 0;
                    }
                    else
                    {
                        error = errno;
                    }
                }
                else
                {
                    error = errno;
                }
            }

            if (error != 0)
            {
                f.fail (error, false);
                failedIndex = (int) i;
                undo();
                return false;
            }
        }

        for (size_t i = 0; i < files.size(); ++i)
        {
            auto& f = *files[i];
            // A failure here also undoes the files moved before it, whose previous files still sit
            // under their second names.
            if (! f.moveOverTarget())
            {
                failedIndex = (int) i;
                undo();
                return false;
            }
            // Tells `undo` to rename the second name back over the new file, or to remove the new
            // file when there was no previous one.
            previous[i].newInPlace = true;
        }

        // Reached only once every new file is in place, so the previous files are no longer
        // needed.
        for (const auto& p : previous)
            if (! p.path.empty())
                unlink (p.path.c_str());

        std::vector<std::string> folders;
        for (const auto* f : files)
            if (const auto folder = folderOf (f->targetPath); std::find (folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back (folder);
        for (const auto& folder : folders)
            syncFolder (folder);
        return true;
    }
}
