/*
 * Path texts go through NormalizePath (trim, then '\\' to '/') before any splitting, so the folder
 * and name helpers and DirectoryExists read Windows-style paths the same way. Only
 * EndsWithSeparator and StripExtension look at the text exactly as given.
 */
#include "util/path_utils.h"

#include <sys/stat.h>

#include "util/text_encoding.h"
#include "util/wide_text.h"

namespace qj {
namespace {

constexpr wchar_t kSeparator = L'/';

}  // namespace

std::wstring NormalizePath(std::wstring_view path) {
    return ReplaceChar(TrimWide(path), L'\\', kSeparator);
}

std::wstring WithTrailingSeparator(std::wstring_view path) {
    std::wstring result = NormalizePath(path);
    if (!result.empty() && result.back() != kSeparator) {
        result.push_back(kSeparator);
    }
    return result;
}

bool EndsWithSeparator(std::wstring_view path) {
    return !path.empty() && path.back() == kSeparator;
}

std::wstring GetDirectoryPart(std::wstring_view path) {
    const std::wstring normalized = NormalizePath(path);
    const std::size_t last = normalized.rfind(kSeparator);
    if (last == std::wstring::npos) {
        return {};
    }
    // The cut keeps the last '/', so "  a\b\c.txt " becomes "a/b/". WithTrailingSeparator
    // normalizes once more, which leaves this already-normalized prefix unchanged.
    return WithTrailingSeparator(std::wstring_view(normalized).substr(0, last + 1));
}

std::wstring GetFileNamePart(std::wstring_view path) {
    const std::wstring normalized = NormalizePath(path);
    const std::size_t last = normalized.rfind(kSeparator);
    if (last == std::wstring::npos) {
        return {};
    }
    return normalized.substr(last + 1);
}

std::wstring StripExtension(std::wstring_view name) {
    const std::size_t dot = name.rfind(L'.');
    return std::wstring(dot == std::wstring_view::npos ? name : name.substr(0, dot));
}

bool DirectoryExists(std::wstring_view path) {
    // The appended '/' makes stat succeed only when the name resolves to a folder, links followed.
    const std::wstring folder = WithTrailingSeparator(path);
    if (folder.empty()) {
        return false;
    }
    struct stat info {};
    return ::stat(WideToUtf8(folder).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace qj
