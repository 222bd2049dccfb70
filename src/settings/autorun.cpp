#include "settings/autorun.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/documents_dir.h"
#include "settings/file_replace.h"

namespace qj {
namespace {

constexpr std::string_view kEntryGroup = "[Desktop Entry]";
constexpr std::string_view kBlanks = " \t";

// Characters of an exec argument that would otherwise be read as shell-like syntax.
bool NeedsBackslashInQuotes(char c) {
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

std::string_view Trim(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) {
        return {};
    }
    const std::size_t end = text.find_last_not_of(kBlanks);
    return text.substr(begin, end - begin + 1);
}

// The raw Exec value of the [Desktop Entry] group, or false when the file or the key is absent.
bool ReadExecValue(const std::filesystem::path& file, std::string& value) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    bool inEntryGroup = false;
    while (std::getline(in, line)) {
        std::string_view text = line;
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        if (!text.empty() && text.front() == '[') {
            inEntryGroup = text == kEntryGroup;
            continue;
        }
        const std::size_t equals = text.find('=');
        if (!inEntryGroup || equals == std::string_view::npos || Trim(text.substr(0, equals)) != "Exec") {
            continue;
        }
        std::string_view rest = text.substr(equals + 1);
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(kBlanks)));
        value.assign(rest);
        return true;
    }
    return false;
}

}  // namespace

std::filesystem::path AutostartEntryFile() {
    const std::filesystem::path configHome = ConfigHomeDir();
    return configHome.empty() ? configHome : configHome / "autostart" / "QJLanHub.desktop";
}

std::string DesktopExecValue(const std::filesystem::path& program) {
    // First the exec-argument level: the whole path quoted, with its special characters
    // backslash-escaped and '%' doubled so that it is not taken for a field code.
    std::string argument = "\"";
    for (const char c : program.native()) {
        if (NeedsBackslashInQuotes(c)) {
            argument += '\\';
        } else if (c == '%') {
            argument += '%';
        }
        argument += c;
    }
    argument += '"';
    // Then the string-value level of the file format.
    std::string value;
    for (const char c : argument) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c;
        }
    }
    return value;
}

void RegisterAutorun(const std::filesystem::path& program) {
    const std::filesystem::path file = AutostartEntryFile();
    if (program.empty() || file.empty()) {
        return;
    }
    const std::string exec = DesktopExecValue(program);
    std::string current;
    if (ReadExecValue(file, current) && current == exec) {
        return;  // already starts this program: the operator's other edits stay
    }
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    const std::string entry = std::string(kEntryGroup) +
                              "\n"
                              "Type=Application\n"
                              "Name=QJLanHub\n"
                              "Exec=" + exec + "\n"
                              "Terminal=false\n";
    ReplaceFileContents(file, entry);
}

}  // namespace qj
