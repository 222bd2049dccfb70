#pragma once
// The program's single-instance locks: "win32program" (shared with the older generation of
// the program) and "QJLanHub".

#include <string>

namespace qj {

// Takes the machine-wide lock `name` and keeps it until the process ends or it is closed.
// False only when another holder already has it; any other failure counts as success.
bool CreateInstanceMutex(const std::string& name);

// Releases the lock taken last (the slot holds only that one); nothing when none is held.
void CloseInstanceMutex();

// Releases every lock this process holds, so that a copy started for a hand-over can take them.
void CloseAllInstanceMutexes();

}  // namespace qj
