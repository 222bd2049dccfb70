#include "client/extract_7z.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "util/folder_ops.h"

#include "util/unique_fd.h"

namespace qj {
namespace {

// The archive is read in blocks of this size, so memory does not grow with the package.
constexpr std::size_t kReadBlockSize = 256 * 1024;

// Bits a written file may carry: read, write and execute for owner, group and others.
constexpr mode_t kPermissionBits = 0777;


// One libarchive reader, freed on every path out.
class Reader {
public:
    Reader() : archive_(archive_read_new()) {}
    ~Reader() {
        if (archive_ != nullptr) {
            archive_read_free(archive_);
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    archive* get() const { return archive_; }

private:
    archive* archive_;
};

// The components of a stored entry name, '\\' and '/' both separating them and empty and "."
// components dropped; false for a name that could reach outside the destination: absolute, with
// a drive letter, or holding "..".
bool SplitEntryName(const std::string& name, std::vector<std::string>& parts) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') {
        return false;
    }
    const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
    if (name.size() >= 2 && letter && name[1] == ':') {
        return false;
    }
    std::string part;
    for (std::size_t at = 0; at <= name.size(); ++at) {
        if (at < name.size() && name[at] != '/' && name[at] != '\\') {
            part += name[at];
            continue;
        }
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    return true;
}

bool WriteAllAt(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

class Extractor {
public:
    Extractor(archive* reader, std::filesystem::path destFolder)
        : reader_(reader), destFolder_(std::move(destFolder)) {}

    // Writes every entry; false at the first one that fails.
    bool Run() {
        for (;;) {
            archive_entry* entry = nullptr;
            const int result = archive_read_next_header(reader_, &entry);
            if (result == ARCHIVE_EOF) {
                return true;
            }
            if (result < ARCHIVE_WARN || !WriteEntry(entry)) {
                return false;
            }
        }
    }

private:
    bool WriteEntry(archive_entry* entry) {
        // The UTF-8 form is what the file system takes; it is missing when the name could not
        // be converted, and then nothing can be written under that name.
        const char* name = archive_entry_pathname_utf8(entry);
        std::vector<std::string> parts;
        if (name == nullptr || !SplitEntryName(name, parts)) {
            return false;
        }
        // A link could point anywhere and a device is never part of a package: neither is made.
        if (archive_entry_hardlink(entry) != nullptr) {
            return false;
        }
        switch (archive_entry_filetype(entry)) {
            case AE_IFDIR:
                return OpenFolder(parts, parts.size()).valid();
            case AE_IFREG:
                return !parts.empty() && WriteFile(entry, parts);
            default:
                return false;
        }
    }

    // The destination folder, created (with its parents) when the first entry needs it.
    int Destination() {
        if (!destination_.valid()) {
            std::string withSeparator = destFolder_.native();
            withSeparator += '/';
            CreateDirectoryChain(withSeparator);
            destination_ = UniqueFd(::open(destFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        return destination_.get();
    }

    // The folder of the first `count` components, each created when missing and each opened
    // relative to the one before without following links, so that no entry can pass through a
    // symbolic link that was already there.
    UniqueFd OpenFolder(const std::vector<std::string>& parts, std::size_t count) {
        const int root = Destination();
        if (root < 0) {
            return UniqueFd();
        }
        UniqueFd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
        for (std::size_t n = 0; n < count && folder.valid(); ++n) {
            const char* part = parts[n].c_str();
            if (::mkdirat(folder.get(), part, 0777) != 0 && errno != EEXIST) {
                return UniqueFd();
            }
            folder = UniqueFd(::openat(folder.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        return folder;
    }

    bool WriteFile(archive_entry* entry, const std::vector<std::string>& parts) {
        const UniqueFd folder = OpenFolder(parts, parts.size() - 1);
        if (!folder.valid()) {
            return false;
        }
        const char* leaf = parts.back().c_str();
        // An existing file is replaced by a new one, never written through: it could be a link
        // or share its data with another name.
        if (::unlinkat(folder.get(), leaf, 0) != 0 && errno != ENOENT) {
            return false;
        }
        // The kernel applies the umask to the entry's mode; the write access of this descriptor
        // does not depend on that mode, so read-only entries are written all the same.
        const mode_t mode = archive_entry_perm(entry) & kPermissionBits;
        UniqueFd file(::openat(folder.get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!file.valid()) {
            return false;
        }
        std::int64_t end = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int result = archive_read_data_block(reader_, &block, &size, &offset);
            if (result == ARCHIVE_EOF) {
                break;
            }
            // A bad checksum comes back as a warning; any complaint about the data fails the entry.
            if (result != ARCHIVE_OK || offset < 0 ||
                !WriteAllAt(file.get(), static_cast<const char*>(block), size, static_cast<off_t>(offset))) {
                return false;
            }
            end = std::max<std::int64_t>(end, offset + static_cast<std::int64_t>(size));
        }
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end &&
            ::ftruncate(file.get(), static_cast<off_t>(archive_entry_size(entry))) != 0) {
            return false;
        }
        if (archive_entry_mtime_is_set(entry)) {
            const timespec times[2] = {{0, UTIME_OMIT},
                                       {static_cast<time_t>(archive_entry_mtime(entry)), archive_entry_mtime_nsec(entry)}};
            ::futimens(file.get(), times);
        }
        return file.Close();
    }

    archive* reader_;
    std::filesystem::path destFolder_;
    UniqueFd destination_;
};

}  // namespace

bool Extract7zArchive(const std::filesystem::path& archivePath, const std::filesystem::path& destFolder) {
    UniqueFd input(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.valid()) {
        return false;
    }
    Reader reader;
    if (reader.get() == nullptr || archive_read_support_format_7zip(reader.get()) != ARCHIVE_OK ||
        archive_read_open_fd(reader.get(), input.get(), kReadBlockSize) != ARCHIVE_OK) {
        return false;
    }
    Extractor extractor(reader.get(), destFolder);
    return extractor.Run();
}

}  // namespace qj
