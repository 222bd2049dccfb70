/*
 * Tests two helpers for the management servers. ManagementUrl joins the configured origin of the
 * Main or Update server with an API path and returns an InstallSetting carrying a value or an
 * error. ReplyReader parses a reply body and reads members with fixed conversions. Any read of a
 * member of the wrong kind marks the whole reply unparsable; later reads then give empty values.
 */
#include "cloud/management_api.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qj {
namespace {

TEST(ManagementUrlTest, JoinsTheConfiguredOriginAndThePath) {
    test::TempDir dir;
    // The trailing slash on main_server does not double up when the path is joined.
    test::WriteFile(dir / "install.json",
                    R"({"main_server": "https://main.test:8443/", "update_server": "https://update.test"})");
    SetInstallSettingsFile(dir / "install.json");
    EXPECT_EQ(ManagementUrl(ManagementServer::Main, BAR_INFO_PATH).value,
              "https://main.test:8443/api/v1/new_mgr/get_bar_info");
    EXPECT_EQ(ManagementUrl(ManagementServer::Main, VERSION_PATH).value, "https://main.test:8443/api/v1/new_mgr/version");
    EXPECT_EQ(ManagementUrl(ManagementServer::Update, UPDATE_CHECK_PATH).value,
              "https://update.test/api/v1/client/update_check");

    // The file is rewritten under the same name, and the next calls see the new contents.
    test::WriteFile(dir / "install.json", R"({"main_server": "http://plain.test"})");
    const InstallSetting missing = ManagementUrl(ManagementServer::Update, UPDATE_CHECK_PATH);
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error.find("update_server"), std::string::npos);
    // An http origin is refused even for a server that is configured.
    EXPECT_FALSE(ManagementUrl(ManagementServer::Main, BAR_INFO_PATH).ok()) << "only https origins";
    SetInstallSettingsFile({});
}

TEST(ReplyReaderTest, ReadsMembersWithTheSharedConversions) {
    // A leading // comment is accepted by the parser.
    const ReplyReader reader = ReplyReader::Parse(R"(// a comment is allowed
        {"int": 7, "real": 35.9, "negative": -2.7, "yes": true, "no": false, "text": "网吧",
         "big": 2147483647, "number_text": 1024, "bool_text": true, "null": null,
         "nested": {"inner": {"value": 5}}})");
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(reader.Int("int"), 7);
    // Reals are truncated toward zero, 35.9 giving 35 and -2.7 giving -2; true and false read as 1
    // and 0; a missing or null member reads as 0.
    EXPECT_EQ(reader.Int("real"), 35);
    EXPECT_EQ(reader.Int("negative"), -2);
    EXPECT_EQ(reader.Int("yes"), 1);
    EXPECT_EQ(reader.Int("no"), 0);
    EXPECT_EQ(reader.Int("big"), 2147483647);
    EXPECT_EQ(reader.Int("missing"), 0);
    EXPECT_EQ(reader.Int("null"), 0);
    EXPECT_EQ(reader.Text("text"), "网吧");
    // Text turns numbers and booleans into their text; a missing member gives "".
    EXPECT_EQ(reader.Text("number_text"), "1024");
    EXPECT_EQ(reader.Text("bool_text"), "true");
    EXPECT_EQ(reader.Text("missing"), "");
    EXPECT_EQ(reader.Object("nested").Object("inner").Int("value"), 5);
    // Object on a missing member gives an empty reader that can be chained; its reads return empty
    // values without making the reply unparsable.
    EXPECT_EQ(reader.Object("missing").Object("deeper").Text("x"), "");
    EXPECT_TRUE(reader.ok());
}

TEST(ReplyReaderTest, AMemberOfTheWrongKindMakesTheWholeReplyUnparsable) {
    struct Case {
        const char* body;
        std::function<void(const ReplyReader&)> read;
    };
    // Int refuses a numeric string and any number outside int: 2147483648 is one past the maximum
    // and -2147483649 one below the minimum. Text refuses objects and arrays, and Object refuses
    // numbers and arrays. A top level that is not an object, truncated JSON and an empty body all
    // fail on the first read.
    const Case cases[] = {
        {R"({"v": "12"})", [](const ReplyReader& r) { r.Int("v"); }},
        {R"({"v": 2147483648})", [](const ReplyReader& r) { r.Int("v"); }},
        {R"({"v": -2147483649})", [](const ReplyReader& r) { r.Int("v"); }},
        {R"({"v": 1e20})", [](const ReplyReader& r) { r.Int("v"); }},
        {R"({"v": {}})", [](const ReplyReader& r) { r.Text("v"); }},
        {R"({"v": [1]})", [](const ReplyReader& r) { r.Text("v"); }},
        {R"({"v": 3})", [](const ReplyReader& r) { r.Object("v").Text("x"); }},
        {R"({"v": [3]})", [](const ReplyReader& r) { r.Object("v"); }},
        {R"({"v": {"w": "s"}})", [](const ReplyReader& r) { r.Object("v").Int("w"); }},
        {R"([1, 2])", [](const ReplyReader& r) { r.Int("code"); }},
        {R"(200)", [](const ReplyReader& r) { r.Int("code"); }},
        {R"("text")", [](const ReplyReader& r) { r.Int("code"); }},
        {R"(true)", [](const ReplyReader& r) { r.Int("code"); }},
        {R"(<html></html>)", [](const ReplyReader& r) { r.Int("code"); }},
        {R"({"code": )", [](const ReplyReader& r) { r.Int("code"); }},
        {"", [](const ReplyReader& r) { r.Int("code"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const ReplyReader reader = ReplyReader::Parse(c.body);
        // The failure is recorded through a const reader, so the unparsable mark lives in state
        // that reads may change.
        c.read(reader);
        EXPECT_FALSE(reader.ok());
        // Once unparsable, later reads give the empty values.
        EXPECT_EQ(reader.Int("v"), 0);
        EXPECT_EQ(reader.Text("v"), "");
    }
}

TEST(ReplyReaderTest, ATopLevelNullReadsAsAnEmptyObject) {
    // A top-level null counts as an empty object: reads give empty values and ok stays true.
    const ReplyReader reader = ReplyReader::Parse("null");
    EXPECT_EQ(reader.Int("code"), 0);
    EXPECT_EQ(reader.Text("msg"), "");
    EXPECT_EQ(reader.Object("data").Text("url"), "");
    EXPECT_TRUE(reader.ok());
}

}  // namespace
}  // namespace qj
