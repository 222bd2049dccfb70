#pragma once
// Starting programs from tests and looking at the processes of this machine.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qj::test {

// This process's environment by variable name.
std::map<std::string, std::string> InheritedEnvironment();

// Texts laid out as exec wants its argument and environment lists: pointers to them followed by
// a null pointer, valid while the object lives.
class ExecArray {
public:
    explicit ExecArray(std::vector<std::string> texts);
    // The "name=value" entries of `environment`.
    explicit ExecArray(const std::map<std::string, std::string>& environment);
    ExecArray(const ExecArray&) = delete;
    ExecArray& operator=(const ExecArray&) = delete;

    // The null-terminated pointer list.
    char** Data() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// The pids of running processes whose program is the file `file`.
std::vector<pid_t> ProcessesRunning(const std::filesystem::path& file);

}  // namespace qj::test
