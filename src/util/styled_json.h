#pragma once
// The one JSON writer of the program: the styled layout, byte-exact.

#include <string>
#include <string_view>

#include <json/value.h>

namespace qj {

// Renders `value` in the styled layout: object members in byte order of their names, three
// spaces of indentation per level, `"name" : value`, a nested container's opening bracket on
// its member's line, "\n" line ends and one final "\n". Bytes 0x80-0xFF are copied unchanged.
std::string WriteStyledJson(const Json::Value& value);

// `text` as a JSON string literal: quote, backslash, \b \f \n \r \t and the other bytes
// 0x01-0x1F (as \u00XX, upper-case hex) escaped, every other byte copied unchanged.
std::string QuoteJsonString(std::string_view text);

}  // namespace qj
