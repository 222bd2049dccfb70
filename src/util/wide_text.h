#pragma once
// Small operations on wide text that the path helpers build on.

#include <string>
#include <string_view>
#include <vector>

namespace qj {

// A copy of `text` without leading and trailing characters whose code is 1 to 32 (blanks and
// control characters).
std::wstring TrimWide(std::wstring_view text);

// A copy of `text` in which every `from` is replaced by `to`.
std::wstring ReplaceChar(std::wstring_view text, wchar_t from, wchar_t to);

// The non-empty pieces of `text` between occurrences of `separator`, in order.
std::vector<std::wstring> SplitWide(std::wstring_view text, wchar_t separator);

}  // namespace qj
