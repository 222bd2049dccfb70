// UDP answers per second of CUdpResponder against a bare recvfrom/sendto echo loop, with 1 and
// 16 senders on 127.0.0.1; every reply is checked.

#include <poll.h>
#include <sys/time.h>

#include <atomic>
#include <thread>

#include "bench_support.h"
#include "service/pass_cipher.h"
#include "service/udp_responder.h"

namespace qj::bench {
namespace {

// Measures how many verified UDP challenge replies per second the responder singleton serves,
// compared with a plain echo thread, for 1 and then 16 sender threads. RunSenders drives the
// traffic and counts only replies whose bytes match the expected text. BareEchoLoop owns the
// baseline socket and its thread. For each sender count, main starts a server, runs the senders,
// stops the server and hands both runs to Compare.
constexpr long kMaxExchangesPerSender = 400000;
// How long a sender waits for each reply; a timeout counts as one failure, and the sender sends
// its challenge again.
constexpr int kReplyTimeoutMs = 500;

// Each sender gets its own text; for example, sender 3 sends "challenge-of-guest-03-0123456789".
std::string ChallengeOfSender(int sender) {
    char text[64];
    std::snprintf(text, sizeof(text), "challenge-of-guest-%02d-0123456789", sender);
    return text;
}

// Senders that each send one datagram and wait for its reply, in a loop.
Rate RunSenders(std::uint16_t port, int senders, const std::function<std::string(const std::string&)>& expected) {
    std::atomic<long> checked{0};
    std::atomic<long> failed{0};
    std::vector<std::thread> threads;
    const Clock::time_point begin = Clock::now();
    const Clock::time_point deadline = begin + kMeasureTime;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            const std::string challenge = ChallengeOfSender(s);
            const std::string reply = expected(challenge);
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const sockaddr_in target = Loopback(port);
            char buffer[2048];
            long mine = 0;
            long bad = 0;
            // Only matching replies raise `mine`, so the cap limits successes, not attempts. An
            // exchange that starts just before the deadline can still wait up to kReplyTimeoutMs.
            while (mine < kMaxExchangesPerSender && Clock::now() < deadline) {
                sendto(fd, challenge.data(), challenge.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                       sizeof(target));
                pollfd watch{fd, POLLIN, 0};
                if (poll(&watch, 1, kReplyTimeoutMs) <= 0) {
                    ++bad;
                    continue;
                }
                const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
                // Both the length and the bytes must match, so a truncated reply, a longer reply
                // or a recv error of -1 counts as bad.
                if (got == static_cast<ssize_t>(reply.size()) && reply.compare(0, reply.size(), buffer, got) == 0) {
                    ++mine;
                } else {
                    ++bad;
                }
            }
            close(fd);
            // Each thread adds its totals to the shared atomics only once, after its loop ends.
            checked += mine;
            failed += bad;
        });
    }
    // Every thread captures this function's locals by reference, so all of them must finish before
    // it returns.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The elapsed time runs until the last join; for example, 300000 checked replies over 1.5 s
    // give 200000 per second.
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return {static_cast<double>(checked.load()) / seconds, checked.load(), failed.load()};
}

// The baseline: a blocking recvfrom/sendto loop that sends every datagram back.
class BareEchoLoop {
public:
    BareEchoLoop() {
        socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_.
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof(address);
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        const timeval wake{0, 50000};  // to notice the stop flag
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof(wake));
        thread_ = std::thread([this] {
            char buffer[1024];
            while (!stop_.load()) {
                sockaddr_in source{};
                socklen_t sourceLength = sizeof(source);
                const ssize_t got = recvfrom(socket_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&source),
                                             &sourceLength);
                // When the receive timeout expires, got is negative, and the loop only checks
                // stop_ again.
                if (got >= 0) {
                    sendto(socket_, buffer, static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr*>(&source),
                           sourceLength);
                }
            }
        });
    }
    ~BareEchoLoop() {
        // The thread reads socket_ until it exits, so the socket is closed only after the join.
        stop_.store(true);
        thread_.join();
        close(socket_);
    }
    std::uint16_t port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace
}  // namespace qj::bench

int main() {
    using namespace qj::bench;
    Installation installation;
    const qj::CPassCipher cipher(Installation::PassPhrase());
    bool allChecked = true;
    std::printf("UDP challenge round trips on 127.0.0.1, medians of %d back-to-back pairs of %lld ms runs\n", kRounds,
                static_cast<long long>(kMeasureTime.count()));
    for (const int senders : {1, 16}) {
        const auto responder = [&] {
            const std::uint16_t port = FreePort();
            // Each run binds a freshly chosen port and stops the singleton afterwards, so the next
            // run can start it again.
            if (!qj::CUdpResponder::GetInstance().Start("127.0.0.1", port)) {
                std::fprintf(stderr, "the responder did not start\n");
                std::exit(1);
            }
            const Rate rate = RunSenders(port, senders, [&](const std::string& challenge) {
                // The expected reply is the ciphertext followed by one NUL byte, and the length
                // check in RunSenders counts that byte.
                return cipher.Encrypt(challenge) + std::string(1, '\0');
            });
            qj::CUdpResponder::GetInstance().Stop();
            return rate;
        };
        const auto bare = [&] {
            BareEchoLoop loop;
            return RunSenders(loop.port(), senders, [](const std::string& challenge) { return challenge; });
        };
        // The label reads "1 sender" or "16 senders"; if either Compare call returns false, the
        // exit status is 1.
        allChecked &= Compare(std::to_string(senders) + (senders == 1 ? " sender" : " senders"), "CUdpResponder",
                              "bare loop", responder, bare);
    }
    return allChecked ? 0 : 1;
}
