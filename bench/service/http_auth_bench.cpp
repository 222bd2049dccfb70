// POST /auth requests per second of CAuthHttpServer against a minimal evhttp server that returns
// a fixed body, over 16 and 64 keep-alive connections on 127.0.0.1; every reply is checked.

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cstring>
#include <future>
#include <thread>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/thread.h>

#include "bench_support.h"
#include "service/http_auth_server.h"
#include "service/pass_cipher.h"

namespace qj::bench {
namespace {

// Together with kMeasureTime this bounds one measurement; whichever limit comes first ends it.
constexpr long kMaxRequests = 2000000;
// The body of every POST. Both servers are expected to answer with its encryption under the
// installation's pass phrase.
const std::string kChallenge = "challenge-of-a-guest-0123456789";

// One keep-alive connection of the load driver.
struct Connection {
    // While sent is below request.size() the request is still being written. Once the whole reply
    // is checked, sent returns to 0 and the request goes out again. received collects partial
    // replies.
    int fd = -1;
    std::string request;
    std::size_t sent = 0;
    std::string received;
};

// Keeps `connections` connections busy with one request each at a time, from one thread,
// and checks that every reply is 200 with exactly `body`.
Rate Drive(std::uint16_t port, int connections, const std::string& body) {
    const std::string request = "POST /auth HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(kChallenge.size()) + "\r\n\r\n" + kChallenge;
    std::vector<Connection> open(connections);
    std::vector<pollfd> watches(connections);
    // connect is blocking and the socket becomes non-blocking only afterwards, so every connection
    // is open before the clock starts. TCP_NODELAY sends each small request at once.
    for (int n = 0; n < connections; ++n) {
        open[n].fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = Loopback(port);
        if (connect(open[n].fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
            std::perror("connect");
            std::exit(1);
        }
        const int on = 1;
        setsockopt(open[n].fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        fcntl(open[n].fd, F_SETFL, O_NONBLOCK);
        open[n].request = request;
    }
    long checked = 0;
    long failed = 0;
    const Clock::time_point begin = Clock::now();
    const Clock::time_point deadline = begin + kMeasureTime;
    char buffer[8192];
    while (checked < kMaxRequests && Clock::now() < deadline) {
        for (int n = 0; n < connections; ++n) {
            Connection& c = open[n];
            // A partial send leaves the rest for the next pass, and POLLOUT is asked for in the
            // meantime.
            if (c.sent < c.request.size()) {
                const ssize_t put = send(c.fd, c.request.data() + c.sent, c.request.size() - c.sent, MSG_NOSIGNAL);
                if (put > 0) {
                    c.sent += static_cast<std::size_t>(put);
                }
            }
            watches[n] = {c.fd, static_cast<short>(POLLIN | (c.sent < c.request.size() ? POLLOUT : 0)), 0};
        }
        // If no descriptor becomes ready within 1000 ms, this counts as one failure and ends the
        // measurement.
        if (poll(watches.data(), watches.size(), 1000) <= 0) {
            ++failed;  // nothing moved for a second
            break;
        }
        for (int n = 0; n < connections; ++n) {
            if ((watches[n].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            Connection& c = open[n];
            const ssize_t got = recv(c.fd, buffer, sizeof(buffer), 0);
            // A closed peer (0) or a receive error counts as one failure.
            if (got <= 0) {
                ++failed;
                continue;
            }
            c.received.append(buffer, static_cast<std::size_t>(got));
            const std::size_t head = c.received.find("\r\n\r\n");
            if (head == std::string::npos) {
                continue;
            }
            // Content-Length must appear inside the header; if not, the reply counts as failed and
            // its buffer is dropped.
            const std::size_t lengthAt = c.received.find("Content-Length: ");
            if (lengthAt == std::string::npos || lengthAt > head) {
                ++failed;
                c.received.clear();
                continue;
            }
            // The 16 skips "Content-Length: ". The reply is complete at head + 4 + length bytes: a
            // 100-byte header ending at head 96 with a body of 44 needs 144 bytes.
            const std::size_t length = std::strtoul(c.received.c_str() + lengthAt + 16, nullptr, 10);
            if (c.received.size() < head + 4 + length) {
                continue;
            }
            // The status line, the body bytes and the exact length must all match.
            const bool ok = c.received.compare(0, 15, "HTTP/1.1 200 OK") == 0 &&
                            c.received.compare(head + 4, length, body) == 0 && length == body.size();
            ok ? ++checked : ++failed;
            // Only the checked reply is erased; any bytes after it stay in the buffer.
            c.received.erase(0, head + 4 + length);
            c.sent = 0;  // the next request on the same connection
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    for (Connection& c : open) {
        close(c.fd);
    }
    // The elapsed time includes the last pass, which may run past the deadline.
    return {static_cast<double>(checked) / seconds, checked, failed};
}

// The baseline: evhttp on its own loop thread answering every request with a fixed body.
class MinimalServer {
public:
    explicit MinimalServer(const std::string& body) : body_(body) {
        base_ = event_base_new();
        http_ = evhttp_new(base_);
        evhttp_set_gencb(http_, &MinimalServer::Reply, this);
        port_ = FreePort();
        // If the port from FreePort cannot be bound, the program exits.
        if (evhttp_bind_socket(http_, "127.0.0.1", port_) != 0) {
            std::fprintf(stderr, "the minimal server did not bind\n");
            std::exit(1);
        }
        // The constructor returns only once the loop thread is dispatching. The zero timeout fires
        // inside event_base_dispatch and fulfils the promise that runs.wait blocks on.
        std::promise<void> looping;
        std::future<void> runs = looping.get_future();
        const timeval now{0, 0};
        event_base_once(base_, -1, EV_TIMEOUT,
                        [](evutil_socket_t, short, void* p) { static_cast<std::promise<void>*>(p)->set_value(); },
                        &looping, &now);
        thread_ = std::thread([this] { event_base_dispatch(base_); });
        runs.wait();
    }
    ~MinimalServer() {
        // Breaking the loop from another thread relies on evthread_use_pthreads having been
        // called, as main does, before the base is created.
        event_base_loopbreak(base_);
        thread_.join();
        evhttp_free(http_);
        event_base_free(base_);
    }
    std::uint16_t port() const { return port_; }

private:
    // Runs on the loop thread for every request, whatever its method or path, and replies with
    // body_.
    static void Reply(evhttp_request* request, void* self) {
        const std::string& body = static_cast<MinimalServer*>(self)->body_;
        evbuffer* reply = evbuffer_new();
        evbuffer_add(reply, body.data(), body.size());
        evhttp_send_reply(request, 200, "OK", reply);
        evbuffer_free(reply);
    }

    std::string body_;
    event_base* base_ = nullptr;
    evhttp* http_ = nullptr;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace
}  // namespace qj::bench

int main() {
    using namespace qj::bench;
    // This must come before any event base is created, because the minimal server's base is used
    // from two threads.
    evthread_use_pthreads();
    Installation installation;
    // The expected reply body, derived from the same pass phrase that Installation sets up.
    const std::string answer = qj::CPassCipher(Installation::PassPhrase()).Encrypt(kChallenge);
    bool allChecked = true;
    std::printf("POST /auth over keep-alive connections on 127.0.0.1, medians of %d back-to-back pairs of %lld ms runs\n",
                kRounds, static_cast<long long>(kMeasureTime.count()));
    for (const int connections : {16, 64}) {
        // The responder is started and stopped around each measurement, so every round begins with
        // a fresh server, just as the minimal server is rebuilt per call.
        const auto responder = [&] {
            const std::uint16_t port = FreePort();
            if (!qj::CAuthHttpServer::GetInstance().Start("127.0.0.1", port)) {
                std::fprintf(stderr, "the HTTP responder did not start\n");
                std::exit(1);
            }
            const Rate rate = Drive(port, connections, answer);
            qj::CAuthHttpServer::GetInstance().Stop();
            return rate;
        };
        const auto minimal = [&] {
            MinimalServer server(answer);
            return Drive(server.port(), connections, answer);
        };
        // The result turns false if any round of either connection count saw a failed reply.
        allChecked &= Compare(std::to_string(connections) + " connections", "CAuthHttpServer", "minimal evhttp",
                              responder, minimal);
    }
    return allChecked ? 0 : 1;
}
