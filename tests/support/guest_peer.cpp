/*
 * Test-side peers that talk to a running service over 127.0.0.1. UDP guests send one datagram and
 * wait for the reply on the same socket. HttpGuest writes raw request bytes over one TCP
 * connection and parses replies out of what it has read. Bytes read but not yet used stay in
 * pending_, so repeated ReadReply calls read several replies on one kept-alive connection in turn.
 * closed_ records that the server ended the connection, which frames close-delimited bodies and
 * answers ClosedByPeer. Every wait is bounded by a deadline that is polled on the socket.
 */
#include "support/guest_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qj::test {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Address(const std::string& host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    return address;
}

// The port the kernel chose for a socket bound to port 0; 0 when the local address cannot be read.
std::uint16_t BoundPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// Milliseconds left until `deadline`, at least 0.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

// Waits until the socket is readable or the peer has closed, up to `deadline`. A poll interrupted
// by a signal is restarted with the time still left, so a deadline already passed becomes a 0 ms
// poll that only checks. False on timeout or poll error.
bool WaitReadable(int socket, Clock::time_point deadline) {
    for (;;) {
        pollfd watch{socket, POLLIN, 0};
        const int ready = poll(&watch, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0;
    }
}

// Each byte goes through unsigned char, so bytes above 127 reach tolower without becoming
// negative.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Strips only spaces and tabs: "  text/plain\t" gives "text/plain", and an all-blank text gives an
// empty one.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// The kernel picks a free TCP port, and the same number is then tried for UDP; only a number both
// binds accept is returned. Both sockets are closed before returning, so the port is only likely
// to be free. After 50 failed tries the result is 0.
std::uint16_t FreePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Address("127.0.0.1", 0);
        if (tcp < 0 || bind(tcp, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            if (tcp >= 0) {
                close(tcp);
            }
            continue;
        }
        const std::uint16_t port = BoundPort(tcp);
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        address = Address("127.0.0.1", port);
        const bool udpFree = udp >= 0 && bind(udp, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        if (udp >= 0) {
            close(udp);
        }
        close(tcp);
        if (udpFree && port != 0) {
            return port;
        }
    }
    return 0;
}

// Binding without listen() holds the port while connects to it are refused. On failure port_ stays
// 0, and the destructor still closes any socket that was made.
RefusingPort::RefusingPort() : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = Address("127.0.0.1", 0);
    if (socket_ >= 0 && bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        port_ = BoundPort(socket_);
    }
}

RefusingPort::~RefusingPort() {
    if (socket_ >= 0) {
        close(socket_);
    }
}

// Binding to port 0 gives an ephemeral port. When creation or binding fails socket_ is -1; then
// Send and Receive fail and LocalPort is 0.
UdpGuest::UdpGuest() {
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Address("127.0.0.1", 0);
    if (socket_ >= 0 && bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(socket_);
        socket_ = -1;
    }
}

UdpGuest::~UdpGuest() {
    if (socket_ >= 0) {
        close(socket_);
    }
}

bool UdpGuest::Send(std::uint16_t port, std::string_view datagram, const std::string& host) {
    if (socket_ < 0) {
        return false;
    }
    const sockaddr_in address = Address(host, port);
    const ssize_t sent = sendto(socket_, datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // A partial send counts as a failure.
    return sent == static_cast<ssize_t>(datagram.size());
}

std::optional<std::string> UdpGuest::Receive(milliseconds timeout) {
    if (socket_ < 0 || !WaitReadable(socket_, Clock::now() + timeout)) {
        return std::nullopt;
    }
    // 65536 bytes holds any UDP payload, so a datagram is never cut short. An empty datagram
    // yields an empty string, unlike a timeout, which yields none.
    std::vector<char> buffer(65536);
    const ssize_t received = recv(socket_, buffer.data(), buffer.size(), 0);
    if (received < 0) {
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(received));
}

std::uint16_t UdpGuest::LocalPort() const {
    return socket_ >= 0 ? BoundPort(socket_) : 0;
}

// The reply is read on the socket that sent, so the service must answer to the sender's address
// and port. The socket closes on return, and any later reply is lost.
std::optional<std::string> UdpExchange(std::uint16_t port, std::string_view datagram, milliseconds timeout) {
    UdpGuest guest;
    if (!guest.Send(port, datagram)) {
        return std::nullopt;
    }
    return guest.Receive(timeout);
}

// Lookup is exact on the stored keys, which ReadReply lower-cased, so `name` must be given in
// lower case.
std::optional<std::string> HttpReply::Header(const std::string& name) const {
    const auto found = headers.find(name);
    if (found == headers.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string HttpRequestText(const std::string& method, const std::string& target, std::string_view body,
                            const std::string& version, const std::string& extraHeaders) {
    std::string text = method + " " + target + " " + version + "\r\nHost: 127.0.0.1\r\n" + extraHeaders;
    if (!body.empty() || method == "POST") {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "\r\n";
    text.append(body);
    return text;
}

// A blocking connect; a refused or failed connection leaves socket_ at -1.
HttpGuest::HttpGuest(std::uint16_t port, const std::string& host) {
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Address(host, port);
    if (socket_ >= 0 && connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(socket_);
        socket_ = -1;
    }
}

HttpGuest::~HttpGuest() {
    if (socket_ >= 0) {
        close(socket_);
    }
}

// Loops over partial sends and restarts on EINTR. MSG_NOSIGNAL turns a write to a closed
// connection into an error return instead of a SIGPIPE that would end the test process.
bool HttpGuest::SendRaw(std::string_view bytes) {
    while (socket_ >= 0 && !bytes.empty()) {
        const ssize_t sent = send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return socket_ >= 0;
}

// An orderly close (0 bytes) and a receive error both set closed_, after which no read is tried
// again. A timeout leaves closed_ false.
bool HttpGuest::ReadMore(Clock::time_point deadline) {
    if (socket_ < 0 || closed_ || !WaitReadable(socket_, deadline)) {
        return false;
    }
    char buffer[16384];
    const ssize_t received = recv(socket_, buffer, sizeof(buffer), 0);
    if (received <= 0) {
        closed_ = true;
        return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(received));
    return true;
}

// Takes from pending_ only the bytes of this reply and leaves any bytes of a following reply for
// the next call. One deadline covers the head and the body together.
std::optional<HttpReply> HttpGuest::ReadReply(milliseconds timeout, bool noBody) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::size_t headEnd;
    while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(deadline)) {
            return std::nullopt;
        }
    }

    HttpReply reply;
    const std::string head = pending_.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // For "HTTP/1.1 404 Not Found" this gives version "HTTP/1.1", status 404 and reason "Not
    // Found". With no second space the status runs to the end of the line and the reason is empty.
    const std::size_t firstSpace = statusLine.find(' ');
    const std::size_t secondSpace = statusLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos) {
        return std::nullopt;
    }
    reply.version = statusLine.substr(0, firstSpace);
    reply.status = std::atoi(statusLine.substr(firstSpace + 1, secondSpace - firstSpace - 1).c_str());
    reply.reason = secondSpace == std::string::npos ? std::string() : statusLine.substr(secondSpace + 1);
    // Header lines start after the status line. Lines without a colon are skipped, and a repeated
    // name keeps its last value.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            reply.headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
        }
    }
    // Drops the head and the four bytes of CRLF CRLF that end it.
    pending_.erase(0, headEnd + 4);

    // Replies that carry no body by rule: 1xx, 204, 304, and any reply marked by `noBody`, such as
    // a reply to HEAD.
    const bool bodyless = noBody || reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
    const auto length = reply.Header("content-length");
    const auto encoding = reply.Header("transfer-encoding");
    if (bodyless) {
        return reply;
    }
    // Chunked framing wins over any Content-Length. Each round waits for the hex size line, then
    // for the data and its CRLF. For "5\r\nhello\r\n", sizeEnd is 1, so 1 + 2 + 5 + 2 = 10 bytes
    // are needed. strtoul stops at ';', so chunk extensions are ignored.
    if (encoding && Lower(*encoding) == "chunked") {
        for (;;) {
            std::size_t sizeEnd;
            while ((sizeEnd = pending_.find("\r\n")) == std::string::npos) {
                if (!ReadMore(deadline)) {
                    return std::nullopt;
                }
            }
            const std::size_t size = std::strtoul(pending_.substr(0, sizeEnd).c_str(), nullptr, 16);
            while (pending_.size() < sizeEnd + 2 + size + 2) {
                if (!ReadMore(deadline)) {
                    return std::nullopt;
                }
            }
            reply.body.append(pending_, sizeEnd + 2, size);
            pending_.erase(0, sizeEnd + 2 + size + 2);
            // The zero chunk ends the body after its size line and one CRLF.
            if (size == 0) {
                return reply;
            }
        }
    }
    // Bytes past `size` stay in pending_ for the next reply on the connection.
    if (length) {
        const std::size_t size = std::strtoul(length->c_str(), nullptr, 10);
        while (pending_.size() < size) {
            if (!ReadMore(deadline)) {
                return std::nullopt;
            }
        }
        reply.body = pending_.substr(0, size);
        pending_.erase(0, size);
        return reply;
    }
    // Neither length nor chunks: the body ends with the connection.
    while (ReadMore(deadline)) {
    }
    // Reading stopped at the deadline rather than at the close, so where the body ends is unknown.
    if (!closed_) {
        return std::nullopt;
    }
    reply.body = std::move(pending_);
    pending_.clear();
    return reply;
}

std::optional<HttpReply> HttpGuest::Post(const std::string& target, std::string_view body, milliseconds timeout) {
    if (!SendRaw(HttpRequestText("POST", target, body))) {
        return std::nullopt;
    }
    return ReadReply(timeout);
}

// True only when the close arrived and no byte was left unread, including bytes left over from
// earlier replies.
bool HttpGuest::ClosedByPeer(milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (ReadMore(deadline)) {
    }
    return closed_ && pending_.empty();
}

}  // namespace qj::test
