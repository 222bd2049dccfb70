/*
 * Looks up an entry of the version table that an executable carries in an ELF section and returns
 * it as a wide string. QueryVersionString reads the section with a size cap and splits it into
 * lines. It takes the first translation from the second line, then searches the string table named
 * by that translation. GetFileVersion reads FileVersion this way and normalises it.
 */
#include "settings/version_info.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "settings/elf_section.h"
#include "util/text_encoding.h"

namespace qj {
namespace {

constexpr std::string_view kFirstLine = "QJVERSION 1";
constexpr std::string_view kTranslationKeyword = "Translation ";
constexpr std::size_t kMaxTableSize = 64 * 1024;  // the program's own is a few hundred bytes

// A translation "llllcccc" (language id, code page) as one number, as Windows names its tables.
std::optional<std::uint32_t> ParseTranslation(std::string_view text) {
    // Exactly eight hex digits are needed; "080404b0" and "080404B0" both give 0x080404B0.
    if (text.size() != 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // Characters left after the digits make the name invalid rather than being ignored.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> Lines(std::string_view table) {
    // Anything after the first zero byte is dropped, so zero padding at the section's end is
    // ignored.
    table = table.substr(0, table.find('\0'));
    std::vector<std::string_view> lines;
    while (!table.empty()) {
        const std::size_t end = table.find('\n');
        lines.push_back(table.substr(0, end));
        // A final line without a line feed is kept, a trailing line feed adds no empty line, and
        // an empty line in the middle stays as an empty view.
        table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    }
    return lines;
}

// The first translation of the list on the table's second line.
std::optional<std::uint32_t> FirstTranslation(const std::vector<std::string_view>& lines) {
    if (lines.size() < 2 || lines[0] != kFirstLine || !lines[1].starts_with(kTranslationKeyword)) {
        return std::nullopt;
    }
    std::string_view list = lines[1].substr(kTranslationKeyword.size());
    // The min keeps remove_prefix in range when the list is all spaces and find_first_not_of
    // returns npos.
    list.remove_prefix(std::min(list.size(), list.find_first_not_of(' ')));
    return ParseTranslation(list.substr(0, list.find(' ')));
}

// The text of `key` in the string table named `translation`.
std::optional<std::string_view> FindEntry(const std::vector<std::string_view>& lines,
                                          std::uint32_t translation, std::string_view key) {
    bool inTable = false;
    // Each bracketed line switches tables, and one whose name does not parse closes the current
    // table. A key counts only while inside the table named by the chosen translation.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const auto name = ParseTranslation(line.substr(1, line.size() - 2));
            inTable = name && *name == translation;
            continue;
        }
        // The key must be followed at once by '=', so "FileVersion" does not match
        // "FileVersionX=1". The first matching line wins.
        if (inTable && line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

}  // namespace

bool QueryVersionString(const std::wstring& name, const std::filesystem::path& file, std::wstring& text) {
    if (name.empty() || file.empty()) {
        return false;
    }
    std::string table;
    if (!ReadElfSection(file, kVersionSection, table, kMaxTableSize)) {
        return false;
    }
    const std::vector<std::string_view> lines = Lines(table);
    const std::optional<std::uint32_t> translation = FirstTranslation(lines);
    if (!translation) {
        return false;
    }
    const std::optional<std::string_view> entry = FindEntry(lines, *translation, WideToUtf8(name));
    if (!entry) {
        return false;
    }
    text = Utf8ToWide(*entry);
    return true;
}

bool GetFileVersion(const std::filesystem::path& file, std::wstring& version) {
    version.clear();
    std::wstring text;
    if (!QueryVersionString(L"FileVersion", file, text)) {
        return false;
    }
    version = NormalizeVersion(text);
    return true;
}

std::wstring NormalizeVersion(const std::wstring& text) {
    std::wstring normalized;
    normalized.reserve(text.size());
    for (const wchar_t c : text) {
        if (c != L' ') {
            normalized += c == L',' ? L'.' : c;
        }
    }
    return normalized;
}

}  // namespace qj
