#pragma once
// 7z archives made at test time: with libarchive's writer for exact names and modes, with the
// 7-Zip command for the filters and attributes that only it writes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qj::test {

// One entry of a generated archive. The name is stored exactly as given ("../x" and "a\\b"
// included), so hostile archives can be built too.
struct ArchiveItem {
    enum class Kind { File, Folder, Symlink };
    Kind kind = Kind::File;
    std::string name;
    std::string data;        // the file's bytes, or the link's target
    unsigned mode = 0644;    // permission bits
    std::int64_t mtime = 0;  // seconds since the epoch; 0 leaves the time unset
    long mtimeNsec = 0;
};

// A file entry.
ArchiveItem FileItem(std::string name, std::string data, unsigned mode = 0644, std::int64_t mtime = 0);

// A folder entry.
ArchiveItem FolderItem(std::string name, unsigned mode = 0755);

// A symbolic-link entry pointing at `target`.
ArchiveItem SymlinkItem(std::string name, std::string target);

// Writes `items` in order as a 7z archive at `archive` with libarchive's writer; `compression`
// is the writer's method ("copy", "lzma2", "lzma1", "deflate", "bzip2", "ppmd"). True on success.
bool Write7zArchive(const std::filesystem::path& archive, const std::vector<ArchiveItem>& items,
                    const std::string& compression = "lzma2");

// The 7-Zip command found on PATH ("7zz", else "7z"); empty when there is none.
std::string SevenZipCommand();

// Runs the 7-Zip command with `args` in `workDir`, its output discarded; true when it exits 0.
bool RunSevenZip(const std::vector<std::string>& args, const std::filesystem::path& workDir);

// Replaces every attribute word `from` by `to` in the uncompressed header of the 7z archive at
// `archive` (made with "-mhc=off") and fixes the header checksums; false when the header is
// compressed or `from` does not occur. Lets a test store attribute words that no tool on this
// system writes, such as those of a Windows-made archive.
bool RewriteAttributeWord(const std::filesystem::path& archive, std::uint32_t from, std::uint32_t to);

}  // namespace qj::test
