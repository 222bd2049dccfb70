#include "support/processes.h"

#include <string>
#include <system_error>

namespace qj::test {

std::vector<pid_t> ProcessesRunning(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::vector<pid_t> pids;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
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
