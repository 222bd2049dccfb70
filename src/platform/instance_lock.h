#pragma once
// Machine-wide named locks: at most one process holds a given name, and the kernel releases it
// when that process ends, however it ends.
//
// A lock is a stream socket bound to the abstract Unix-socket address "qj-named-lock:" followed
// by the name (no trailing zero byte). Nothing is ever written to disk, so no stale lock can
// outlive its holder. The socket is close-on-exec: a started program does not inherit the lock.
// Abstract addresses are per network namespace, which on an ordinary machine means per machine.

#include <memory>
#include <string>

namespace qj {

// One held named lock; destroying it releases the lock.
class NamedInstanceLock {
public:
    // Takes the lock `name`. Null when it cannot be taken: `alreadyExisted` is then true when
    // another holder (this process included) has it, false when the system refused for another
    // reason.
    static std::unique_ptr<NamedInstanceLock> Acquire(const std::string& name, bool& alreadyExisted);

    ~NamedInstanceLock();
    NamedInstanceLock(const NamedInstanceLock&) = delete;
    NamedInstanceLock& operator=(const NamedInstanceLock&) = delete;

    // Gives the lock up now; later calls do nothing.
    void Release();

    // True until Release.
    bool held() const { return fd_ >= 0; }

    // The lock's name.
    const std::string& name() const { return name_; }

private:
    NamedInstanceLock(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}

    std::string name_;
    int fd_;
};

}  // namespace qj
