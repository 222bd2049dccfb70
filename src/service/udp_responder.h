#pragma once
// The UDP side of the key service: answers challenge datagrams from the guest PCs.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace qj {

// One UDP socket and one receive thread that answers every datagram with the transform of
// its challenge followed by one zero byte. Start and Stop are called from one thread.
class CUdpResponder {
public:
    // The process's responder, created on first use and never destroyed.
    static CUdpResponder& GetInstance();

    // Binds `ip` (dotted IPv4, "0.0.0.0" for every interface) and `port` and starts answering;
    // false, after a message box, when the pass-phrase prefix is unusable or the bind fails,
    // and false when the responder already runs.
    bool Start(const std::string& ip, std::uint16_t port);

    // Ends the receive thread and closes the socket; does nothing when not started.
    void Stop();

    CUdpResponder(const CUdpResponder&) = delete;
    CUdpResponder& operator=(const CUdpResponder&) = delete;

private:
    CUdpResponder() = default;

    // The receive thread's body: answers datagrams on `socket` until running_ is cleared.
    void ReceiveLoop(int socket, std::string prefix);

    // Receives one datagram from `socket` without waiting and answers it; false when none was
    // waiting or the receive failed.
    bool AnswerOne(int socket, const std::string& prefix);

    std::atomic<bool> running_{false};
    std::thread thread_;
    int socket_ = -1;
};

}  // namespace qj
