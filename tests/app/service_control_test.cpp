/*
 * Drives CServiceControl's start and stop handlers against a recording dialog, a private home
 * folder, a local HTTP server that answers the café query, and real sockets on a free loopback
 * port. Each test presses start or stop through control_ and then checks several things together:
 * the message boxes recorded, the status texts and enable calls the dialog received, whether the
 * UDP and HTTP responders hold the port (probed by binding it with PortHolder), and what reached
 * the server, the runtime state and the settings file. SetUp saves different settings first, so
 * ExpectSettingsUnchanged can show that a failed start saved nothing. TearDown stops both
 * responder singletons, so a test that ends while serving does not block the next one.
 */
#include "app/service_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/control_ids.h"
#include "app/state/runtime_state.h"
#include "cloud/management_api.h"
#include "platform/process_locale.h"
#include "service/http_auth_server.h"
#include "service/udp_responder.h"
#include "settings/app_settings.h"
#include "settings/autorun.h"
#include "settings/install_settings.h"
#include "support/guest_peer.h"
#include "support/message_box_recorder.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"
#include "util/text_encoding.h"

#include "service_dialog_recorder.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using test::ServiceDialogRecorder;

// The installation's prefix and the answer to "abc" under "qjlanh000" + "cafe01", from the
// independently computed vectors of the cipher tests.
constexpr char kPrefix[] = "qjlanh000";
constexpr char kChallenge[] = "abc";
// ExpectServing expects this text followed by a NUL byte in UDP replies, but without the NUL in
// the HTTP body.
constexpr char kAnswer[] = "SZV0";

// A successful café record. FullStartThenStop expects its name, count and channel in the runtime
// state, with the name converted by Ansi.
constexpr char kGoodRecord[] =
    R"({"code":200,"msg":"ok","data":{"result":)"
    R"({"bar_name":"星光网吧","bar_count":35,"channel_number":"1024"}}})";

// The enable calls, in order, that a successful start makes. Start and the input fields are
// disabled, while stop and generate-client are enabled. Tests compare the whole vector, so order
// and count both matter.
const std::vector<std::pair<int, bool>> kToRunning = {
    {IDC_START_SERVICE, false}, {IDC_STOP_SERVICE, true}, {IDC_GENERATE_CLIENT, true},
    {IDC_LAN_ADDRESS, false},   {IDC_PORT, false},        {IDC_BAR_KEY, false},
    {IDC_CLIENT_DIR, false},    {IDC_BROWSE, false}};
// The exact mirror of kToRunning, which OnStopService is expected to produce.
const std::vector<std::pair<int, bool>> kToStopped = {
    {IDC_START_SERVICE, true}, {IDC_STOP_SERVICE, false}, {IDC_GENERATE_CLIENT, false},
    {IDC_LAN_ADDRESS, true},   {IDC_PORT, true},          {IDC_BAR_KEY, true},
    {IDC_CLIENT_DIR, true},    {IDC_BROWSE, true}};

// Converts an expected UTF-8 text with the same Utf8ToAnsi conversion, so it compares with the
// texts recorded from the code under test.
std::string Ansi(const char* utf8) {
    return Utf8ToAnsi(utf8);
}

// A socket holding 127.0.0.1:`port` (listening, for TCP) while it lives.
class PortHolder {
public:
    // If any socket call fails, held_ stays false, and the caller then reads the port as taken.
    PortHolder(int type, std::uint16_t port) {
        socket_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (socket_ < 0) {
            return;
        }
        if (type == SOCK_STREAM) {
            // A connection of an earlier test left in TIME_WAIT must not count as "taken";
            // a listener still does.
            const int yes = 1;
            ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // held_ is true only when bind succeeds and, for TCP, listen succeeds as well.
        held_ = ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                (type != SOCK_STREAM || ::listen(socket_, 4) == 0);
    }
    // Closing the socket releases the port as soon as the holder goes out of scope.
    ~PortHolder() {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }
    // A copy would close the same descriptor twice, so copying is deleted.
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool held() const { return held_; }

private:
    int socket_ = -1;
    bool held_ = false;
};

// True when nothing listens on `port` over UDP or TCP on 127.0.0.1.
bool PortsFree(std::uint16_t port) {
    // Both holders are temporaries destroyed at the end of this expression, so the port is free
    // again when this returns. If the UDP probe fails, && skips the TCP probe.
    return PortHolder(SOCK_DGRAM, port).held() && PortHolder(SOCK_STREAM, port).held();
}

// Sets environment variables for one test and puts back what was there before.
class ScopedEnvironment {
public:
    // emplace leaves an existing entry untouched. So when the same name is Set twice, the
    // destructor still restores the value from before the first Set.
    void Set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    // A nullopt entry means the variable was absent before, so it is removed rather than set to an
    // empty value.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A home folder of its own (settings file and autostart entry land there), the stand-in
// management server answering the café query, a client folder, a free port and the operator's
// inputs "127.0.0.1", that port, "CaFe01" and the client folder.
class ServiceControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitProcessLocale();
        // HOME and the XDG folders point into the temporary home, so the settings file and the
        // autostart entry never reach the real user's folders.
        environment_.Set("HOME", home_.path().string());
        environment_.Set("XDG_CONFIG_HOME", (home_ / "config").string());
        environment_.Set("XDG_DOCUMENTS_DIR", (home_ / "Documents").string());
        test::InstallJsonOptions options;
        options.passPrefix = kPrefix;
        // The install file names server_ and carries kPrefix, the prefix under which kAnswer
        // holds.
        SetInstallSettingsFile(test::WriteInstallJson(home_.path(), server_, options));
        AnswerQuery(kGoodRecord);
        RuntimeState::Instance().ResetForTesting();

        clientDir_ = home_ / "clients";
        fs::create_directories(clientDir_);
        // Writes settings that differ in every field and keeps their bytes. Any save made by a
        // failed start would then change the file.
        SaveSettings("10.0.0.9", 7000, "earlier", "/srv/earlier");
        earlierSettings_ = test::ReadFile(SettingsFilePath());
        ASSERT_FALSE(earlierSettings_.empty());

        port_ = test::FreePort();
        // Port 0 would let the system pick any port, so the test stops here instead.
        ASSERT_NE(port_, 0);
        // The typed port, a mixed-case key that the tests expect stored as "cafe01", and the
        // existing client folder. The address stays at the recorder's default 127.0.0.1.
        dialog_.portText = std::to_string(port_);
        dialog_.barKey = "CaFe01";
        dialog_.clientDir = clientDir_.string();
    }

    // Both responders are process-wide singletons. Stopping them releases the port even when a
    // test ends while serving, and the resets keep this test's install file and runtime state away
    // from the next test.
    void TearDown() override {
        CUdpResponder::GetInstance().Stop();
        CAuthHttpServer::GetInstance().Stop();
        SetInstallSettingsFile({});
        RuntimeState::Instance().ResetForTesting();
    }

    // Replaces the reply of the café query route. A later call changes the answer for later
    // starts, which the failed-query test relies on.
    void AnswerQuery(const std::string& body) { server_.Route("POST", BAR_INFO_PATH).Reply(200, body); }

    // Both responders answer a guest's challenge with the transform under the lower-cased key.
    void ExpectServing(std::uint16_t port) {
        EXPECT_EQ(test::UdpExchange(port, kChallenge), std::string(kAnswer) + '\0');
        // The second challenge has a NUL after "abc" and still gets the same answer. So the UDP
        // responder is expected to read only up to the first NUL.
        EXPECT_EQ(test::UdpExchange(port, std::string("abc\0def", 7)), std::string(kAnswer) + '\0');
        test::HttpGuest guest(port);
        // An ASSERT here returns from this helper only, so the calling test's later checks still
        // run.
        ASSERT_TRUE(guest.connected());
        const std::optional<test::HttpReply> reply = guest.Post("/auth", kChallenge);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, kAnswer);
    }

    void ExpectSettingsUnchanged() { EXPECT_EQ(test::ReadFile(SettingsFilePath()), earlierSettings_); }

    ScopedEnvironment environment_;
    test::TempDir home_;
    test::StandInServer server_;
    test::MessageBoxRecorder boxes_;
    fs::path clientDir_;
    std::string earlierSettings_;
    std::uint16_t port_ = 0;
    ServiceDialogRecorder dialog_;
    // control_ is built from dialog_, which is declared just before it. dialog_ therefore exists
    // when control_ is constructed and is destroyed after it.
    CServiceControl control_{dialog_};
};

// In every case the inputs are rejected before anything binds or any request is sent.
TEST_F(ServiceControlTest, FailedChecksShowTheirBoxAndStartNothing) {
    test::WriteFile(home_ / "a-file", "not a folder");
    const struct {
        const char* name;
        std::string portText;
        std::string clientDir;
        const char* message;
    } cases[] = {
        {"port 0", "0", clientDir_.string(), "不合法的端口值"},
        {"port 70000", "70000", clientDir_.string(), "不合法的端口值"},
        {"port 65536", "65536", clientDir_.string(), "不合法的端口值"},
        {"blank port", "", clientDir_.string(), "不合法的端口值"},
        {"negative port", "-80", clientDir_.string(), "不合法的端口值"},
        {"port not a number", "80a", clientDir_.string(), "不合法的端口值"},
        {"port checked before folder", "0", "", "不合法的端口值"},
        {"empty folder", std::to_string(port_), "", "客户端目录为空"},
        {"missing folder", std::to_string(port_), (home_ / "missing").string(), "客户端目录不存在"},
        {"missing below a file", std::to_string(port_), (home_ / "a-file" / "x").string(),
         "客户端目录不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialog_.ClearRecord();
        dialog_.portText = c.portText;
        dialog_.clientDir = c.clientDir;
        // Both are reset for each case. The snapshot then shows only this case's inputs, and the
        // existence check proves that this press created the entry.
        RuntimeState::Instance().ResetForTesting();
        std::error_code ignored;
        fs::remove(AutostartEntryFile(), ignored);
        // A fresh recorder per case, so it collects only this case's box.
        test::MessageBoxRecorder boxes;

        control_.OnStartService();

        const std::vector<test::RecordedBox> shown = boxes.boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, Ansi(c.message));
        EXPECT_EQ(shown[0].caption, Ansi("错误"));
        EXPECT_EQ(shown[0].owner, dialog_.MessageBoxOwner());
        EXPECT_TRUE(dialog_.statusTexts.empty());
        EXPECT_TRUE(dialog_.enables.empty());

        // The rejected inputs stay in the runtime state, and autorun was registered anyway.
        const RuntimeStateData state = RuntimeState::Instance().Snapshot();
        EXPECT_EQ(state.lanIp, "127.0.0.1");
        // The stored port is whatever ReadSignedInt gives for the text. For example "80a" gives 0,
        // "-80" gives -80 and "70000" gives 70000, so out-of-range values are stored as typed.
        EXPECT_EQ(state.port, ReadSignedInt(c.portText));
        EXPECT_EQ(state.barKey, "cafe01");
        EXPECT_EQ(state.clientDir, c.clientDir);
        EXPECT_TRUE(fs::exists(AutostartEntryFile()));
        // The entry lands under XDG_CONFIG_HOME, which SetUp pointed at home_/config.
        EXPECT_EQ(AutostartEntryFile(), home_ / "config" / "autostart" / "QJLanHub.desktop");

        EXPECT_TRUE(PortsFree(port_));
        EXPECT_TRUE(server_.Requests().empty());
        ExpectSettingsUnchanged();
    }
}

// With the UDP port taken, the start stops at the UDP responder. The only effects are its status
// text, no enable calls, and a TCP port that is still free.
TEST_F(ServiceControlTest, UdpBindFailureStartsNothingElse) {
    PortHolder taken(SOCK_DGRAM, port_);
    ASSERT_TRUE(taken.held());

    control_.OnStartService();

    EXPECT_EQ(boxes_.boxes().size(), 1u);  // the responder's own box
    EXPECT_EQ(dialog_.statusTexts, std::vector<std::string>{Ansi("udp服务启动失败........")});
    EXPECT_TRUE(dialog_.enables.empty());
    EXPECT_TRUE(PortHolder(SOCK_STREAM, port_).held());  // the HTTP responder never started
    EXPECT_TRUE(server_.Requests().empty());
    ExpectSettingsUnchanged();
}

// UDP starts before HTTP. With the TCP port taken, the already running UDP responder must be
// stopped again.
TEST_F(ServiceControlTest, HttpBindFailureStopsTheUdpResponderAgain) {
    PortHolder taken(SOCK_STREAM, port_);
    ASSERT_TRUE(taken.held());

    control_.OnStartService();

    EXPECT_EQ(dialog_.statusTexts, std::vector<std::string>{Ansi("http服务启动失败........")});
    EXPECT_TRUE(dialog_.enables.empty());
    EXPECT_TRUE(PortHolder(SOCK_DGRAM, port_).held());  // the UDP responder let go of the port
    EXPECT_TRUE(server_.Requests().empty());
    ExpectSettingsUnchanged();
}

TEST_F(ServiceControlTest, FailedQueryStopsBothAndAStartAfterTheServerAnswersSucceeds) {
    // Code 500 fails only after both responders have started. The reply's msg text is expected as
    // the box text.
    AnswerQuery(R"({"code":500,"msg":"网吧不存在"})");

    control_.OnStartService();

    const std::vector<test::RecordedBox> shown = boxes_.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, Ansi("网吧不存在"));
    // Unlike the boxes from the input checks, this box has no owner window.
    EXPECT_EQ(shown[0].owner, nullptr);
    EXPECT_TRUE(dialog_.statusTexts.empty());  // the status line keeps its text
    EXPECT_TRUE(dialog_.enables.empty());
    EXPECT_TRUE(PortsFree(port_));
    // Exactly one query was sent, and the empty bar name shows that nothing from the failed reply
    // was stored.
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(RuntimeState::Instance().Snapshot().barName, "");
    ExpectSettingsUnchanged();

    // The server is back: pressing start again works without a restart.
    AnswerQuery(kGoodRecord);
    dialog_.ClearRecord();
    control_.OnStartService();

    // The one box is still the earlier failure's, because the fixture's recorder kept it. So the
    // second start showed no box.
    EXPECT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(dialog_.enables, kToRunning);
    EXPECT_EQ(dialog_.statusTexts, std::vector<std::string>{Ansi("服务运行中........")});
    ExpectServing(port_);
    // Only a successful start saves the settings.
    EXPECT_NE(test::ReadFile(SettingsFilePath()), earlierSettings_);
}

TEST_F(ServiceControlTest, FullStartThenStopThenStartOnAnotherPort) {
    // An existing ZORorada/config under the client folder makes the start rewrite that client's
    // two configuration files, as checked below.
    fs::create_directories(clientDir_ / "ZORorada" / "config");

    control_.OnStartService();

    EXPECT_TRUE(boxes_.boxes().empty());
    EXPECT_EQ(dialog_.enables, kToRunning);
    EXPECT_EQ(dialog_.statusTexts, std::vector<std::string>{Ansi("服务运行中........")});

    // The key went to the server, the runtime state and the settings in lower case.
    const std::vector<test::RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The body is the JSON writer's styled output, with the lower-cased key as net_bar_id.
    EXPECT_EQ(requests[0].body, "{\n   \"net_bar_id\" : \"cafe01\"\n}\n");
    const RuntimeStateData state = RuntimeState::Instance().Snapshot();
    EXPECT_EQ(state.lanIp, "127.0.0.1");
    EXPECT_EQ(state.port, port_);
    EXPECT_EQ(state.barKey, "cafe01");
    EXPECT_EQ(state.clientDir, clientDir_.string());
    EXPECT_EQ(state.barName, Ansi("星光网吧"));
    EXPECT_EQ(state.barCount, 35);
    EXPECT_EQ(state.channelNumber, "1024");
    AppSettings saved;
    ASSERT_TRUE(LoadSettings(saved));
    EXPECT_EQ(saved.ip, "127.0.0.1");
    EXPECT_EQ(saved.port, port_);
    EXPECT_EQ(saved.key, "cafe01");
    EXPECT_EQ(saved.dir, clientDir_.string());

    // The installed client's configuration was rewritten.
    EXPECT_FALSE(test::ReadFile(clientDir_ / "ZORorada" / "config" / "client.txt").empty());
    EXPECT_FALSE(test::ReadFile(clientDir_ / "ZORorada" / "config" / "cache.json").empty());

    ExpectServing(port_);

    dialog_.ClearRecord();
    control_.OnStopService();
    EXPECT_EQ(dialog_.enables, kToStopped);
    EXPECT_EQ(dialog_.statusTexts, std::vector<std::string>{Ansi("服务尚未运行")});
    EXPECT_TRUE(PortsFree(port_));
    EXPECT_EQ(RuntimeState::Instance().Snapshot().barKey, "cafe01");  // left as it was

    // FreePort may hand back the same port again, so it is retried up to ten times before the test
    // gives up.
    std::uint16_t otherPort = test::FreePort();
    for (int i = 0; i < 10 && otherPort == port_; ++i) {
        otherPort = test::FreePort();
    }
    ASSERT_NE(otherPort, port_);
    dialog_.ClearRecord();
    dialog_.portText = std::to_string(otherPort);
    control_.OnStartService();
    EXPECT_EQ(dialog_.enables, kToRunning);
    ExpectServing(otherPort);
    // The first port was released by the stop and is not bound again by the start on the other
    // port.
    EXPECT_TRUE(PortsFree(port_));
    ASSERT_TRUE(LoadSettings(saved));
    EXPECT_EQ(saved.port, otherPort);
    EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(ServiceControlTest, StartsThatPass) {
    test::WriteFile(home_ / "a-file", "not a folder");
    const struct {
        const char* name;
        std::array<std::uint8_t, 4> address;
        std::string clientDir;
        const char* lanIp;
    } cases[] = {
        // A blank address control listens on every interface.
        {"blank address", {0, 0, 0, 0}, clientDir_.string(), "0.0.0.0"},
        // The folder check only asks whether something exists there.
        {"file as client folder", {127, 0, 0, 1}, (home_ / "a-file").string(), "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialog_.ClearRecord();
        // An all-zero address is the blank address control.
        dialog_.address = c.address;
        dialog_.clientDir = c.clientDir;

        control_.OnStartService();

        EXPECT_EQ(dialog_.statusTexts, std::vector<std::string>{Ansi("服务运行中........")});
        EXPECT_EQ(RuntimeState::Instance().Snapshot().lanIp, c.lanIp);
        ExpectServing(port_);
        // Each case is stopped before the next, so the next case can bind the same port again.
        control_.OnStopService();
        EXPECT_TRUE(PortsFree(port_));
    }
    EXPECT_TRUE(boxes_.boxes().empty());
}

// The tests expect ReadClientDir to copy the field into the runtime state, keeping at most 1023
// characters. For example, 1100 'd' become 1023.
TEST_F(ServiceControlTest, ReadClientDirTakesTheFieldCutToItsLimit) {
    dialog_.clientDir = "/srv/clients";
    control_.ReadClientDir();
    EXPECT_EQ(RuntimeState::Instance().Snapshot().clientDir, "/srv/clients");

    dialog_.clientDir = std::string(1100, 'd');
    control_.ReadClientDir();
    EXPECT_EQ(RuntimeState::Instance().Snapshot().clientDir, std::string(1023, 'd'));

    // The key is cut the same way, before it is lower-cased.
    dialog_.barKey = std::string(200, 'K');
    // Port 0 fails the checks before anything binds, yet the key has already been stored: 200 'K'
    // become 127 'k'.
    dialog_.portText = "0";
    control_.OnStartService();
    EXPECT_EQ(RuntimeState::Instance().Snapshot().barKey, std::string(127, 'k'));
}

}  // namespace
}  // namespace qj
