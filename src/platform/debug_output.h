#pragma once
// Diagnostic lines for a developer, the stand-in for the debugger output.

#include <string_view>

namespace qj {

// Writes `label` immediately followed by the decimal `code` as one line on stderr.
void DebugOutput(std::string_view label, long code);

}  // namespace qj
