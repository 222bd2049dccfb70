#pragma once
// The installation's settings: install.json beside the executable.

#include <filesystem>
#include <string>

namespace qj {

// One setting's value, or the text that tells the operator which file and key are wrong.
struct InstallSetting {
    std::string value;
    std::string error;  // empty when `value` is valid

    bool ok() const { return error.empty(); }
};

// The file the settings are read from; by default "install.json" in the program folder.
std::filesystem::path InstallSettingsFile();

// Reads the settings from `file` from now on (tools and tests point it elsewhere).
void SetInstallSettingsFile(const std::filesystem::path& file);

// The pass-phrase prefix "pass_prefix": six lower-case ASCII letters, then three digits.
InstallSetting PassPrefix();

// The HTTPS origin "main_server" of the management server, without a trailing '/'.
InstallSetting MainServer();

// The HTTPS origin "update_server" of the client-update server, without a trailing '/'.
InstallSetting UpdateServer();

// The PEM file "ca_bundle" of trusted roots; empty when the system's roots apply.
std::string CaBundle();

// "stall_seconds": a transfer slower than 1 byte/s for this long fails; 60 when absent or invalid.
long StallSeconds();

// True when `prefix` has the prefix form: six lower-case ASCII letters, then three digits.
bool IsValidPassPrefix(const std::string& prefix);

}  // namespace qj
