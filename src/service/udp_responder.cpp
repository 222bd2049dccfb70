#include "service/udp_responder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "service/challenge_answer.h"
#include "settings/install_settings.h"

namespace qj {
namespace {

constexpr std::size_t kBufferSize = 1024;
// Bounds how long Stop waits for the thread to notice.
constexpr int kWaitMilliseconds = 50;

const char kBindFailedText[] = "IP或端口绑定失败，检查ip是否正确，端口是被占用";
const char kErrorCaption[] = "错误";

}  // namespace

CUdpResponder& CUdpResponder::GetInstance() {
    static CUdpResponder* const instance = new CUdpResponder();  // never destroyed: its thread may outlive main
    return *instance;
}

bool CUdpResponder::Start(const std::string& ip, std::uint16_t port) {
    if (thread_.joinable() || socket_ >= 0) {
        return false;
    }
    // Read once per start: the settings file is read at every call.
    const InstallSetting prefix = PassPrefix();
    if (!prefix.ok()) {
        ShowMessageBox(nullptr, prefix.error, kErrorCaption);
        return false;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const bool parsed = inet_pton(AF_INET, ip.c_str(), &address.sin_addr) == 1;

    // Close-on-exec: the self-update starts a new copy of the program, which must not inherit
    // the port.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (!parsed || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        ShowMessageBox(nullptr, kBindFailedText, kErrorCaption);
        return false;
    }

    socket_ = fd;
    running_.store(true);
    thread_ = std::thread(&CUdpResponder::ReceiveLoop, this, fd, prefix.value);
    return true;
}

void CUdpResponder::Stop() {
    if (!thread_.joinable() && socket_ < 0) {
        return;
    }
    running_.store(false);
    if (thread_.joinable()) {
        thread_.join();
    }
    // Closed only after the thread has ended, so the loop never waits on a closed socket.
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
}

void CUdpResponder::ReceiveLoop(int socket, std::string prefix) {
    while (running_.load()) {
        // poll rather than select: select cannot watch a descriptor numbered 1024 or above.
        pollfd watch{socket, POLLIN, 0};
        const int ready = poll(&watch, 1, kWaitMilliseconds);
        if (ready < 0) {
            if (errno != EINTR) {
                DebugOutput("select error:", errno);
            }
            continue;
        }
        // Every datagram already queued is answered before the next wait, one at a time in
        // arrival order; the wait costs a system call that a busy responder need not pay.
        while (ready > 0 && running_.load() && AnswerOne(socket, prefix)) {
        }
    }
}

bool CUdpResponder::AnswerOne(int socket, const std::string& prefix) {
    std::array<char, kBufferSize> buffer{};
    sockaddr_in source{};
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof(source);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t received = recvmsg(socket, &message, MSG_DONTWAIT);
    if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return false;
        }
        DebugOutput("recvfrom error:", errno);
        return false;
    }
    // Linux cuts an oversized datagram to the buffer silently; such a datagram gets no reply,
    // as when the receive itself fails for its size.
    if ((message.msg_flags & MSG_TRUNC) != 0) {
        DebugOutput("recvfrom error:", EMSGSIZE);
        return true;
    }

    const std::string_view request(buffer.data(), static_cast<std::size_t>(received));
    std::string reply = AnswerChallenge(prefix, ChallengeOf(request));
    reply.push_back('\0');
    if (sendto(socket, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&source),
               message.msg_namelen) < 0) {
        DebugOutput("sendto error:", errno);
    }
    return true;
}

}  // namespace qj
