/*
 * Exercises the singleton CAuthHttpServer through real loopback TCP connections made by HttpGuest:
 * each test starts it on the fixture's free port, posts challenges to /auth and compares replies
 * with CPassCipher answers or the shared vectors. The fixture inherits the installation prepared
 * by ResponderTest (prefix qjlanh000, café key cafe01) and changes the prefix or key between
 * requests to show when the server reads them. Tests cover the reply framing, a table of methods
 * and targets, keep-alive and HTTP/1.0, agreement with CUdpResponder on the same port number, bind
 * failures, restart and socket inheritance. TearDown stops both singletons before the base class
 * resets the settings and state they use.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "responder_test_env.h"
#include "service/http_auth_server.h"
#include "service/pass_cipher.h"
#include "service/udp_responder.h"

namespace qj::test {
namespace {

using namespace std::chrono_literals;

class HttpAuthServerTest : public ResponderTest {
protected:
    // Both singletons are stopped even when a test started only one, because a failed assertion
    // can leave either running; Stop on a server that never started does nothing, as a test below
    // shows. They go down before ResponderTest::TearDown clears the settings file and runtime
    // state.
    void TearDown() override {
        CAuthHttpServer::GetInstance().Stop();
        CUdpResponder::GetInstance().Stop();
        ResponderTest::TearDown();
    }

    // The default loopback address keeps the server off other interfaces; an empty string is
    // tested below and listens on every interface.
    bool Start(const std::string& ip = "127.0.0.1") { return CAuthHttpServer::GetInstance().Start(ip, port_); }

    // True when a TCP connection to the port is accepted.
    bool Listening() { return HttpGuest(port_).connected(); }
};

// The expected answer under the fixture's default pass phrase, prefix qjlanh000 followed by café
// key cafe01.
std::string Answer(std::string_view challenge) {
    return CPassCipher("qjlanh000cafe01").Encrypt(challenge);
}

// All usable vectors go over one kept-alive connection. The server is started anew for each prefix
// after UsePrefix rewrites install.json, while the café key is changed per vector without a
// restart.
TEST_F(HttpAuthServerTest, AnswersTheIndependentVectorsOnOneConnection) {
    for (const std::string prefix : {"abcdef123", "qjlanh000"}) {
        UsePrefix(prefix);
        ASSERT_TRUE(Start());
        HttpGuest guest(port_);
        ASSERT_TRUE(guest.connected());
        for (const CipherVector& vector : CipherVectors()) {
            const auto expected = vector.ResponderAnswer();
            // Vectors of the other prefix are skipped, as are those with a zero byte at an offset
            // not divisible by three: a zero at offset 4 gives no known answer, one at offset 6
            // expects the first 8 characters of the vector's answer.
            if (vector.prefix() != prefix || !expected) {
                continue;
            }
            SCOPED_TRACE(vector.name);
            SetCafeKey(vector.cafeKey());
            const auto reply = guest.Post("/auth", vector.plain);
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(reply->status, 200);
            EXPECT_EQ(reply->body, *expected);
        }
        // Stopped so that the next prefix's Start succeeds; Start while running returns false.
        CAuthHttpServer::GetInstance().Stop();
    }
}

// The body is the bare unpadded base64 answer with no trailing zero byte, unlike the UDP reply.
// The 2500-byte challenge is larger than the UDP responder accepts, so only the HTTP path can be
// checked against that long vector.
TEST_F(HttpAuthServerTest, ReplyIsTheBareAnswerWithTheLibrarysFraming) {
    ASSERT_TRUE(Start());
    HttpGuest guest(port_);
    const auto reply = guest.Post("/auth", NonZeroPattern(2500));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->version, "HTTP/1.1");
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->reason, "OK");
    EXPECT_EQ(reply->body, LongAnswer(2500));
    EXPECT_EQ(reply->Header("content-length"), std::to_string(LongAnswer(2500).size()));
    EXPECT_EQ(reply->Header("content-type"), "text/html; charset=ISO-8859-1");
    EXPECT_TRUE(reply->Header("date").has_value());

    // An empty body still gets status 200, with an empty answer and Content-Length 0.
    const auto empty = guest.Post("/auth", "");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->status, 200);
    EXPECT_EQ(empty->body, "");
    EXPECT_EQ(empty->Header("content-length"), "0");

    // The body is cut at its first zero byte, so only "abc" is encrypted and "def" has no effect.
    const auto cut = guest.Post("/auth", std::string("abc\0def", 7));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->body, Answer("abc"));
}

// Only an exact POST to /auth, with or without a query string, is answered. A trailing slash,
// upper case, a percent-encoded path or GET gives 400, and any other method 501.
TEST_F(HttpAuthServerTest, StatusMatrix) {
    ASSERT_TRUE(Start());
    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string reason;
    };
    const Case cases[] = {
        {"POST", "/auth", 200, "OK"},
        {"POST", "/auth?x=1", 200, "OK"},
        {"POST", "/auth/", 400, "Bad Request"},
        {"POST", "/AUTH", 400, "Bad Request"},
        {"POST", "/%61uth", 400, "Bad Request"},
        {"POST", "/", 400, "Bad Request"},
        {"GET", "/auth", 400, "Bad Request"},
        {"GET", "/", 400, "Bad Request"},
        {"PUT", "/auth", 501, "Not Implemented"},
        {"HEAD", "/auth", 501, "Not Implemented"},
        {"DELETE", "/auth", 501, "Not Implemented"},
        {"OPTIONS", "/auth", 501, "Not Implemented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        // A fresh connection per case, so one case's reply cannot disturb the next.
        HttpGuest guest(port_);
        // Only POST carries the body "abc". ReadReply is told when the request was HEAD, because
        // under HTTP a reply to HEAD carries no body after its headers.
        ASSERT_TRUE(guest.SendRaw(HttpRequestText(c.method, c.target, c.method == "POST" ? "abc" : "")));
        const auto reply = guest.ReadReply(2s, c.method == "HEAD");
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->reason, c.reason);
        if (c.status == 200) {
            EXPECT_EQ(reply->body, Answer("abc"));
        }
    }
}

// An HTTP/1.0 request without keep-alive gets its reply in that version, and then the server
// closes the connection.
TEST_F(HttpAuthServerTest, Http10GetsTheAnswerAndTheConnectionCloses) {
    ASSERT_TRUE(Start());
    HttpGuest guest(port_);
    ASSERT_TRUE(guest.SendRaw(HttpRequestText("POST", "/auth", "abc", "HTTP/1.0")));
    const auto reply = guest.ReadReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->version, "HTTP/1.0");
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, Answer("abc"));
    EXPECT_TRUE(guest.ClosedByPeer());
}

TEST_F(HttpAuthServerTest, KeepAliveServesRequestsInTurn) {
    ASSERT_TRUE(Start());
    HttpGuest guest(port_);
    // The same body twice, then two requests sent at once.
    const auto first = guest.Post("/auth", "abc");
    const auto second = guest.Post("/auth", "abc");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->body, Answer("abc"));
    EXPECT_EQ(second->body, first->body);

    // Two requests in one write: the server must split them by Content-Length and answer them in
    // order.
    ASSERT_TRUE(guest.SendRaw(HttpRequestText("POST", "/auth", "one") + HttpRequestText("POST", "/auth", "two")));
    const auto one = guest.ReadReply();
    const auto two = guest.ReadReply();
    ASSERT_TRUE(one.has_value());
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(one->body, Answer("one"));
    EXPECT_EQ(two->body, Answer("two"));

    // HTTP/1.0 asking for keep-alive keeps the connection too.
    ASSERT_TRUE(guest.SendRaw(HttpRequestText("POST", "/auth", "abc", "HTTP/1.0", "Connection: keep-alive\r\n")));
    const auto old = guest.ReadReply();
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->body, Answer("abc"));
    const auto after = guest.Post("/auth", "def");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->body, Answer("def"));
}

// The UDP and TCP servers share one port number. The UDP reply must equal the HTTP body plus one
// zero byte, for ASCII, high bytes and a 1000-byte challenge.
TEST_F(HttpAuthServerTest, UdpAndHttpGiveTheSameAnswer) {
    ASSERT_TRUE(CUdpResponder::GetInstance().Start("127.0.0.1", port_));
    ASSERT_TRUE(Start());
    HttpGuest guest(port_);
    for (const std::string& challenge : {std::string("abc"), std::string("\xb2\xe2\xca\xd4", 4), NonZeroPattern(1000)}) {
        const auto http = guest.Post("/auth", challenge);
        ASSERT_TRUE(http.has_value());
        EXPECT_EQ(UdpExchange(port_, challenge), http->body + std::string(1, '\0'));
    }
}

// The key changes after Start and before the request, so a server that kept the key it had at
// start would still answer under cafe01.
TEST_F(HttpAuthServerTest, ReadsTheCafeKeyAtEveryRequest) {
    ASSERT_TRUE(Start());
    HttpGuest guest(port_);
    SetCafeKey("other");
    const auto reply = guest.Post("/auth", "abc");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, CPassCipher("qjlanh000other").Encrypt("abc"));
}

// An empty address listens on all interfaces, which includes the loopback the guest connects to.
TEST_F(HttpAuthServerTest, EmptyAddressListensOnEveryInterface) {
    ASSERT_TRUE(Start(""));
    HttpGuest guest(port_);
    const auto reply = guest.Post("/auth", "abc");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, Answer("abc"));
}

// Stop closes accepted connections and the listening socket, a second Stop changes nothing, and a
// restart binds the same port at once.
TEST_F(HttpAuthServerTest, StopClosesConnectionsAndIsRepeatable) {
    CAuthHttpServer::GetInstance().Stop();  // never started: nothing happens
    ASSERT_TRUE(Start());
    HttpGuest guest(port_);
    ASSERT_TRUE(guest.Post("/auth", "abc").has_value());
    CAuthHttpServer::GetInstance().Stop();
    CAuthHttpServer::GetInstance().Stop();
    EXPECT_TRUE(guest.ClosedByPeer());
    EXPECT_FALSE(Listening());

    // A restart right away binds the port again, though closed connections may linger.
    ASSERT_TRUE(Start());
    HttpGuest again(port_);
    const auto reply = again.Post("/auth", "abc");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, Answer("abc"));
    EXPECT_FALSE(Start()) << "a second start while running";
}

// A listening TCP socket on the same loopback port makes Start fail; once the holder is closed,
// nothing the failed Start opened may still be listening.
TEST_F(HttpAuthServerTest, FailedBindLeavesNothingListening) {
    {
        const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(listen(holder, 4), 0);
        EXPECT_FALSE(Start());
        close(holder);
    }
    EXPECT_FALSE(Listening());
    // An address not on this machine and a string that is not an address also make Start fail.
    EXPECT_FALSE(Start("192.0.2.1"));
    EXPECT_FALSE(Start("not-an-address"));
    EXPECT_FALSE(Listening());
    // Unlike CUdpResponder, the HTTP server shows no message box when bind fails.
    EXPECT_TRUE(boxes_.boxes().empty()) << "a failed bind is reported by the caller";
    ASSERT_TRUE(Start());
    EXPECT_TRUE(Listening());
}

// A pass_prefix that is a number rather than a string makes Start fail with exactly one error box
// that names the setting, and no socket is left listening.
TEST_F(HttpAuthServerTest, UnusablePrefixRefusesToStart) {
    WriteFile(dir_ / "install.json", "{ \"pass_prefix\" : 7 }");
    EXPECT_FALSE(Start());
    const auto boxes = boxes_.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "错误");
    EXPECT_NE(boxes[0].text.find("pass_prefix"), std::string::npos);
    EXPECT_FALSE(Listening());
}

// Four connections each announce 10 body bytes and send 2, then 40 more send up to 3000 random
// bytes, every even one after a valid request line. The short read timeout keeps the loop moving,
// and the final request shows the server still answers.
TEST_F(HttpAuthServerTest, GarbageNeitherCrashesNorBlocksOthers) {
    ASSERT_TRUE(Start());
    std::mt19937 random(7);
    std::vector<std::unique_ptr<HttpGuest>> idle;
    // Connections that send half a request and stay open must not hold up other guests.
    for (int n = 0; n < 4; ++n) {
        idle.push_back(std::make_unique<HttpGuest>(port_));
        idle.back()->SendRaw("POST /auth HTTP/1.1\r\nContent-Length: 10\r\n\r\nab");
    }
    for (int n = 0; n < 40; ++n) {
        std::string bytes(random() % 3000, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random() & 0xFF);
        }
        if (n % 2 == 0) {
            bytes = "POST /auth HTTP/1.1\r\n" + bytes;
        }
        HttpGuest guest(port_);
        guest.SendRaw(bytes);
        guest.ReadReply(200ms);
    }
    HttpGuest guest(port_);
    const auto reply = guest.Post("/auth", "abc");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, Answer("abc"));
}

TEST_F(HttpAuthServerTest, ProgramsStartedMeanwhileInheritNoSocket) {
    ASSERT_TRUE(CUdpResponder::GetInstance().Start("127.0.0.1", port_));
    ASSERT_TRUE(Start());
    HttpGuest guest(port_);
    ASSERT_TRUE(guest.Post("/auth", "abc").has_value());  // an accepted connection is open
    // ls is spawned through a shell while the UDP socket, the listening socket and an accepted
    // connection are open. /proc/self is the ls process itself, so a socket: entry means one of
    // them was inherited across exec.
    FILE* listing = popen("ls -l /proc/self/fd/", "r");
    ASSERT_NE(listing, nullptr);
    std::string text;
    char line[512];
    while (std::fgets(line, sizeof(line), listing) != nullptr) {
        text += line;
    }
    pclose(listing);
    // The arrow shows the listing was actually read, so an empty output cannot pass the socket
    // check.
    EXPECT_NE(text.find("->"), std::string::npos) << text;
    EXPECT_EQ(text.find("socket:"), std::string::npos) << text;
}

}  // namespace
}  // namespace qj::test
