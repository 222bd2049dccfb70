#pragma once
// Conversions between the process's narrow ("ANSI") encoding, UTF-8 and wide text.
//
// Every function: an empty input gives an empty output, an embedded zero ends the input,
// invalid input bytes become U+FFFD, a character the target code page lacks becomes "?",
// and no error is ever reported. `codePage` is an iconv name ("GBK", "UTF-8"); empty means
// the process's code page.

#include <string>
#include <string_view>

namespace qj {

// Narrow text in `codePage` to wide text.
std::wstring AnsiToWide(std::string_view ansi, const std::string& codePage = {});

// Narrow text in `codePage` to UTF-8.
std::string AnsiToUtf8(std::string_view ansi, const std::string& codePage = {});

// UTF-8 to narrow text in `codePage`.
std::string Utf8ToAnsi(std::string_view utf8, const std::string& codePage = {});

// Wide text to UTF-8.
std::string WideToUtf8(std::wstring_view wide);

// UTF-8 to wide text.
std::wstring Utf8ToWide(std::string_view utf8);

// Wide text to narrow text in `codePage`.
std::string WideToAnsi(std::wstring_view wide, const std::string& codePage = {});

}  // namespace qj
