/*
 * Tests conversions between UTF-8, wide text, and narrow text in a code page given by name (GBK,
 * UTF-8, ASCII) or taken from the process locale. The tables fix how unmappable characters,
 * invalid bytes and embedded zeros are handled.
 */
#include "util/text_encoding.h"

#include <clocale>

#include <gtest/gtest.h>

#include "platform/process_locale.h"

namespace qj {
namespace {

using namespace std::string_literals;

// "中文" in GBK.
const std::string kGbkChinese = "\xD6\xD0\xCE\xC4";

// A character missing from the target, or an invalid UTF-8 byte, becomes one '?'. An embedded zero
// ends the input. When the target is UTF-8, an invalid byte becomes the replacement character's
// bytes EF BF BD instead.
TEST(TextEncodingTest, NarrowAndUtf8ConversionsWithAnExplicitCodePage) {
    struct Case {
        const char* name;
        std::string input;
        std::string codePage;
        std::string utf8ToAnsi;  // Utf8ToAnsi(input, codePage)
    };
    const Case cases[] = {
        {"empty", "", "GBK", ""},
        {"ascii", "bar 01", "GBK", "bar 01"},
        {"chinese", "中文", "GBK", kGbkChinese},
        {"mixed", "网吧A1", "GBK", "\xCD\xF8\xB0\xC9" "A1"},
        {"missing from GBK", "a😀b", "GBK", "a?b"},
        {"invalid UTF-8", "a\xFF" "b", "GBK", "a?b"},
        {"embedded zero", "中\0文"s, "GBK", "\xD6\xD0"},
        {"to UTF-8 unchanged", "中文😀", "UTF-8", "中文😀"},
        {"invalid UTF-8 to UTF-8", "a\xC3", "UTF-8", "a\xEF\xBF\xBD"},
        {"to ASCII", "网吧A", "ASCII", "??A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToAnsi(c.input, c.codePage), c.utf8ToAnsi);
    }
}

// A GBK lead byte with no trail byte becomes U+FFFD, and conversion stops at an embedded zero.
TEST(TextEncodingTest, NarrowToWideAndUtf8) {
    struct Case {
        const char* name;
        std::string ansi;
        std::string codePage;
        std::wstring wide;
        std::string utf8;
    };
    const Case cases[] = {
        {"empty", "", "GBK", L"", ""},
        {"ascii", "C:/client", "GBK", L"C:/client", "C:/client"},
        {"GBK chinese", kGbkChinese, "GBK", L"中文", "中文"},
        {"GBK path", "D:\\\xCD\xF8\xB0\xC9\\", "GBK", L"D:\\网吧\\", "D:\\网吧\\"},
        {"GBK lead byte without trail", "a\x81", "GBK", L"a\xFFFD", "a\xEF\xBF\xBD"},
        {"embedded zero", "ab\0cd"s, "GBK", L"ab", "ab"},
        {"UTF-8 code page", "网吧", "UTF-8", L"网吧", "网吧"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnsiToWide(c.ansi, c.codePage), c.wide);
        EXPECT_EQ(AnsiToUtf8(c.ansi, c.codePage), c.utf8);
    }
}

TEST(TextEncodingTest, WideAndUtf8) {
    struct Case {
        const char* name;
        std::wstring wide;
        std::string utf8;
    };
    const Case cases[] = {
        {"empty", L"", ""},
        {"version", L"1.0.0.8", "1.0.0.8"},
        {"chinese", L"网吧", "网吧"},
        {"outside the BMP", L"\U0001F600", "\xF0\x9F\x98\x80"},
        {"embedded zero", L"a\0b"s, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
        // Utf8ToWide stops at the first zero too, so it is compared with the wide text up to that
        // zero.
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide.substr(0, c.wide.find(L'\0')));
    }
    // Each invalid byte gives its own U+FFFD.
    EXPECT_EQ(Utf8ToWide("a\xFF\xFE" "b"), L"a\xFFFD\xFFFD" L"b");
    EXPECT_EQ(WideToAnsi(L"中文😀", "GBK"), kGbkChinese + "?");
}

// The later locale calls are order-dependent: InitProcessLocale must run first so the default code
// page matches ProcessCodePage. Under the "C" locale non-ASCII text turns into '?'. The final
// InitProcessLocale restores the locale for tests that run later.
TEST(TextEncodingTest, TheDefaultCodePageIsTheProcesses) {
    InitProcessLocale();
    const std::string codePage = ProcessCodePage();
    EXPECT_EQ(Utf8ToAnsi("网吧"), Utf8ToAnsi("网吧", codePage));
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(Utf8ToAnsi("网吧A"), "??A");
    EXPECT_EQ(AnsiToUtf8("abc"), "abc");
    InitProcessLocale();
}

}  // namespace
}  // namespace qj
