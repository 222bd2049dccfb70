/*
 * Keeps each acquired named lock alive in a process-wide stack of owned lock objects, guarded by
 * one mutex. Closing pops the newest lock, and closing all clears the stack.
 */
#include "app/instance_mutex.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/instance_lock.h"

namespace qj {
namespace {

struct HeldLocks {
    std::mutex mutex;
    std::vector<std::unique_ptr<NamedInstanceLock>> locks;  // in the order taken; the last is the slot
};

HeldLocks& Held() {
    static HeldLocks* const held = new HeldLocks();  // never destroyed: released by the kernel at exit
    return *held;
}

}  // namespace

bool CreateInstanceMutex(const std::string& name) {
    bool alreadyExisted = false;
    std::unique_ptr<NamedInstanceLock> lock = NamedInstanceLock::Acquire(name, alreadyExisted);
    if (lock == nullptr) {
        // A null lock that did not already exist still reports success, but nothing is stored, so
        // a later CloseInstanceMutex pops an earlier lock instead.
        return !alreadyExisted;
    }
    HeldLocks& held = Held();
    std::lock_guard guard(held.mutex);
    held.locks.push_back(std::move(lock));
    return true;
}

void CloseInstanceMutex() {
    HeldLocks& held = Held();
    std::lock_guard guard(held.mutex);
    if (!held.locks.empty()) {
        held.locks.pop_back();
    }
}

void CloseAllInstanceMutexes() {
    HeldLocks& held = Held();
    std::lock_guard guard(held.mutex);
    held.locks.clear();
}

}  // namespace qj
