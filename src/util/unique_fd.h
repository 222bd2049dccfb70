#pragma once
// A file descriptor owned by one object and closed on every way out.

#include <unistd.h>

namespace qj {

// Owns a descriptor (or none, -1); closes it on destruction. Movable, not copyable.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }

    // The descriptor, or -1.
    int get() const { return fd_; }

    // True when a descriptor is held.
    bool valid() const { return fd_ >= 0; }

    // Closes now; false when the kernel reports a late write error.
    bool Close() {
        if (fd_ < 0) {
            return true;
        }
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_;
};

}  // namespace qj
