/*
 * Tests the singleton CUdpResponder with real loopback datagrams: each challenge is answered with
 * the CPassCipher answer of its bytes before the first zero byte, followed by one zero byte. It
 * covers the shared vectors, the 1024-byte datagram limit, reading the café key at each challenge,
 * concurrent senders, random datagrams, stopping and restarting, and start failures from a bad
 * bind or an unusable pass_prefix. PortHolder plays another program holding the port, and binding
 * it afterwards proves the responder released the port.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "responder_test_env.h"
#include "service/pass_cipher.h"
#include "service/udp_responder.h"

namespace qj::test {
namespace {

using namespace std::chrono_literals;

// The whole text expected in the bind-failure box, compared exactly.
const char kBindFailed[] = "IP或端口绑定失败，检查ip是否正确，端口是被占用";

// Every UDP reply ends with one zero byte after the base64 answer.
std::string WithZero(const std::string& answer) {
    return answer + std::string(1, '\0');
}

// A UDP socket bound to 127.0.0.1:`port` for as long as it lives: another program's port.
class PortHolder {
public:
    // Binds on loopback only. bound() is false when bind fails, or when listen fails for
    // SOCK_STREAM, and the tests read false as the port still being held.
    explicit PortHolder(std::uint16_t port, int type = SOCK_DGRAM) : socket_(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        if (bound_ && type == SOCK_STREAM) {
            bound_ = listen(socket_, 4) == 0;
        }
    }
    ~PortHolder() { close(socket_); }
    bool bound() const { return bound_; }

private:
    int socket_;
    bool bound_ = false;
};

class UdpResponderTest : public ResponderTest {
protected:
    // Stops the responder before the base class resets the settings and runtime state.
    void TearDown() override {
        CUdpResponder::GetInstance().Stop();
        ResponderTest::TearDown();
    }

    bool Start(const std::string& ip = "127.0.0.1") { return CUdpResponder::GetInstance().Start(ip, port_); }
};

TEST_F(UdpResponderTest, AnswersTheIndependentVectors) {
    // Grouped by prefix: the prefix is read from install.json once per start.
    for (const std::string prefix : {"abcdef123", "qjlanh000"}) {
        UsePrefix(prefix);
        ASSERT_TRUE(Start());
        int checked = 0;
        for (const CipherVector& vector : CipherVectors()) {
            const auto expected = vector.ResponderAnswer();
            // Plain texts over 1024 bytes are skipped, because the responder sends no reply to
            // datagrams beyond that size.
            if (vector.prefix() != prefix || !expected || vector.plain.size() > 1024) {
                continue;
            }
            SCOPED_TRACE(vector.name);
            SetCafeKey(vector.cafeKey());
            EXPECT_EQ(UdpExchange(port_, vector.plain), WithZero(*expected));
            ++checked;
        }
        // Fails if the filter skipped every vector of a prefix, which would otherwise pass with
        // nothing checked.
        EXPECT_GT(checked, 0);
        CUdpResponder::GetInstance().Stop();
    }
}

TEST_F(UdpResponderTest, ReplyBytesAroundTheZeroByte) {
    ASSERT_TRUE(Start());
    // An empty datagram, or one that starts with a zero byte, is still answered, with only the
    // trailing zero byte.
    EXPECT_EQ(UdpExchange(port_, ""), std::string(1, '\0'));
    EXPECT_EQ(UdpExchange(port_, std::string("\0abc", 4)), std::string(1, '\0'));
    const std::string abc = UdpExchange(port_, "abc").value_or("none");
    // Bytes after the first zero do not change the reply.
    EXPECT_EQ(UdpExchange(port_, std::string("abc\0def", 7)), abc);
    // The same challenge twice: the same reply twice.
    EXPECT_EQ(UdpExchange(port_, "abc"), abc);
}

TEST_F(UdpResponderTest, DatagramsAtTheBufferSize) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(UdpExchange(port_, NonZeroPattern(1023)), WithZero(LongAnswer(1023)));
    // A full buffer without a zero byte is answered over its 1024 bytes and no further.
    EXPECT_EQ(UdpExchange(port_, NonZeroPattern(1024)), WithZero(LongAnswer(1024)));

    // Datagrams of 1025 and 2500 bytes get no reply, and the responder writes the EMSGSIZE error
    // number to stderr; capturing stderr lets the test check that text and keeps it out of the
    // log.
    testing::internal::CaptureStderr();
    const auto tooLong = UdpExchange(port_, NonZeroPattern(1025), 300ms);
    const auto alsoTooLong = UdpExchange(port_, Pattern(2500), 300ms);
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tooLong, std::nullopt);
    EXPECT_EQ(alsoTooLong, std::nullopt);
    EXPECT_NE(diagnostics.find("recvfrom error:" + std::to_string(EMSGSIZE)), std::string::npos) << diagnostics;

    // The refused datagrams leave the responder answering.
    EXPECT_EQ(UdpExchange(port_, NonZeroPattern(1024)), WithZero(LongAnswer(1024)));
}

// The key changes between two exchanges with the same running responder, so the second reply must
// use qjlanh000other.
TEST_F(UdpResponderTest, ReadsTheCafeKeyAtEveryChallenge) {
    ASSERT_TRUE(Start());
    const std::string before = UdpExchange(port_, "abc").value_or("none");
    SetCafeKey("other");
    const std::string after = UdpExchange(port_, "abc").value_or("none");
    EXPECT_NE(before, after);
    EXPECT_EQ(after, WithZero(CPassCipher("qjlanh000other").Encrypt("abc")));
}

// Eight threads, each with its own UdpGuest socket, send 25 distinct challenges; a reply counts
// only when it reaches the socket that sent that challenge and matches its answer.
TEST_F(UdpResponderTest, AnswersEachOfManySendersAtItsOwnPort) {
    ASSERT_TRUE(Start());
    constexpr int kSenders = 8;
    constexpr int kRounds = 25;
    std::vector<std::thread> senders;
    // One counter per sender, written only by its own thread and read after join.
    std::vector<int> correct(kSenders, 0);
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            UdpGuest guest;
            const CPassCipher cipher("qjlanh000cafe01");
            for (int round = 0; round < kRounds; ++round) {
                const std::string challenge = "guest" + std::to_string(s) + "-" + std::to_string(round);
                // A failed send is not retried, so that round stays uncounted and fails the final
                // check.
                if (!guest.Send(port_, challenge)) {
                    continue;
                }
                if (guest.Receive(2s) == WithZero(cipher.Encrypt(challenge))) {
                    ++correct[s];
                }
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    for (int s = 0; s < kSenders; ++s) {
        EXPECT_EQ(correct[s], kRounds) << "sender " << s;
    }
}

// About one byte in four is zero, so most datagrams are cut early. Datagrams above 1024 bytes must
// get nothing within 100 ms; the rest get the answer of their bytes before the first zero, or of
// the whole datagram when find returns npos and substr takes everything.
TEST_F(UdpResponderTest, ArbitraryDatagramsGetTheAnswerOrNothing) {
    ASSERT_TRUE(Start());
    std::mt19937 random(20240601);
    const CPassCipher cipher("qjlanh000cafe01");
    UdpGuest guest;
    testing::internal::CaptureStderr();
    for (int n = 0; n < 150; ++n) {
        std::string datagram(random() % 1100, '\0');
        for (char& c : datagram) {
            c = static_cast<char>(random() % 4 == 0 ? 0 : random() & 0xFF);
        }
        ASSERT_TRUE(guest.Send(port_, datagram));
        const auto reply = guest.Receive(datagram.size() > 1024 ? 100ms : 2s);
        if (datagram.size() > 1024) {
            EXPECT_EQ(reply, std::nullopt);
        } else {
            const std::size_t cut = datagram.find('\0');
            EXPECT_EQ(reply, WithZero(cipher.Encrypt(datagram.substr(0, cut))));
        }
    }
    // Restores stderr and discards the size errors logged for oversize datagrams.
    testing::internal::GetCapturedStderr();
}

// Stop must return within a second while the thread waits, leave later datagrams unanswered,
// release the port so PortHolder can bind it, and allow a new Start.
TEST_F(UdpResponderTest, StopIsPromptRepeatableAndReleasesThePort) {
    CUdpResponder::GetInstance().Stop();  // never started: nothing happens
    ASSERT_TRUE(Start());
    std::this_thread::sleep_for(120ms);  // the thread is inside its wait
    const auto begin = std::chrono::steady_clock::now();
    CUdpResponder::GetInstance().Stop();
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, 1s);  // about one 50 ms wait; generous for a loaded machine
    CUdpResponder::GetInstance().Stop();

    EXPECT_EQ(UdpExchange(port_, "abc", 200ms), std::nullopt);
    EXPECT_TRUE(PortHolder(port_).bound());

    // Each start opens a new socket and thread.
    ASSERT_TRUE(Start());
    EXPECT_TRUE(UdpExchange(port_, "abc").has_value());
    EXPECT_FALSE(Start()) << "a second start while running";
    EXPECT_TRUE(boxes_.boxes().empty());
}

// Each bind failure adds exactly one box, with no owner and the fixed text and caption. Afterwards
// the port can be bound, so the failed Start kept no socket; "localhost" counts as not an address,
// so names are not resolved.
TEST_F(UdpResponderTest, BindFailureShowsTheBoxAndHoldsNothing) {
    struct Case {
        const char* name;
        std::string ip;
        bool holdPort;
    };
    const Case cases[] = {
        {"port held by another socket", "127.0.0.1", true},
        {"address not on this machine", "192.0.2.1", false},
        {"not an address", "localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t shown = boxes_.boxes().size();
        {
            std::optional<PortHolder> holder;
            if (c.holdPort) {
                holder.emplace(port_);
                ASSERT_TRUE(holder->bound());
            }
            EXPECT_FALSE(Start(c.ip));
        }
        const auto boxes = boxes_.boxes();
        ASSERT_EQ(boxes.size(), shown + 1);
        EXPECT_EQ(boxes.back().owner, nullptr);
        EXPECT_EQ(boxes.back().text, kBindFailed);
        EXPECT_EQ(boxes.back().caption, "错误");
        CUdpResponder::GetInstance().Stop();
        // Nothing held: the port is free.
        EXPECT_TRUE(PortHolder(port_).bound());
    }
}

TEST_F(UdpResponderTest, UnusablePrefixRefusesToStart) {
    // An empty file, an upper-case prefix and an eight-character prefix are each refused with a
    // box naming both pass_prefix and install.json, and the port stays free.
    for (const std::string content : {"", "{ \"pass_prefix\" : \"QJLANH000\" }", "{ \"pass_prefix\" : \"qjlanh00\" }"}) {
        SCOPED_TRACE(content);
        WriteFile(dir_ / "install.json", content);
        EXPECT_FALSE(Start());
        const auto boxes = boxes_.boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().caption, "错误");
        EXPECT_NE(boxes.back().text.find("pass_prefix"), std::string::npos);
        EXPECT_NE(boxes.back().text.find("install.json"), std::string::npos);
        EXPECT_TRUE(PortHolder(port_).bound());
    }
}

TEST_F(UdpResponderTest, AnyAddressReceivesOnLoopback) {
    ASSERT_TRUE(Start("0.0.0.0"));
    EXPECT_EQ(UdpExchange(port_, "abc"), WithZero(CPassCipher("qjlanh000cafe01").Encrypt("abc")));
}

}  // namespace
}  // namespace qj::test
