#include "settings/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "util/unique_fd.h"

namespace qj {
namespace {

constexpr int kNameAttempts = 16;


bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A hidden sibling of `file` with a random suffix, created exclusively. The mode is the one a
// plain create would give, so the replaced file keeps the permissions users expect.
int CreateSibling(const std::filesystem::path& file, std::filesystem::path& sibling) {
    std::random_device entropy;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(entropy()));
        sibling = file.parent_path() / ("." + file.filename().string() + suffix);
        const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Makes the rename itself durable; a failure here no longer endangers the content.
void SyncFolder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
        ::fsync(fd.get());
    }
}

}  // namespace

bool ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes) {
    if (file.filename().empty()) {
        return false;
    }
    std::filesystem::path sibling;
    UniqueFd fd(CreateSibling(file, sibling));
    if (!fd.valid()) {
        return false;
    }
    const bool written = WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    if (!fd.Close() || !written || ::rename(sibling.c_str(), file.c_str()) != 0) {
        ::unlink(sibling.c_str());
        return false;
    }
    SyncFolder(file.parent_path());
    return true;
}

}  // namespace qj
