/*
 * Resolves the user's home, configuration and Documents folders from the environment, the account
 * database and the user-dirs.dirs file. Each function falls back to the next source when the
 * previous one yields nothing. DocumentsDir goes through HomeDir, then DocumentsFromUserDirs,
 * which asks ConfigHomeDir for the file's folder, and only at the end makes the chosen folder
 * exist. An empty path means "not found" at every step, so callers test empty() rather than an
 * error code.
 */
#include "platform/documents_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qj {
namespace {

// The variable's value when it names an absolute path; relative values are ignored, as the XDG
// conventions require.
std::filesystem::path AbsoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    return std::filesystem::path(value);
}

std::filesystem::path AccountHome() {
    // sysconf returns -1 (or 0) when the system gives no bound, and the 16384-byte buffer is used
    // instead.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A failed lookup, a missing entry or a relative home folder gives empty, so HomeDir never
    // reports a relative path.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return {};
    }
    return std::filesystem::path(found->pw_dir);
}

// The Documents entry of user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/sub" or
// XDG_DOCUMENTS_DIR="/absolute". "$HOME/" alone means the folder is switched off.
std::filesystem::path DocumentsFromUserDirs(const std::filesystem::path& home) {
    const std::filesystem::path configHome = ConfigHomeDir();
    if (configHome.empty()) {
        return {};
    }
    std::ifstream in(configHome / "user-dirs.dirs");
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        // Leading blanks are skipped, and a line with any other key, including a commented-out
        // one, is passed over.
        if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0) {
            continue;
        }
        std::string_view rest = std::string_view(line).substr(start + kKey.size());
        // Only the first matching line counts: an unquoted or too short value ends the search with
        // empty instead of reading later lines.
        if (rest.size() < 2 || rest.front() != '"') {
            return {};
        }
        std::string value;
        bool closed = false;
        // Copies up to the closing quote and takes the character after a backslash as it stands,
        // so an escaped quote or backslash becomes part of the value.
        for (std::size_t i = 1; i < rest.size() && !closed; ++i) {
            if (rest[i] == '"') {
                closed = true;
            } else if (rest[i] == '\\' && i + 1 < rest.size()) {
                value += rest[++i];
            } else {
                value += rest[i];
            }
        }
        if (!closed) {
            return {};
        }
        constexpr std::string_view kHome = "$HOME/";
        // For "$HOME/Texts" the result is home/Texts, while "$HOME/" alone yields empty and
        // DocumentsDir then falls back to home/Documents.
        if (value.compare(0, kHome.size(), kHome) == 0) {
            const std::string below = value.substr(kHome.size());
            return below.empty() ? std::filesystem::path() : home / below;
        }
        // An absolute value is taken as written; "/" alone or a relative value gives empty.
        return value.size() > 1 && value.front() == '/' ? std::filesystem::path(value)
                                                         : std::filesystem::path();
    }
    return {};
}

}  // namespace

std::filesystem::path HomeDir() {
    std::filesystem::path home = AbsoluteFromEnvironment("HOME");
    return home.empty() ? AccountHome() : home;
}

std::filesystem::path ConfigHomeDir() {
    std::filesystem::path configHome = AbsoluteFromEnvironment("XDG_CONFIG_HOME");
    if (!configHome.empty()) {
        return configHome;
    }
    const std::filesystem::path home = HomeDir();
    return home.empty() ? home : home / ".config";
}

std::filesystem::path DocumentsDir() {
    std::filesystem::path documents = AbsoluteFromEnvironment("XDG_DOCUMENTS_DIR");
    if (documents.empty()) {
        const std::filesystem::path home = HomeDir();
        if (home.empty()) {
            return {};
        }
        documents = DocumentsFromUserDirs(home);
        if (documents.empty()) {
            documents = home / "Documents";
        }
    }
    std::error_code error;
    // The error_code overload keeps the call from throwing, and the path is returned whether or
    // not it now exists.
    std::filesystem::create_directories(documents, error);
    return documents;
}

}  // namespace qj
