#pragma once
// The HTTP side of the key service: answers challenges sent as the body of POST /auth.

#include <cstdint>
#include <string>
#include <thread>

struct event_base;
struct evhttp;
struct evhttp_request;

namespace qj {

// An evhttp server with its own event-loop thread: 200 "OK" with the answer for POST /auth,
// 400 for GET and other paths, 501 for other methods. Start and Stop are called from one thread.
class CAuthHttpServer {
public:
    // The process's server, created on first use and never destroyed.
    static CAuthHttpServer& GetInstance();

    // Listens on `ip` (dotted IPv4; empty for every interface) and TCP `port`; false when the
    // pass-phrase prefix is unusable (after a message box), when the address cannot be bound
    // (nothing is left listening) or when the server already runs.
    bool Start(const std::string& ip, std::uint16_t port);

    // Ends the event loop, closes every connection and the listener; does nothing when not started.
    void Stop();

    // The request callback: POST goes to HandleAuth, anything else is refused with 400.
    // `server` is the CAuthHttpServer that registered it. Runs on the loop thread.
    static void OnRequest(evhttp_request* request, void* server);

    // Answers one POST: 200 with the answer for the body when the path is "/auth", else 400.
    void HandleAuth(evhttp_request* request);

    CAuthHttpServer(const CAuthHttpServer&) = delete;
    CAuthHttpServer& operator=(const CAuthHttpServer&) = delete;

private:
    CAuthHttpServer() = default;

    // Binds and listens on a close-on-exec socket and hands it to http_; false when it cannot.
    bool Listen(const std::string& ip, std::uint16_t port);

    event_base* base_ = nullptr;
    evhttp* http_ = nullptr;
    std::thread thread_;
    std::string prefix_;  // written by Start before the thread starts, read only by it after
};

}  // namespace qj
