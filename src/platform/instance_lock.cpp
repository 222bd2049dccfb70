/*
 * Implements NamedInstanceLock by binding a close-on-exec Unix stream socket to an abstract
 * address made of the prefix and the lock name. The bound descriptor is the lock, and closing it
 * in Release or in the destructor frees the name for the next process.
 */
#include "platform/instance_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace qj {
namespace {

constexpr char kAddressPrefix[] = "qj-named-lock:";

}  // namespace

std::unique_ptr<NamedInstanceLock> NamedInstanceLock::Acquire(const std::string& name,
                                                              bool& alreadyExisted) {
    alreadyExisted = false;
    const std::string address = std::string(kAddressPrefix) + name;
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    // The first byte stays zero: that makes the address abstract.
    if (address.size() + 1 > sizeof socketAddress.sun_path ||
        address.find('\0') != std::string::npos) {
        return nullptr;
    }
    std::memcpy(socketAddress.sun_path + 1, address.data(), address.size());
    // Only the bytes used are counted, so the address has no trailing zero. For the name "hub",
    // the address is 17 bytes after the zero byte and the length is offsetof + 18.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&socketAddress), length) != 0) {
        // Only EADDRINUSE means another holder; any other bind error leaves alreadyExisted false.
        alreadyExisted = errno == EADDRINUSE;
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<NamedInstanceLock>(new NamedInstanceLock(name, fd));
}

NamedInstanceLock::~NamedInstanceLock() {
    Release();
}

void NamedInstanceLock::Release() {
    // An fd_ of -1 marks a released lock, so a later Release or the destructor does nothing.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace qj
