/*
 * Reads the installation's JSON settings and turns each key into either a value or a problem text
 * for the operator. The path lives in a mutex-guarded static, and Load rereads the file at each
 * call. StringMember is the common path, which PassPrefix and HttpsOrigin tighten with their own
 * checks. StallSeconds alone falls back to a default instead.
 */
#include "settings/install_settings.h"

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <json/reader.h>
#include <json/value.h>

#include "platform/program_path.h"

namespace qj {
namespace {

constexpr long kDefaultStallSeconds = 60;

struct LoadedFile {
    bool readable = false;
    Json::Value root;
};

std::mutex& FileMutex() {
    static std::mutex mutex;
    return mutex;
}

// An empty path means none was set, and InstallSettingsFile then uses install.json in the program
// folder.
std::filesystem::path& ConfiguredFile() {
    static std::filesystem::path file;
    return file;
}

// The file is read at every call: settings are read rarely (at a start, per job) and an
// operator's edit then takes effect without a restart.
LoadedFile Load() {
    LoadedFile loaded;
    std::ifstream in(InstallSettingsFile(), std::ios::binary);
    if (!in) {
        return loaded;
    }
    std::stringstream text;
    text << in.rdbuf();
    Json::Reader reader;
    // A root that is not a JSON object makes the file count as unreadable, so every key then
    // reports its problem text.
    loaded.readable = reader.parse(text.str(), loaded.root, false) && loaded.root.isObject();
    return loaded;
}

std::string ProblemText(const char* key) {
    return "安装设置文件 " + InstallSettingsFile().string() + " 中的 \"" + key +
           "\" 缺失或格式不对";
}

// The string member `key`, or the problem text when it is missing or not a string.
InstallSetting StringMember(const char* key) {
    const LoadedFile loaded = Load();
    InstallSetting setting;
    const Json::Value* member = loaded.readable ? loaded.root.find(key, key + std::strlen(key)) : nullptr;
    if (member == nullptr || !member->isString()) {
        setting.error = ProblemText(key);
        return setting;
    }
    setting.value = member->asString();
    return setting;
}

InstallSetting HttpsOrigin(const char* key) {
    InstallSetting setting = StringMember(key);
    if (!setting.ok()) {
        return setting;
    }
    while (!setting.value.empty() && setting.value.back() == '/') {
        setting.value.pop_back();
    }
    constexpr std::string_view kScheme = "https://";
    if (setting.value.size() <= kScheme.size() || setting.value.compare(0, kScheme.size(), kScheme) != 0) {
        setting.value.clear();
        setting.error = ProblemText(key);
    }
    return setting;
}

}  // namespace

std::filesystem::path InstallSettingsFile() {
    std::lock_guard lock(FileMutex());
    if (ConfiguredFile().empty()) {
        return ProgramDir() / "install.json";
    }
    return ConfiguredFile();
}

void SetInstallSettingsFile(const std::filesystem::path& file) {
    std::lock_guard lock(FileMutex());
    ConfiguredFile() = file;
}

bool IsValidPassPrefix(const std::string& prefix) {
    if (prefix.size() != 9) {
        return false;
    }
    for (std::size_t i = 0; i < 9; ++i) {
        const char c = prefix[i];
        // "abcdef123" passes; "abcde1234" fails at position 5, which must be a letter.
        const bool ok = i < 6 ? (c >= 'a' && c <= 'z') : (c >= '0' && c <= '9');
        if (!ok) {
            return false;
        }
    }
    return true;
}

InstallSetting PassPrefix() {
    InstallSetting setting = StringMember("pass_prefix");
    if (setting.ok() && !IsValidPassPrefix(setting.value)) {
        setting.value.clear();
        setting.error = ProblemText("pass_prefix");
    }
    return setting;
}

InstallSetting MainServer() {
    return HttpsOrigin("main_server");
}

InstallSetting UpdateServer() {
    return HttpsOrigin("update_server");
}

std::string CaBundle() {
    const InstallSetting setting = StringMember("ca_bundle");
    // Any problem with ca_bundle, a missing key included, gives the empty string.
    return setting.ok() ? setting.value : std::string();
}

long StallSeconds() {
    const LoadedFile loaded = Load();
    if (!loaded.readable) {
        return kDefaultStallSeconds;
    }
    const Json::Value& member = loaded.root["stall_seconds"];
    // Only 1 to 86400 is accepted. A missing key, 0, negatives, non-integral numbers and larger
    // values all give 60.
    if (!member.isIntegral() || member.asLargestInt() <= 0 || member.asLargestInt() > 86400) {
        return kDefaultStallSeconds;
    }
    return static_cast<long>(member.asLargestInt());
}

}  // namespace qj
