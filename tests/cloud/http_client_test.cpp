/*
 * Tests CHttpClient::Request in its two modes. Memory mode gets a buffer and length pointer and
 * returns a zero-terminated body to be released with FreeBuffer. File mode gets null pointers and
 * a wide path, and writes the body to that file. Each request goes to a local HTTPS server that
 * records what arrives and whose CA the install settings name. The cases cover headers, the rules
 * for success, redirects, certificate and host checks, connect and stall timeouts, and transfers
 * cut off midway.
 */
#include "cloud/http_client.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "settings/install_settings.h"
#include "support/guest_peer.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"
#include "util/text_encoding.h"

namespace qj {
namespace {

using test::StandInServer;

// What one memory-mode request handed back.
struct Fetched {
    // Fields start at values Request never produces on its own, so each check shows what Request
    // wrote; status 12345 also shows whether a failure reset it to 0.
    bool ok = false;
    bool hasBuffer = false;
    std::string body;
    std::int32_t length = -1;
    std::uint32_t status = 12345;
};

Fetched Fetch(const std::string& url, const std::optional<std::string>& post = std::nullopt,
              std::vector<const char*> headers = {}) {
    Fetched fetched;
    // A non-null start value: the buffer is null afterwards only if Request wrote null back, so
    // hasBuffer reports whether a body was handed over.
    char* buffer = reinterpret_cast<char*>(1);
    // Post data and its size go in with 1 for POST, or null, 0 and 0 for GET; the headers array
    // and its count follow; the final null path selects memory mode.
    fetched.ok = CHttpClient::Request(&buffer, &fetched.length, url.c_str(), post ? post->c_str() : nullptr,
                                      post ? static_cast<std::int32_t>(post->size()) : 0, post ? 1 : 0,
                                      headers.data(), static_cast<std::uint32_t>(headers.size()), &fetched.status,
                                      nullptr);
    if (buffer != nullptr) {
        fetched.hasBuffer = true;
        fetched.body.assign(buffer, static_cast<std::size_t>(fetched.length));
        // The buffer holds one byte past the body, a terminating zero.
        EXPECT_EQ(buffer[fetched.length], '\0') << "the buffer ends in a zero byte";
        CHttpClient::FreeBuffer(buffer);
    }
    return fetched;
}

// Downloads `url` to `file`; returns the result and the status.
std::pair<bool, std::uint32_t> Download(const std::string& url, const std::filesystem::path& file) {
    std::uint32_t status = 12345;
    // The path goes in as a wide string converted from UTF-8, which lets non-ASCII file names such
    // as the one at DownloadToANonAsciiPath arrive intact.
    const std::wstring widePath = Utf8ToWide(file.string());
    const bool ok =
        CHttpClient::Request(nullptr, nullptr, url.c_str(), nullptr, 0, 0, nullptr, 0, &status, widePath.c_str());
    return {ok, status};
}

class HttpClientTest : public ::testing::Test {
protected:
    // Default options name server_'s CA; a test may call UseSettings again before its requests, as
    // the stall test does.
    void SetUp() override { UseSettings({}); }
    void TearDown() override { SetInstallSettingsFile({}); }

    void UseSettings(const test::InstallJsonOptions& options) {
        SetInstallSettingsFile(test::WriteInstallJson(dir_.path(), server_, options));
    }

    test::TempDir dir_;
    StandInServer server_;
};

TEST_F(HttpClientTest, PostSendsItsBodyWithOneContentLengthNoExpectAndKeepAliveLast) {
    server_.Route("POST", "/echo").Reply(200, "answer");
    const std::string body = "{\n   \"net_bar_id\" : \"k\"\n}\n";
    // The null and the empty entries in the header list are skipped; only X-First and X-Second
    // arrive.
    const Fetched fetched = Fetch(server_.Url("/echo"), body, {"X-First: 1", nullptr, "", "X-Second: 2"});

    EXPECT_TRUE(fetched.ok);
    EXPECT_EQ(fetched.body, "answer");
    EXPECT_EQ(fetched.length, 6);
    EXPECT_EQ(fetched.status, 200u);
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const test::RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_TRUE(request.tls);
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.HeaderCount("Content-Length"), 1);
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(request.HeaderCount("Expect"), 0);
    // No User-Agent header is sent.
    EXPECT_EQ(request.HeaderCount("User-Agent"), 0);
    // Our headers go out in the order added, keep-alive last; the library puts its own
    // Host and Accept before them and its default content type after.
    std::vector<std::string> names;
    for (const auto& header : request.headers) {
        names.push_back(header.first);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept", "X-First", "X-Second", "Content-Length",
                                               "Connection", "Content-Type"}));
    EXPECT_EQ(request.Header("Connection"), "keep-alive");
    EXPECT_EQ(request.Header("X-First"), "1");
}

TEST_F(HttpClientTest, GetSendsNoContentLengthAndAnEmptyPostAnnouncesZero) {
    server_.Route("GET", "/get").Reply(200, "x");
    server_.Route("POST", "/post").Reply(200, "y");
    EXPECT_TRUE(Fetch(server_.Url("/get")).ok);
    // An empty but present body makes a POST announcing Content-Length 0, unlike nullopt, which
    // makes a GET.
    EXPECT_TRUE(Fetch(server_.Url("/post"), std::string()).ok);
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].HeaderCount("Content-Length"), 0);
    EXPECT_EQ(requests[0].Header("Connection"), "keep-alive");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].HeaderCount("Content-Length"), 1);
    EXPECT_EQ(requests[1].Header("Content-Length"), "0");
    EXPECT_EQ(requests[1].body, "");
}

TEST_F(HttpClientTest, MemoryModeResultFollowsStatusAndBody) {
    struct Case {
        int status;
        std::string body;
        bool ok;
        bool hasBuffer;
    };
    const std::string withZero("a\0b", 3);
    // Only a 200 reply with a non-empty body succeeds and hands over a buffer; every other case
    // fails with no buffer, yet the status is still reported. The embedded zero in withZero shows
    // the body is copied by length, not up to the first zero.
    const Case cases[] = {
        {200, "{\"code\":200}", true, true},
        {200, "", false, false},
        {204, "", false, false},
        {404, "not here", false, false},
        {500, "broken", false, false},
        {200, withZero, true, true},
        {302, "", false, false},  // a redirect without a target: the library reports success, no body
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " '" + c.body + "'");
        server_.Route("GET", "/r").Reply(c.status, c.body);
        const Fetched fetched = Fetch(server_.Url("/r"));
        EXPECT_EQ(fetched.ok, c.ok);
        EXPECT_EQ(fetched.hasBuffer, c.hasBuffer);
        EXPECT_EQ(fetched.status, static_cast<std::uint32_t>(c.status));
        // Length is 0 whenever no buffer was handed over.
        EXPECT_EQ(fetched.length, c.hasBuffer ? static_cast<std::int32_t>(c.body.size()) : 0);
        if (c.hasBuffer) {
            EXPECT_EQ(fetched.body, c.body);
        }
    }
}

TEST_F(HttpClientTest, EmptyAddressReturnsFalseAndLeavesOutputsAlone) {
    // A null and an empty address are both rejected before any output is written, so all three
    // sentinels keep their values.
    for (const char* url : {static_cast<const char*>(nullptr), ""}) {
        char sentinel = 'z';
        char* buffer = &sentinel;
        std::int32_t length = 77;
        std::uint32_t status = 88;
        EXPECT_FALSE(CHttpClient::Request(&buffer, &length, url, nullptr, 0, 0, nullptr, 0, &status, nullptr));
        EXPECT_EQ(buffer, &sentinel);
        EXPECT_EQ(length, 77);
        EXPECT_EQ(status, 88u);
    }
    // FreeBuffer accepts null.
    CHttpClient::FreeBuffer(nullptr);
}

TEST_F(HttpClientTest, DownloadWritesTheFileAndLeavesNoFileOnFailure) {
    // A large payload of about 3 MiB with an odd byte count, filled by a generator with a fixed
    // seed so every run sends the same bytes.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for (char& c : content) {
        c = static_cast<char>(random());
    }
    const auto source = dir_ / "source.bin";
    test::WriteFile(source, content);
    server_.Route("GET", "/file").File(source);
    server_.Route("GET", "/fail").Reply(500, "server error body");

    const auto target = dir_ / "target.bin";
    EXPECT_EQ(Download(server_.Url("/file"), target), std::make_pair(true, 200u));
    EXPECT_TRUE(test::ReadFile(target) == content);

    // A failed download over an existing file leaves no file at all.
    EXPECT_EQ(Download(server_.Url("/fail"), target), std::make_pair(false, 500u));
    EXPECT_FALSE(std::filesystem::exists(target));

    // A folder that does not exist: no request goes out.
    const std::size_t before = server_.Requests().size();
    // Status 0 because the request never went out; the missing folder is not created either.
    EXPECT_EQ(Download(server_.Url("/file"), dir_ / "missing" / "target.bin"), std::make_pair(false, 0u));
    EXPECT_EQ(server_.Requests().size(), before);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(HttpClientTest, DownloadToANonAsciiPath) {
    server_.Route("GET", "/f").Reply(200, "content");
    const auto target = dir_ / "客户端.7z";
    EXPECT_EQ(Download(server_.Url("/f"), target), std::make_pair(true, 200u));
    EXPECT_EQ(test::ReadFile(target), "content");
}

TEST_F(HttpClientTest, FollowsRedirectsToHttpsAndHttpAndTheFinalStatusDecides) {
    server_.Route("GET", "/to-https").Redirect(server_.Url("/final"));
    server_.Route("GET", "/to-http").Redirect(server_.PlainOrigin() + "/final", 301);
    server_.Route("GET", "/to-missing").Redirect(server_.Url("/nowhere"));
    server_.Route("GET", "/final").Reply(200, "arrived");

    Fetched fetched = Fetch(server_.Url("/to-https"));
    EXPECT_TRUE(fetched.ok);
    EXPECT_EQ(fetched.body, "arrived");
    EXPECT_EQ(fetched.status, 200u);

    fetched = Fetch(server_.Url("/to-http"));
    EXPECT_TRUE(fetched.ok);
    EXPECT_EQ(fetched.body, "arrived");

    fetched = Fetch(server_.Url("/to-missing"));
    EXPECT_FALSE(fetched.ok);
    // The status of the last reply in the chain is reported, not the redirect's.
    EXPECT_EQ(fetched.status, 404u);

    const auto requests = server_.Requests();
    // Requests so far, in order: /to-https, then /final over TLS, then /to-http, then /final in
    // plain HTTP; the one that follows a redirect carries the redirecting URL as Referer.
    ASSERT_GE(requests.size(), 4u);
    EXPECT_TRUE(requests[1].tls);
    EXPECT_EQ(requests[1].Header("Referer"), server_.Url("/to-https"));
    EXPECT_EQ(requests[3].path, "/final");
    EXPECT_FALSE(requests[3].tls);
}

TEST_F(HttpClientTest, RefusesRedirectsToOtherSchemesAndEndlessRedirects) {
    // A redirect to a scheme other than http or https fails with status 0 and no buffer, even
    // though the redirect reply itself arrived.
    for (const std::string target : {"ftp://127.0.0.1:1/file", "file:///etc/passwd", "gopher://127.0.0.1:1/"}) {
        SCOPED_TRACE(target);
        server_.Route("GET", "/elsewhere").Redirect(target);
        const Fetched fetched = Fetch(server_.Url("/elsewhere"));
        EXPECT_FALSE(fetched.ok);
        EXPECT_EQ(fetched.status, 0u);
        EXPECT_FALSE(fetched.hasBuffer);
    }

    server_.Route("GET", "/loop").Redirect(server_.Url("/loop"));
    const std::size_t before = server_.Requests().size();
    const Fetched fetched = Fetch(server_.Url("/loop"));
    EXPECT_FALSE(fetched.ok);
    EXPECT_EQ(fetched.status, 0u);
    // The first request plus MAX_REDIRECTS followed ones reach the server before the client gives
    // up.
    EXPECT_EQ(server_.Requests().size() - before, static_cast<std::size_t>(MAX_REDIRECTS + 1));
}

TEST_F(HttpClientTest, RefusesACertificateNotSignedByTheConfiguredCa) {
    StandInServer other;  // its own throw-away CA, which the settings do not name
    other.Route("GET", "/x").Reply(200, "should not arrive");
    const Fetched fetched = Fetch(other.Url("/x"));
    EXPECT_FALSE(fetched.ok);
    EXPECT_EQ(fetched.status, 0u);
    // The handshake fails before any request is sent, so the other server records nothing.
    EXPECT_TRUE(other.Requests().empty());

    server_.Route("GET", "/x").Reply(200, "fine");
    EXPECT_TRUE(Fetch(server_.Url("/x")).ok) << "the configured CA is trusted";
}

TEST_F(HttpClientTest, RefusesAHostNameTheCertificateDoesNotName) {
    server_.Route("GET", "/x").Reply(200, "fine");
    // The certificate names 127.0.0.1 and localhost; 127.0.0.2 reaches no listener, so use the
    // name check with an address form it does not list.
    const std::string url = "https://[::ffff:127.0.0.1]:" + std::to_string(server_.HttpsPort()) + "/x";
    const Fetched fetched = Fetch(url);
    EXPECT_FALSE(fetched.ok);
    EXPECT_EQ(fetched.status, 0u);
}

TEST_F(HttpClientTest, ConnectionRefusedFailsWithStatusZero) {
    const test::RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(refusing.port()) + "/";

    EXPECT_FALSE(Fetch(url).ok);
    EXPECT_EQ(Fetch(url).status, 0u);
    EXPECT_EQ(Download(url, dir_ / "d.bin"), std::make_pair(false, 0u));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "d.bin"));
}

TEST_F(HttpClientTest, AConnectThatHangsEndsAfterTheConnectTimeout) {
    // A listener whose accept queue is full drops further connection attempts silently, so
    // the client's connect neither succeeds nor is refused.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Backlog 0 and three non-blocking connects fill the accept queue; the pause lets them settle
    // before the client tries.
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    usleep(200 * 1000);

    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    const auto start = std::chrono::steady_clock::now();
    const Fetched fetched = Fetch(url);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() / 1000.0;
    EXPECT_FALSE(fetched.ok);
    EXPECT_EQ(fetched.status, 0u);
    // The bound is what matters: the library's own default would wait for minutes.
    EXPECT_GE(seconds, 4.0);
    EXPECT_LT(seconds, 30.0);
    for (int filler : fillers) {
        close(filler);
    }
    close(listener);
}

TEST_F(HttpClientTest, AStalledTransferEndsAsFailedAndLeavesNoFile) {
    // stallSeconds sets, through install.json, how long a transfer may stall before it is
    // abandoned.
    UseSettings({.stallSeconds = 1});
    // The library judges the speed over the last few seconds, so a stall after a burst of
    // data takes a few seconds more to notice than one right after the headers.
    server_.Route("GET", "/stall").Reply(200, std::string(100000, 's')).StallAfter(0);
    const Fetched fetched = Fetch(server_.Url("/stall"));
    EXPECT_FALSE(fetched.ok);
    EXPECT_EQ(fetched.status, 0u);
    EXPECT_FALSE(fetched.hasBuffer);

    // Routing again keeps the reply and now stalls after 1000 bytes, for the file-mode case.
    server_.Route("GET", "/stall").StallAfter(1000);
    const auto target = dir_ / "stalled.bin";
    EXPECT_EQ(Download(server_.Url("/stall"), target), std::make_pair(false, 0u));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(HttpClientTest, AReplyCutOffMidwayFailsAndLeavesNoFile) {
    // The connection closes after 50000 of the 200000 announced bytes; this counts as a failure
    // with status 0, not a short body.
    server_.Route("GET", "/cut").Reply(200, std::string(200000, 'c')).CutOffAfter(50000);
    const Fetched fetched = Fetch(server_.Url("/cut"));
    EXPECT_FALSE(fetched.ok);
    EXPECT_EQ(fetched.status, 0u);
    EXPECT_FALSE(fetched.hasBuffer);

    const auto target = dir_ / "cut.bin";
    EXPECT_EQ(Download(server_.Url("/cut"), target), std::make_pair(false, 0u));
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace qj
