/*
 * Tests the wide-string helpers TrimWide, ReplaceChar and SplitWide on ASCII, Chinese and edge
 * inputs.
 */
#include "util/wide_text.h"

#include <gtest/gtest.h>

namespace qj {
namespace {

// Trimming removes codes 1 to 32 at both ends only; spaces inside the text stay.
TEST(WideTextTest, TrimWideRemovesBlanksAndControlCharactersAtBothEnds) {
    EXPECT_EQ(TrimWide(L""), L"");
    EXPECT_EQ(TrimWide(L" \t \t"), L"");
    EXPECT_EQ(TrimWide(L"\r\n  D:/网吧 客户端 \x01\x1F"), L"D:/网吧 客户端");
    EXPECT_EQ(TrimWide(L"x"), L"x");
    // Only codes 1 to 32 count: a full-width space and DEL stay.
    EXPECT_EQ(TrimWide(L"\x3000" L"a\x7F"), L"\x3000" L"a\x7F");
}

// A doubled backslash becomes a doubled slash: every character is replaced, and runs are not
// merged.
TEST(WideTextTest, ReplaceCharReplacesEveryOccurrence) {
    EXPECT_EQ(ReplaceChar(L"C:\\a\\\\b\\", L'\\', L'/'), L"C:/a//b/");
    EXPECT_EQ(ReplaceChar(L"", L'\\', L'/'), L"");
    EXPECT_EQ(ReplaceChar(L"网吧", L'网', L'酒'), L"酒吧");
    EXPECT_EQ(ReplaceChar(L"abc", L'x', L'y'), L"abc");
}

// Leading, trailing and repeated separators give no empty pieces.
TEST(WideTextTest, SplitWideKeepsOnlyNonEmptyPieces) {
    using Pieces = std::vector<std::wstring>;
    EXPECT_EQ(SplitWide(L"/a//b c/网吧/", L'/'), (Pieces{L"a", L"b c", L"网吧"}));
    EXPECT_EQ(SplitWide(L"", L'/'), Pieces{});
    EXPECT_EQ(SplitWide(L"///", L'/'), Pieces{});
    EXPECT_EQ(SplitWide(L"abc", L'/'), Pieces{L"abc"});
    EXPECT_EQ(SplitWide(L"1.0.0.8", L'.'), (Pieces{L"1", L"0", L"0", L"8"}));
}

}  // namespace
}  // namespace qj
