#pragma once
// The operator's four inputs kept between runs in "cache.json" in the Documents folder.
//
// Texts are narrow ("ANSI") byte strings exactly as the dialog returns them; they are stored and
// read back byte for byte, bytes 0x80-0xFF included.

#include <filesystem>
#include <string>

namespace qj {

// The persisted values.
struct AppSettings {
    std::string ip;   // "ip": dotted IPv4 address
    int port = 0;     // "port": service port
    std::string key;  // "key": the café key, lower case
    std::string dir;  // "dir": the client folder
};

// The settings file, "cache.json" in DocumentsDir(); creates it empty when no file exists there.
// Empty when there is no Documents folder.
std::filesystem::path SettingsFilePath();

// The file's exact content for these values: the styled layout, members "dir", "ip", "key", "port".
std::string RenderSettings(const std::string& ip, int port, const std::string& key,
                           const std::string& dir);

// Replaces the settings file with these values; when that fails the previous file stays intact
// and nothing is reported.
void SaveSettings(const std::string& ip, int port, const std::string& key, const std::string& dir);

// `settings` as SaveSettings(ip, port, key, dir).
void SaveSettings(const AppSettings& settings);

// Reads the settings file (up to its first zero byte) and fills the outputs; returns false, with
// the outputs untouched, when it cannot be read or parsed, its root is not an object or a member
// has a kind that does not convert. A missing member gives an empty text or 0.
bool LoadSettings(std::string& ip, int& port, std::string& key, std::string& dir);

// `settings` as LoadSettings(ip, port, key, dir).
bool LoadSettings(AppSettings& settings);

}  // namespace qj
