#include "platform/debug_output.h"

#include <cstdio>
#include <string>

namespace qj {

void DebugOutput(std::string_view label, long code) {
    // One fputs of the whole line keeps lines of different threads apart.
    std::string line(label);
    line += std::to_string(code);
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

}  // namespace qj
