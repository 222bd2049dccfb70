/*
 * Helpers for spawning programs: the current environment as a map, and ExecArray, which turns
 * strings into the null-terminated char* lists that exec and posix_spawn take. ProcessesRunning
 * scans /proc for processes running a given file.
 */
#include "support/processes.h"

#include <system_error>
#include <utility>

extern char** environ;

namespace qj::test {

std::map<std::string, std::string> InheritedEnvironment() {
    std::map<std::string, std::string> environment;
    // Splits at the first '=', so values may hold '='; an entry without '=' is skipped.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    return environment;
}

// pointers_ point into the strings of texts_, which are never changed afterwards. Copying is
// deleted because a copy would point into the original.
ExecArray::ExecArray(std::vector<std::string> texts) : texts_(std::move(texts)) {
    for (std::string& text : texts_) {
        pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
}

ExecArray::ExecArray(const std::map<std::string, std::string>& environment)
    : ExecArray([&] {
          std::vector<std::string> entries;
          for (const auto& [name, value] : environment) {
              entries.push_back(name + "=" + value);
          }
          return entries;
      }()) {}

std::vector<pid_t> ProcessesRunning(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::vector<pid_t> pids;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only numeric entries are processes. A process that has ended, or whose exe link cannot
        // be read, gives an empty path and no match.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code linkError;
        if (fs::read_symlink(it->path() / "exe", linkError) == file) {
            pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return pids;
}

}  // namespace qj::test
