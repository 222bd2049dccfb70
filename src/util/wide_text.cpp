/*
 * Plain loops over wide text with no locale involved. Trimming tests only the code range 1 to 32,
 * so a zero character is kept.
 */
#include "util/wide_text.h"

namespace qj {
namespace {

bool IsTrimmed(wchar_t c) {
    return c >= 1 && c <= 32;
}

}  // namespace

std::wstring TrimWide(std::wstring_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsTrimmed(text[begin])) {
        ++begin;
    }
    while (end > begin && IsTrimmed(text[end - 1])) {
        --end;
    }
    return std::wstring(text.substr(begin, end - begin));
}

std::wstring ReplaceChar(std::wstring_view text, wchar_t from, wchar_t to) {
    std::wstring result(text);
    for (wchar_t& c : result) {
        if (c == from) {
            c = to;
        }
    }
    return result;
}

std::vector<std::wstring> SplitWide(std::wstring_view text, wchar_t separator) {
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    // The loop runs one step past the end so that the final piece is taken. Empty pieces are
    // dropped, so "/a//b/" gives {"a", "b"} and empty text gives no pieces.
    while (start <= text.size()) {
        std::size_t next = text.find(separator, start);
        if (next == std::wstring_view::npos) {
            next = text.size();
        }
        if (next > start) {
            pieces.emplace_back(text.substr(start, next - start));
        }
        start = next + 1;
    }
    return pieces;
}

}  // namespace qj
