/*
 * Pins ReadSignedInt, the reading that ServiceDialogRecorder::PortValue uses for the port field.
 * Surrounding spaces and a leading minus are accepted, and leading zeros are read as a number. A
 * plus sign, an inner space, any other character, or a value outside int gives 0 rather than a
 * clamped number.
 */
#include "app/service_dialog.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace qj {
namespace {

TEST(ReadSignedInt, ReadsNumberFieldsAsTheDialogDoes) {
    const struct {
        std::string text;
        int value;
    } cases[] = {
        {"8000", 8000},     {"0", 0},           {"", 0},
        {"   ", 0},         {" 65535 ", 65535}, {"70000", 70000},
        {"-5", -5},         {"-", 0},           {"12a", 0},
        {"a12", 0},         {"1 2", 0},         {"+7", 0},
        {"2147483647", INT_MAX},                {"2147483648", 0},
        {"-2147483648", INT_MIN},               {"-2147483649", 0},
        {"99999999999999999999", 0},            {"007", 7},
    };
    for (const auto& c : cases) {
        // The quoted text is printed with a failure, so trailing spaces are visible.
        EXPECT_EQ(ReadSignedInt(c.text), c.value) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace qj
