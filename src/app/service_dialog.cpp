/*
 * Parses a dialog field's decimal text into an int and checks the range while it accumulates
 * digits, so any bad input gives 0.
 */
#include "app/service_dialog.h"

#include <cctype>
#include <climits>

namespace qj {

int ReadSignedInt(std::string_view text) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    bool negative = false;
    if (begin < end && text[begin] == '-') {
        negative = true;
        ++begin;
    }
    // The texts "", "   " and a lone "-" all reach this point and read 0.
    if (begin == end) {
        return 0;
    }
    long long value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isdigit(c)) {
            return 0;
        }
        value = value * 10 + (c - '0');
        // The bound INT_MAX + 1 lets "-2147483648" reach INT_MIN. For "2147483648" without a sign,
        // the value passes here but fails the check below.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            return 0;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX || value < INT_MIN) {
        return 0;
    }
    return static_cast<int>(value);
}

}  // namespace qj
