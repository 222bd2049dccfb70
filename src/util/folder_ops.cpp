#include "util/folder_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace qj {
namespace {

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names in the open folder `fd` other than "." and "..". The whole listing is taken before
// anything is deleted, so that removing entries cannot disturb the directory stream.
bool ListNames(int fd, std::vector<std::string>& names) {
    const int listFd = ::dup(fd);
    if (listFd < 0) {
        return false;
    }
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return false;
    }
    bool complete = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            complete = errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    return complete;
}

// Deletes everything inside the open folder `fd`, relative to it, so that a folder swapped for
// a link during the walk is never entered (every descent uses O_NOFOLLOW).
bool RemoveContents(int fd) {
    std::vector<std::string> names;
    bool ok = ListNames(fd, names);
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                ok = false;
                continue;
            }
            ok = RemoveContents(child) && ok;
            ::close(child);
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
                ok = false;
            }
        } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    return ok;
}

}  // namespace

bool EnsureDirectory(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0777) == 0) {
        return true;
    }
    // A file of that name is not a folder: creating anything inside it would fail later.
    return errno == EEXIST && IsFolder(path.native());
}

bool CreateDirectoryChain(const std::filesystem::path& path) {
    std::string text = path.native();
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1)) {
        if (at == 0 || text[at - 1] == '/') {
            continue;
        }
        const std::string prefix = text.substr(0, at);
        if (!IsFolder(prefix) && !EnsureDirectory(prefix)) {
            return false;
        }
    }
    return true;
}

bool DeleteDirectoryTree(const std::filesystem::path& path) {
    // A trailing '/' would make lstat follow a link given as `path`.
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    if (text.empty()) {
        return true;
    }
    struct stat info {};
    if (::lstat(text.c_str(), &info) != 0) {
        return errno == ENOENT;
    }
    if (S_ISLNK(info.st_mode)) {
        return ::unlink(text.c_str()) == 0;
    }
    if (!S_ISDIR(info.st_mode)) {
        return false;
    }
    const int fd = ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool contentsGone = RemoveContents(fd);
    ::close(fd);
    return ::rmdir(text.c_str()) == 0 && contentsGone;
}

bool PathExists(const std::filesystem::path& path) {
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

}  // namespace qj
