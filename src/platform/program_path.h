#pragma once
// Where the running program lives.

#include <filesystem>

namespace qj {

// The absolute path of the running executable, read once from /proc/self/exe on first use
// (call it early at start-up, before anything can rename the file).
const std::filesystem::path& ProgramPath();

// The folder that holds the running executable: the installation folder.
std::filesystem::path ProgramDir();

}  // namespace qj
