#pragma once
// A guest PC as the key service sees it: sends challenges over UDP and HTTP and reads the replies.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qj::test {

using std::chrono::milliseconds;

// A port number that was free for both UDP and TCP on 127.0.0.1 a moment ago.
std::uint16_t FreePort();

// A TCP port of 127.0.0.1 bound but not listening while the object lives: connections to it
// are refused at once, and nobody else can take the port meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // The port number; 0 when no port could be bound.
    std::uint16_t port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// A UDP socket of a guest on an ephemeral port of 127.0.0.1; several may send at once.
class UdpGuest {
public:
    UdpGuest();
    ~UdpGuest();
    UdpGuest(const UdpGuest&) = delete;
    UdpGuest& operator=(const UdpGuest&) = delete;

    // Sends `datagram` as one datagram to `host`:`port`; false when the send fails.
    bool Send(std::uint16_t port, std::string_view datagram, const std::string& host = "127.0.0.1");

    // The next datagram received (up to 64 KiB), or none when nothing came within `timeout`.
    std::optional<std::string> Receive(milliseconds timeout);

    // The local port the guest sends from.
    std::uint16_t LocalPort() const;

private:
    int socket_ = -1;
};

// Sends `datagram` from a fresh guest socket and returns the reply, or none within `timeout`.
std::optional<std::string> UdpExchange(std::uint16_t port, std::string_view datagram,
                                       milliseconds timeout = milliseconds(2000));

// One HTTP reply as read off the wire.
struct HttpReply {
    std::string version;                         // "HTTP/1.1"
    int status = 0;                              // 200
    std::string reason;                          // "OK"
    std::map<std::string, std::string> headers;  // names lower-cased, values trimmed
    std::string body;

    // The value of header `name` (lower-case), or none.
    std::optional<std::string> Header(const std::string& name) const;
};

// A raw HTTP request text: `method` `target` `version`, a Host header, `extraHeaders` (each
// ending in "\r\n"), a Content-Length when `body` is given or the method is POST, then `body`.
std::string HttpRequestText(const std::string& method, const std::string& target, std::string_view body = {},
                            const std::string& version = "HTTP/1.1", const std::string& extraHeaders = {});

// A TCP connection of a guest to `host`:`port`, for raw requests and keep-alive.
class HttpGuest {
public:
    // Connects at once; connected() tells whether it worked.
    explicit HttpGuest(std::uint16_t port, const std::string& host = "127.0.0.1");
    ~HttpGuest();
    HttpGuest(const HttpGuest&) = delete;
    HttpGuest& operator=(const HttpGuest&) = delete;

    // True while the connection is established (as far as this side knows).
    bool connected() const { return socket_ >= 0; }

    // Writes all of `bytes`; false when the connection fails.
    bool SendRaw(std::string_view bytes);

    // Reads one reply: status line, headers, then a body framed by Content-Length, by chunks, or
    // by the close of the connection when it has neither. `noBody` for replies to HEAD. None when
    // no complete reply came within `timeout`.
    std::optional<HttpReply> ReadReply(milliseconds timeout = milliseconds(2000), bool noBody = false);

    // SendRaw of HttpRequestText("POST", target, body) then ReadReply.
    std::optional<HttpReply> Post(const std::string& target, std::string_view body,
                                  milliseconds timeout = milliseconds(2000));

    // True when the server closed the connection within `timeout` with no further bytes.
    bool ClosedByPeer(milliseconds timeout = milliseconds(2000));

private:
    // Reads more bytes into pending_; false on close, error or timeout (closed_ tells which).
    bool ReadMore(std::chrono::steady_clock::time_point deadline);

    int socket_ = -1;
    bool closed_ = false;
    std::string pending_;
};

}  // namespace qj::test
