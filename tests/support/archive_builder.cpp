/*
 * Helpers for tests that need archives. FileItem, FolderItem and SymlinkItem build ArchiveItem
 * values, Write7zArchive writes a list of them as a 7z file through libarchive, and RunSevenZip
 * runs a 7-Zip command found on PATH in a given folder with its standard streams discarded.
 * RewriteAttributeWord edits a finished archive in place. It finds the uncompressed header through
 * the 32-byte start header, swaps every matching 32-bit little-endian word, and recomputes both
 * CRCs so the archive still checks as valid.
 */
#include "support/archive_builder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "support/processes.h"

extern char** environ;

namespace qj::test {
namespace {

// Offsets in the 32-byte start header of a 7z archive.
constexpr std::size_t kStartHeaderCrcAt = 8;
constexpr std::size_t kNextHeaderOffsetAt = 12;
constexpr std::size_t kNextHeaderSizeAt = 20;
constexpr std::size_t kNextHeaderCrcAt = 28;
constexpr std::size_t kStartHeaderSize = 32;
// RewriteAttributeWord only edits a header starting with this byte, because it changes raw bytes
// and cannot look inside a packed header.
constexpr unsigned char kPlainHeaderId = 0x01;

// Bitwise CRC-32 with an all-ones start and a final inversion. 0u - (crc & 1) is all ones when the
// low bit is set and zero otherwise, so the polynomial is applied without a branch.
std::uint32_t Crc32(const unsigned char* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t n = 0; n < size; ++n) {
        crc ^= data[n];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Reads width bytes little-endian by shifting from the highest byte down; bytes 34 12 with width 2
// give 0x1234. at + width must not exceed the size.
std::uint64_t ReadLe(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int n = width - 1; n >= 0; --n) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + n]);
    }
    return value;
}

// Overwrites 4 bytes in place, low byte first; the string must already be long enough.
void WriteLe(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int n = 0; n < 4; ++n) {
        bytes[at + n] = static_cast<char>((value >> (8 * n)) & 0xFF);
    }
}

// Splits PATH at colons, using /usr/bin:/bin when PATH is unset. Because the loop runs until start
// passes the size, a trailing colon gives an empty entry. For "a:" the entries are "a" and "", and
// the empty one checks name relative to the current folder.
bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

// An mtime of 0 leaves the entry's time unset, because Write7zArchive skips it.
ArchiveItem FileItem(std::string name, std::string data, unsigned mode, std::int64_t mtime) {
    ArchiveItem item;
    item.name = std::move(name);
    item.data = std::move(data);
    item.mode = mode;
    item.mtime = mtime;
    return item;
}

ArchiveItem FolderItem(std::string name, unsigned mode) {
    ArchiveItem item;
    item.kind = ArchiveItem::Kind::Folder;
    item.name = std::move(name);
    item.mode = mode;
    return item;
}

// The link target is kept in data.
ArchiveItem SymlinkItem(std::string name, std::string target) {
    ArchiveItem item;
    item.kind = ArchiveItem::Kind::Symlink;
    item.name = std::move(name);
    item.data = std::move(target);
    item.mode = 0777;
    return item;
}

// ok chains the setup steps, and after any failure no more entries are added. The writer is still
// closed and freed. compression goes unchanged to libarchive's 7zip "compression" option.
bool Write7zArchive(const std::filesystem::path& archivePath, const std::vector<ArchiveItem>& items,
                    const std::string& compression) {
    archive* writer = archive_write_new();
    bool ok = writer != nullptr && archive_write_set_format_7zip(writer) == ARCHIVE_OK &&
              archive_write_set_format_option(writer, "7zip", "compression", compression.c_str()) == ARCHIVE_OK &&
              archive_write_open_filename(writer, archivePath.c_str()) == ARCHIVE_OK;
    for (const ArchiveItem& item : items) {
        if (!ok) {
            break;
        }
        archive_entry* entry = archive_entry_new();
        archive_entry_copy_pathname(entry, item.name.c_str());
        switch (item.kind) {
            case ArchiveItem::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
                break;
            case ArchiveItem::Kind::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case ArchiveItem::Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_copy_symlink(entry, item.data.c_str());
                break;
        }
        archive_entry_set_perm(entry, item.mode);
        if (item.mtime != 0) {
            archive_entry_set_mtime(entry, static_cast<time_t>(item.mtime), item.mtimeNsec);
        }
        ok = archive_write_header(writer, entry) == ARCHIVE_OK;
        // Folders, links and empty files write no data, and a short write counts as failure.
        if (ok && item.kind == ArchiveItem::Kind::File && !item.data.empty()) {
            ok = archive_write_data(writer, item.data.data(), item.data.size()) ==
                 static_cast<la_ssize_t>(item.data.size());
        }
        archive_entry_free(entry);
    }
    if (writer != nullptr) {
        // The close comes first in the expression, so it runs even when an earlier step failed,
        // and any earlier failure is still kept.
        ok = archive_write_close(writer) == ARCHIVE_OK && ok;
        archive_write_free(writer);
    }
    return ok;
}

// Prefers 7zz over 7z; an empty result means neither is on PATH.
std::string SevenZipCommand() {
    for (const char* name : {"7zz", "7z"}) {
        if (OnPath(name)) {
            return name;
        }
    }
    return {};
}

// Returns true only if the program starts and exits normally with status 0. Standard streams go to
// /dev/null and the child starts in workDir through the non-portable addchdir_np action. waitpid
// is retried when a signal interrupts it.
bool RunSevenZip(const std::vector<std::string>& args, const std::filesystem::path& workDir) {
    const std::string command = SevenZipCommand();
    if (command.empty()) {
        return false;
    }
    std::vector<std::string> words{command};
    words.insert(words.end(), args.begin(), args.end());
    ExecArray argv(std::move(words));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, command.c_str(), &actions, nullptr, argv.Data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads the whole archive and checks that the next header's offset and size fit inside the file,
// then refuses a header that does not start with kPlainHeaderId. At least one word must match. The
// next-header CRC is then recomputed over the edited header, and the start-header CRC over bytes
// 12 to 31, which hold that new CRC, so the two writes must stay in this order.
bool RewriteAttributeWord(const std::filesystem::path& archivePath, std::uint32_t from, std::uint32_t to) {
    std::string bytes;
    {
        std::ifstream in(archivePath, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.size() < kStartHeaderSize) {
        return false;
    }
    const std::uint64_t offset = ReadLe(bytes, kNextHeaderOffsetAt, 8);
    const std::uint64_t size = ReadLe(bytes, kNextHeaderSizeAt, 8);
    if (size == 0 || offset > bytes.size() || size > bytes.size() - kStartHeaderSize - offset) {
        return false;
    }
    const std::size_t header = kStartHeaderSize + static_cast<std::size_t>(offset);
    if (static_cast<unsigned char>(bytes[header]) != kPlainHeaderId) {
        return false;
    }
    bool found = false;
    for (std::size_t at = header; at + 4 <= header + size; ++at) {
        if (ReadLe(bytes, at, 4) == from) {
            WriteLe(bytes, at, to);
            found = true;
            // Together with the loop's ++at this moves past the replaced word, so matches never
            // overlap.
            at += 3;
        }
    }
    if (!found) {
        return false;
    }
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    WriteLe(bytes, kNextHeaderCrcAt, Crc32(raw + header, static_cast<std::size_t>(size)));
    WriteLe(bytes, kStartHeaderCrcAt, Crc32(raw + kNextHeaderOffsetAt, kStartHeaderSize - kNextHeaderOffsetAt));
    // Rewrites the whole file; the stream's state tells whether the write succeeded.
    std::ofstream out(archivePath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace qj::test
