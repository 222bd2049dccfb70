#pragma once
// Unpacking the client package: a 7z archive into a folder.

#include <filesystem>

namespace qj {

// Unpacks every entry of the 7z archive `archivePath` into `destFolder` (created with its missing
// parents by the first entry; an archive without entries creates nothing), in archive order.
// Files get the entry's modification time and its permission bits less the process's umask
// (never setuid, setgid or sticky). True when every entry was written; the first failure ends
// the work and what was written before it stays. Fails, without writing it, on an entry whose
// name is absolute, carries a drive letter, holds a ".." component or would pass through a
// symbolic link, and on any link or device entry, none of which is ever created.
// Paths are UTF-8 bytes; '\\' in entry names is a separator.
bool Extract7zArchive(const std::filesystem::path& archivePath, const std::filesystem::path& destFolder);

}  // namespace qj
