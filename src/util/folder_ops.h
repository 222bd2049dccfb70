#pragma once
// Creating, deleting and testing folders.
//
// Paths are std::filesystem::path values holding UTF-8 bytes (callers with narrow text convert
// it first). '/' is the separator; CreateDirectoryChain reads '\\' as one too, because names that
// come from Windows-made archives and settings use it.

#include <filesystem>

namespace qj {

// Creates every missing folder whose path ends at a separator in `path` ('/' or '\\'); the part
// after the last separator is not created. False at the first folder that can be neither found
// nor created; the folders made before it stay.
bool CreateDirectoryChain(const std::filesystem::path& path);

// Creates the one folder `path`; true also when a folder (or a link to one) is already there.
bool EnsureDirectory(const std::filesystem::path& path);

// Deletes the folder `path` with everything in it, never following a symbolic link (a link is
// removed as a link, so nothing outside the tree is touched); a link given as `path` is removed
// itself. True when everything is gone, and when `path` did not exist; after a failed deletion
// the walk goes on and the result is false.
bool DeleteDirectoryTree(const std::filesystem::path& path);

// True when a file or folder of that name exists (a link counts when its target exists).
bool PathExists(const std::filesystem::path& path);

}  // namespace qj
