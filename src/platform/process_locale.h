#pragma once
// The process's narrow ("ANSI") encoding.

#include <string>

namespace qj {

// Takes the locale from the environment; when that leaves the plain C locale, switches the
// character type to C.UTF-8 so that non-ASCII file names (7z entries among them) convert.
void InitProcessLocale();

// The codeset of the current LC_CTYPE, as iconv names it (for example "UTF-8" or "GBK").
std::string ProcessCodePage();

}  // namespace qj
