#include "platform/pending_deletion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <system_error>

namespace qj {
namespace {

namespace fs = std::filesystem;

// One writer at a time inside the process; across processes each rewrite is a rename, so a
// reader never sees half a list.
std::mutex& ListMutex() {
    static std::mutex mutex;
    return mutex;
}

fs::path ListFile(const fs::path& folder) {
    return folder / kPendingDeletionListName;
}

// A name that can stand on the list: one path component, not the list itself.
bool IsListableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name != kPendingDeletionListName &&
           name.find('/') == std::string::npos && name.find('\n') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

fs::path Resolved(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) {
        return {};
    }
    fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? fs::path() : resolved;
}

// The name of `file` when it lies directly inside `folder`, else empty.
std::string NameInside(const fs::path& file, const fs::path& folder) {
    std::error_code error;
    const fs::path absolute = fs::absolute(file, error);
    if (error || !absolute.has_filename()) {
        return {};
    }
    const fs::path folderResolved = Resolved(folder);
    if (folderResolved.empty() || Resolved(absolute.parent_path()) != folderResolved) {
        return {};
    }
    const std::string name = absolute.filename().string();
    return IsListableName(name) ? name : std::string();
}

std::vector<std::string> ReadList(const fs::path& folder) {
    std::vector<std::string> names;
    std::ifstream in(ListFile(folder), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    return names;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Replaces the list with `names` (removes it when there are none) through a temporary file and a
// rename, so that a crash leaves either the old list or the new one.
bool WriteList(const fs::path& folder, const std::vector<std::string>& names) {
    const fs::path list = ListFile(folder);
    if (names.empty()) {
        return ::unlink(list.c_str()) == 0 || errno == ENOENT;
    }
    std::string bytes;
    for (const std::string& name : names) {
        bytes += name;
        bytes += '\n';
    }
    std::string temp = (folder / (std::string(kPendingDeletionListName) + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), list.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool RecordPendingDeletion(const fs::path& file, const fs::path& folder) {
    const std::string name = NameInside(file, folder);
    if (name.empty()) {
        return false;
    }
    std::lock_guard lock(ListMutex());
    std::vector<std::string> names = ReadList(folder);
    for (const std::string& listed : names) {
        if (listed == name) {
            return true;
        }
    }
    names.push_back(name);
    return WriteList(folder, names);
}

bool WithdrawPendingDeletion(const fs::path& file, const fs::path& folder) {
    const std::string name = NameInside(file, folder);
    if (name.empty()) {
        return true;  // such a file is never on the list
    }
    std::lock_guard lock(ListMutex());
    std::vector<std::string> names = ReadList(folder);
    std::vector<std::string> kept;
    for (std::string& listed : names) {
        if (listed != name) {
            kept.push_back(std::move(listed));
        }
    }
    return kept.size() == names.size() || WriteList(folder, kept);
}

std::vector<std::string> ListPendingDeletions(const fs::path& folder) {
    std::lock_guard lock(ListMutex());
    return ReadList(folder);
}

int WorkOffPendingDeletions(const fs::path& folder) {
    std::lock_guard lock(ListMutex());
    const std::vector<std::string> names = ReadList(folder);
    if (names.empty()) {
        return 0;
    }
    int deleted = 0;
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        if (!IsListableName(name)) {
            continue;  // never follow an entry out of the folder
        }
        // The entry itself is removed, never what a link points to.
        const fs::path target = folder / name;
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                kept.push_back(name);
            }
            continue;
        }
        const int result = S_ISDIR(info.st_mode) ? ::rmdir(target.c_str()) : ::unlink(target.c_str());
        if (result == 0) {
            ++deleted;
        } else if (errno != ENOENT) {
            kept.push_back(name);
        }
    }
    if (kept.size() != names.size()) {
        WriteList(folder, kept);
    }
    return deleted;
}

}  // namespace qj
