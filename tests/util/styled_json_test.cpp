/*
 * Checks the exact text of WriteStyledJson and QuoteJsonString byte for byte. Object members are
 * sorted by the bytes of their names and indented three spaces per level, and every document ends
 * with a newline.
 */
#include <gtest/gtest.h>

#include <json/value.h>

#include "util/styled_json.h"

namespace qj {
namespace {

// Byte order puts "dir" before "ip", "key" and "port", whatever order the members were set in.
TEST(StyledJson, FlatObjectInByteOrderOfNames) {
    Json::Value root(Json::objectValue);
    root["port"] = 8000;
    root["ip"] = "192.168.0.5";
    root["key"] = "abc";
    // Bytes of 0x80 and above are copied as they are; only the backslash is doubled.
    root["dir"] = "D:\\\xbf\xcd\xbb\xa7\xb6\xcb";  // GBK bytes stay as they are
    EXPECT_EQ(WriteStyledJson(root),
              "{\n"
              "   \"dir\" : \"D:\\\\\xbf\xcd\xbb\xa7\xb6\xcb\",\n"
              "   \"ip\" : \"192.168.0.5\",\n"
              "   \"key\" : \"abc\",\n"
              "   \"port\" : 8000\n"
              "}\n");
}

// Upper-case letters sort before lower-case ones, so "AdditionField" and "Type" come before
// "bar_server_ip". A nested object opens after " : ", and its members are indented three more
// spaces.
TEST(StyledJson, NestedObjectsOpenOnTheMemberLine) {
    Json::Value root(Json::objectValue);
    root["Netbar"]["Name"] = "x";
    root["Netbar"]["Count"] = 3;
    root["Install"]["Type"] = 2;
    root["Install"]["bar_server_ip"] = "1.2.3.4";
    root["Install"]["AdditionField"] = 1;
    EXPECT_EQ(WriteStyledJson(root),
              "{\n"
              "   \"Install\" : {\n"
              "      \"AdditionField\" : 1,\n"
              "      \"Type\" : 2,\n"
              "      \"bar_server_ip\" : \"1.2.3.4\"\n"
              "   },\n"
              "   \"Netbar\" : {\n"
              "      \"Count\" : 3,\n"
              "      \"Name\" : \"x\"\n"
              "   }\n"
              "}\n");
}

// A double keeps its decimal point (2.0, not 2), and empty containers print as "{}" and "[]".
TEST(StyledJson, ScalarsAndEmptyContainers) {
    struct Case {
        Json::Value value;
        const char* text;
    };
    const Case cases[] = {
        {Json::Value(-42), "-42\n"},
        {Json::Value(true), "true\n"},
        {Json::Value(), "null\n"},
        {Json::Value(1.5), "1.5\n"},
        {Json::Value(2.0), "2.0\n"},
        {Json::Value(Json::objectValue), "{}\n"},
        {Json::Value(Json::arrayValue), "[]\n"},
        {Json::Value(""), "\"\"\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteStyledJson(c.value), c.text);
    }
}

// Two short items stay on one line inside "[ ", " ]". Three 30-character strings put each item on
// its own line, indented one level deeper than "list".
TEST(StyledJson, ShortArrayOnOneLineLongArrayOnMany) {
    Json::Value shortArray(Json::arrayValue);
    shortArray.append(1);
    shortArray.append("a");
    EXPECT_EQ(WriteStyledJson(shortArray), "[ 1, \"a\" ]\n");

    Json::Value root(Json::objectValue);
    Json::Value& list = root["list"];
    for (int i = 0; i < 3; ++i) {
        list.append(std::string(30, static_cast<char>('a' + i)));
    }
    EXPECT_EQ(WriteStyledJson(root), "{\n   \"list\" : [\n      \"" + std::string(30, 'a') + "\",\n      \"" +
                                         std::string(30, 'b') + "\",\n      \"" + std::string(30, 'c') +
                                         "\"\n   ]\n}\n");
}

TEST(QuoteJsonString, EscapesOnlyQuoteBackslashAndControlBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\x7f\""},
        {"/", "\"/\""},
        {"\x80\xff\xe4\xb8\xad", "\"\x80\xff\xe4\xb8\xad\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuoteJsonString(c.in), c.out);
    }
}

}  // namespace
}  // namespace qj
