/*
 * Finds the running executable once per process and derives its folder from that cached path.
 */
#include "platform/program_path.h"

#include <system_error>

namespace qj {

const std::filesystem::path& ProgramPath() {
    static const std::filesystem::path path = [] {
        std::error_code error;
        auto resolved = std::filesystem::read_symlink("/proc/self/exe", error);
        // On failure both results are empty.
        return error ? std::filesystem::path() : resolved;
    }();
    return path;
}

std::filesystem::path ProgramDir() {
    return ProgramPath().parent_path();
}

}  // namespace qj
