/*
 * Tests QueryBarInfo against a local HTTPS test server whose POST reply on BAR_INFO_PATH each test
 * scripts. SetUp points the install settings at a JSON file naming that server, then seeds
 * RuntimeState with a record so failure cases can prove it survives. A good reply fills name,
 * count and channel. A reply without data succeeds with an empty record. Every failure shows
 * exactly one message box and leaves the record alone. Install settings and RuntimeState are
 * process-wide, so TearDown clears both before the next test.
 */
#include "cloud/bar_info.h"

#include <clocale>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/state/runtime_state.h"
#include "cloud/management_api.h"
#include "platform/process_locale.h"
#include "settings/install_settings.h"
#include "support/guest_peer.h"
#include "support/message_box_recorder.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

namespace qj {
namespace {

// The shown message is this text followed by the HTTP status, e.g. kRequestFailed + "502", and "0"
// when no connection was made.
const std::string kRequestFailed = "请求特权信息失败，请检查网络连接 ";
const std::string kUnparsable = "参数解析失败";

class BarInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitProcessLocale();  // UTF-8 here, so narrow texts read as written
        SetInstallSettingsFile(test::WriteInstallJson(dir_.path(), server_));
        RuntimeState::Instance().ResetForTesting();
        // A record from an earlier successful start, which a failed query must keep.
        RuntimeState::Instance().Update([](RuntimeStateData& data) {
            data.barName = "earlier";
            data.barCount = 12;
            data.channelNumber = "77";
        });
    }
    void TearDown() override {
        SetInstallSettingsFile({});
        RuntimeState::Instance().ResetForTesting();
    }

    // Routing the same method and path again replaces the reply, which lets the failure loop below
    // reuse one route for every case.
    void Answer(int status, const std::string& body) { server_.Route("POST", BAR_INFO_PATH).Reply(status, body); }

    void ExpectEarlierRecordKept() {
        const RuntimeStateData data = RuntimeState::Instance().Snapshot();
        EXPECT_EQ(data.barName, "earlier");
        EXPECT_EQ(data.barCount, 12);
        EXPECT_EQ(data.channelNumber, "77");
    }

    test::TempDir dir_;
    test::StandInServer server_;
};

TEST_F(BarInfoTest, SendsTheKeyAsStyledJsonAndStoresTheRecord) {
    Answer(200, R"({"code":200,"msg":"ok","data":{"result":)"
                R"({"bar_name":"星光网吧","bar_count":35.9,"channel_number":1024}}})");
    test::MessageBoxRecorder boxes;

    // The key holds a double quote and a non-ASCII character to check how the request body escapes
    // them; the record lands in the shared RuntimeState.
    EXPECT_TRUE(QueryBarInfo("ab\"c中", RuntimeState::Instance()));

    EXPECT_TRUE(boxes.boxes().empty());
    const RuntimeStateData data = RuntimeState::Instance().Snapshot();
    EXPECT_EQ(data.barName, "星光网吧");
    // A fractional count is truncated toward zero: 35.9 is stored as 35.
    EXPECT_EQ(data.barCount, 35);
    // A numeric channel_number is stored as its text, 1024 becoming "1024".
    EXPECT_EQ(data.channelNumber, "1024");
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/v1/new_mgr/get_bar_info");
    EXPECT_TRUE(requests[0].tls);
    // Styled JSON: three-space indent, " : " between key and value, a trailing newline, the quote
    // escaped and the Chinese character sent as raw UTF-8.
    EXPECT_EQ(requests[0].body, "{\n   \"net_bar_id\" : \"ab\\\"c中\"\n}\n");
}

TEST_F(BarInfoTest, NoDataSucceedsWithAnEmptyRecord) {
    Answer(200, R"({"code":200})");
    test::MessageBoxRecorder boxes;
    // Starting from non-empty values shows that a reply without data clears every field instead of
    // keeping the old ones.
    BarInfo info{"old", 5, "9"};
    EXPECT_TRUE(QueryBarInfo("key", info));
    EXPECT_EQ(info.barName, "");
    EXPECT_EQ(info.barCount, 0);
    EXPECT_EQ(info.channelNumber, "");
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(BarInfoTest, EveryFailureShowsItsMessageAndKeepsTheEarlierRecord) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // A non-200 status or an empty body gives the request-failure text even when the body is valid
    // JSON. A body that is not an object, or a member of the wrong kind, gives kUnparsable; that
    // covers a string "200" code and a count past the int range. A code other than 200 shows the
    // server's msg, or an empty text without one. "null" reads as an empty object, so code is 0
    // and the text is empty.
    const Case cases[] = {
        {502, "bad gateway", kRequestFailed + "502"},
        {404, R"({"code":200})", kRequestFailed + "404"},
        {200, "", kRequestFailed + "200"},
        {200, "<html><body>maintenance</body></html>", kUnparsable},
        {200, R"({"code":"200","data":{"result":{}}})", kUnparsable},
        {200, R"([{"code":200}])", kUnparsable},
        {200, R"("text")", kUnparsable},
        {200, R"({"code":401,"msg":"网吧密钥无效"})", "网吧密钥无效"},
        {200, R"({"code":500})", ""},
        {200, "null", ""},
        {200, R"({"code":401,"msg":{"text":"x"}})", kUnparsable},
        {200, R"({"code":200,"data":{"result":{"bar_count":"35"}}})", kUnparsable},
        {200, R"({"code":200,"data":{"result":{"bar_count":4294967296}}})", kUnparsable},
        {200, R"({"code":200,"data":{"result":{"bar_name":["a"]}}})", kUnparsable},
        {200, R"({"code":200,"data":{"result":[]}})", kUnparsable},
        {200, R"({"code":200,"data":7})", kUnparsable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        Answer(c.status, c.body);
        test::MessageBoxRecorder boxes;
        EXPECT_FALSE(QueryBarInfo("key", RuntimeState::Instance()));
        const auto shown = boxes.boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.message);
        EXPECT_EQ(shown[0].caption, "错误");
        // A null owner means the box is not tied to any window.
        EXPECT_EQ(shown[0].owner, nullptr);
        ExpectEarlierRecordKept();
    }
}

TEST_F(BarInfoTest, UnreachableServerShowsStatusZero) {
    const test::RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    // Rewriting install.json in place is enough: the path set in SetUp is unchanged and the new
    // main_server takes effect for this query.
    test::WriteFile(dir_ / "install.json",
                    "{\"main_server\": \"https://127.0.0.1:" + std::to_string(refusing.port()) + "\"}\n");

    test::MessageBoxRecorder boxes;
    EXPECT_FALSE(QueryBarInfo("key", RuntimeState::Instance()));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kRequestFailed + "0"});
    ExpectEarlierRecordKept();
}

TEST_F(BarInfoTest, MissingServerSettingNamesTheFileAndKey) {
    // The file has an update_server but no main_server, so the query fails before sending
    // anything.
    test::WriteFile(dir_ / "install.json", "{\"update_server\": \"https://127.0.0.1:1\"}\n");
    test::MessageBoxRecorder boxes;
    EXPECT_FALSE(QueryBarInfo("key", RuntimeState::Instance()));
    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "错误");
    EXPECT_NE(shown[0].text.find("main_server"), std::string::npos);
    EXPECT_NE(shown[0].text.find((dir_ / "install.json").string()), std::string::npos);
    EXPECT_TRUE(server_.Requests().empty());
    ExpectEarlierRecordKept();
}

TEST_F(BarInfoTest, NameIsConvertedToTheNarrowEncodingAndChannelIsNot) {
    Answer(200, R"({"code":200,"data":{"result":{"bar_name":"网吧A","bar_count":3,"channel_number":"频道7"}}})");
    // An ASCII process encoding shows the conversion: the name loses its Chinese characters,
    // the channel number keeps its UTF-8 bytes.
    std::setlocale(LC_ALL, "C");
    test::MessageBoxRecorder boxes;
    BarInfo info;
    const bool ok = QueryBarInfo("key", info);
    InitProcessLocale();
    EXPECT_TRUE(ok);
    // Each of the two Chinese characters becomes one "?" in the narrow name.
    EXPECT_EQ(info.barName, "??A");
    EXPECT_EQ(info.channelNumber, "频道7");
    EXPECT_EQ(info.barCount, 3);
}

}  // namespace
}  // namespace qj
