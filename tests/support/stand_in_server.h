#pragma once
// A stand-in for the vendor's management server: HTTPS on 127.0.0.1 with a certificate from a
// throw-away CA made at start, plus a plain-HTTP listener, answering each route as scripted.
//
//   StandInServer server;
//   server.Route("POST", BAR_INFO_PATH).Reply(200, R"({"code":200})");
//   SetInstallSettingsFile(WriteInstallJson(dir, server));
//   ... server.Requests() ...
//
// Free of GoogleTest, so tools and benchmarks link it too.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct evhttp;
struct evhttp_request;
struct event;
struct event_base;

namespace qj::test {

// One request as the server received it.
struct RecordedRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query as sent
    std::string path;    // path alone
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;
    bool tls = false;  // arrived on the HTTPS listener

    // The value of the first header called `name` (any case); empty when there is none.
    std::string Header(std::string_view name) const;

    // How many headers are called `name` (any case).
    int HeaderCount(std::string_view name) const;
};

// How one route answers. Setters return the route so that they chain; a route may be changed
// while the server runs, and the next request sees the change.
class ScriptedRoute {
public:
    // Answers `status` with `body` (the default: 200 and an empty body).
    ScriptedRoute& Reply(int status, std::string body = {});

    // Adds a response header.
    ScriptedRoute& Header(std::string name, std::string value);

    // Answers `status` with a Location header pointing at `location`.
    ScriptedRoute& Redirect(std::string location, int status = 302);

    // Answers 200 with the content of `file`, read from disk piece by piece as the client takes it.
    ScriptedRoute& File(std::filesystem::path file);

    // Announces the whole body's length, sends only its first `bytes` bytes (at least one),
    // then closes the connection.
    ScriptedRoute& CutOffAfter(std::size_t bytes);

    // Sends the headers and the first `bytes` bytes of the body, then nothing more for as long
    // as the client keeps the connection.
    ScriptedRoute& StallAfter(std::size_t bytes);

    enum class Mode { Whole, CutOff, Stall };
    struct Script {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::filesystem::path file;  // when set, the body comes from here
        Mode mode = Mode::Whole;
        std::size_t sendBytes = 0;  // for CutOff and Stall
    };

    // A copy of the current script.
    Script Current() const;

private:
    mutable std::mutex mutex_;
    Script script_;
};

// Where the listeners go; 0 picks a free port.
struct StandInOptions {
    std::uint16_t httpsPort = 0;
    std::uint16_t plainPort = 0;
};

// Runs its event loop on a thread of its own from construction to destruction. Throws
// std::runtime_error when it cannot start.
class StandInServer {
public:
    explicit StandInServer(StandInOptions options = {});
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    // The script of `method` `path` (path without query), created answering 200 with no body.
    // Requests to a path without a route get 404.
    ScriptedRoute& Route(const std::string& method, const std::string& path);

    // "https://127.0.0.1:<port>".
    std::string Origin() const;

    // "http://127.0.0.1:<port>" of the plain listener, which serves the same routes.
    std::string PlainOrigin() const;

    // Origin() + path.
    std::string Url(std::string_view path) const { return Origin() + std::string(path); }

    std::uint16_t HttpsPort() const { return httpsPort_; }
    std::uint16_t PlainPort() const { return plainPort_; }

    // The PEM file of the CA that signed the server's certificate (valid while the server lives).
    const std::filesystem::path& CaFile() const { return caFile_; }

    // Every request received so far, in order.
    std::vector<RecordedRequest> Requests() const;

    // Calls `observer` on the server's thread for each request as it arrives (tools log them).
    void OnRequest(std::function<void(const RecordedRequest&)> observer);

private:
    struct Tls;
    struct Stream;
    static void HandleTls(evhttp_request* request, void* self);
    static void HandlePlain(evhttp_request* request, void* self);
    void Handle(evhttp_request* request, bool tls);
    void StartStream(evhttp_request* request, const ScriptedRoute::Script& script);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<ScriptedRoute>> routes_;
    std::vector<RecordedRequest> requests_;
    std::function<void(const RecordedRequest&)> observer_;

    std::unique_ptr<Tls> tls_;
    std::filesystem::path folder_;
    std::filesystem::path caFile_;
    event_base* base_ = nullptr;
    event* stop_ = nullptr;
    evhttp* https_ = nullptr;
    evhttp* plain_ = nullptr;
    std::uint16_t httpsPort_ = 0;
    std::uint16_t plainPort_ = 0;
    std::vector<std::unique_ptr<Stream>> streams_;  // touched only on the server's thread
    std::thread thread_;
};

// What WriteInstallJson puts beside the server addresses.
struct InstallJsonOptions {
    std::string passPrefix = "qjtest123";
    long stallSeconds = 0;  // 0 leaves "stall_seconds" out
};

// Writes `dir`/install.json whose "main_server" and "update_server" are `server`'s origin and
// whose "ca_bundle" is its CA file; returns the file's path.
std::filesystem::path WriteInstallJson(const std::filesystem::path& dir, const StandInServer& server,
                                       const InstallJsonOptions& options = {});

}  // namespace qj::test
