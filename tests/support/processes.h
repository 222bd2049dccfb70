#pragma once
// Looking at the processes of this machine from tests that run programs.

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace qj::test {

// The pids of running processes whose program is the file `file`.
std::vector<pid_t> ProcessesRunning(const std::filesystem::path& file);

}  // namespace qj::test
