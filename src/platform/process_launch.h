#pragma once
// Starting another program.

#include <string>
#include <utility>
#include <vector>

namespace qj {

// Environment entries (name, value) added for a started program; each replaces an inherited
// entry of the same name.
using EnvironmentAdditions = std::vector<std::pair<std::string, std::string>>;

// Starts the program file `exePath` with `arguments` (each handed over as one argument, no shell
// involved), the caller's current folder and environment plus `environment`, default signal
// handling and no open descriptor beyond 0, 1 and 2. With `wait`, blocks until it ends;
// otherwise a background thread collects its exit status. True when the process was created;
// false for an empty or missing path, without trying to start anything.
bool LaunchProcess(const std::wstring& exePath, const std::vector<std::wstring>& arguments,
                   bool wait, const EnvironmentAdditions& environment = {});

}  // namespace qj
