#pragma once
// Starting the program with the user's session: the XDG autostart entry "QJLanHub.desktop".

#include <filesystem>
#include <string>

#include "platform/program_path.h"

namespace qj {

// The autostart entry: ConfigHomeDir()/autostart/QJLanHub.desktop; empty without a home folder.
std::filesystem::path AutostartEntryFile();

// The Exec value that runs `program` without arguments: the path in double quotes with the
// quoting of the Desktop Entry format (exec-argument escapes, "%%", then string escapes).
std::string DesktopExecValue(const std::filesystem::path& program);

// Makes the entry start `program`: writes it (creating its folder) unless its Exec value already
// names `program`, in which case the file is left as it is. Failures are silent.
void RegisterAutorun(const std::filesystem::path& program = ProgramPath());

}  // namespace qj
