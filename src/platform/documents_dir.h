#pragma once
// The user's own folders after the XDG conventions: home, configuration home and Documents.
//
// Every lookup reads the environment at each call, so a test (or a sandbox) can point HOME and
// the XDG variables elsewhere.

#include <filesystem>

namespace qj {

// $HOME when set and absolute, else the home folder of the user's account; empty when neither.
std::filesystem::path HomeDir();

// $XDG_CONFIG_HOME when set and absolute, else HomeDir()/.config; empty without a home folder.
std::filesystem::path ConfigHomeDir();

// The Documents folder: $XDG_DOCUMENTS_DIR when absolute, else the XDG_DOCUMENTS_DIR entry of
// ConfigHomeDir()/user-dirs.dirs, else HomeDir()/Documents. The folder is created when missing
// (a failure to create it shows later, when a file in it cannot be opened). Empty without a home
// folder.
std::filesystem::path DocumentsDir();

}  // namespace qj
