#include "settings/app_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <json/reader.h>
#include <json/value.h>

#include "platform/documents_dir.h"
#include "settings/file_replace.h"
#include "util/styled_json.h"

namespace qj {

std::filesystem::path SettingsFilePath() {
    const std::filesystem::path documents = DocumentsDir();
    if (documents.empty()) {
        return {};
    }
    std::filesystem::path file = documents / "cache.json";
    // Opening for appending creates the file when missing and never changes an existing one.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
    }
    return file;
}

std::string RenderSettings(const std::string& ip, int port, const std::string& key,
                           const std::string& dir) {
    Json::Value root(Json::objectValue);
    root["ip"] = ip;
    root["port"] = port;
    root["key"] = key;
    root["dir"] = dir;
    return WriteStyledJson(root);
}

void SaveSettings(const std::string& ip, int port, const std::string& key, const std::string& dir) {
    const std::string text = RenderSettings(ip, port, key, dir);
    const std::filesystem::path file = SettingsFilePath();
    if (!file.empty()) {
        // Written aside and renamed over the old file: an interrupted save keeps the old settings.
        ReplaceFileContents(file, text);
    }
}

void SaveSettings(const AppSettings& settings) {
    SaveSettings(settings.ip, settings.port, settings.key, settings.dir);
}

bool LoadSettings(std::string& ip, int& port, std::string& key, std::string& dir) {
    const std::filesystem::path file = SettingsFilePath();
    if (file.empty()) {
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    text.resize(std::min(text.size(), text.find('\0')));  // the text ends at a zero byte

    Json::Value root;
    Json::Reader reader;  // classic defaults: comments allowed
    if (text.empty() || !reader.parse(text.data(), text.data() + text.size(), root) || !root.isObject()) {
        return false;
    }
    AppSettings loaded;
    try {
        const Json::Value& object = root;
        loaded.ip = object["ip"].asString();
        loaded.port = object["port"].asInt();
        loaded.key = object["key"].asString();
        loaded.dir = object["dir"].asString();
    } catch (const Json::Exception&) {
        // A member whose kind does not convert (an object under "port", an array under "dir").
        return false;
    }
    ip = std::move(loaded.ip);
    port = loaded.port;
    key = std::move(loaded.key);
    dir = std::move(loaded.dir);
    return true;
}

bool LoadSettings(AppSettings& settings) {
    return LoadSettings(settings.ip, settings.port, settings.key, settings.dir);
}

}  // namespace qj
