/*
 * Waits for a given process, or for the one named by QJLANHUB_HANDOVER_PID, to end.
 * WaitForProcessEnd prefers a pidfd, which becomes readable when the process ends. Without one it
 * falls back to PollForEnd, which checks kill(pid, 0) and the /proc stat state every 20 ms.
 * WaitForHandoverPid validates and removes the variable before waiting.
 */
#include "platform/handover.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

namespace qj {
namespace {

using Clock = std::chrono::steady_clock;

// A process that has ended but whose parent has not collected it still answers kill(pid, 0).
bool IsZombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // The command name in parentheses may itself contain ')' or spaces, so the state letter is
    // read two characters after the last ')'. For example, "123 (a) b) Z 1" gives 'Z'.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool HasEnded(pid_t pid) {
    // EPERM from kill means the process exists but cannot be signalled, so only ESRCH counts as
    // ended.
    return (::kill(pid, 0) != 0 && errno == ESRCH) || IsZombie(pid);
}

// Without pidfd (old kernels, restricted sandboxes): look every 20 ms.
bool PollForEnd(pid_t pid, Clock::time_point deadline) {
    while (!HasEnded(pid)) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

std::pair<std::string, std::string> HandoverEnvironmentEntry() {
    return {kHandoverPidVariable, std::to_string(::getpid())};
}

bool WaitForProcessEnd(pid_t pid, std::chrono::milliseconds limit) {
    if (pid <= 0) {
        return true;
    }
    const Clock::time_point deadline = Clock::now() + limit;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        // ESRCH from pidfd_open means there is no such process, which counts as ended; other
        // errors fall back to polling.
        if (errno == ESRCH) {
            return true;
        }
        return PollForEnd(pid, deadline);
    }
    bool ended = false;
    for (;;) {
        // Rounded up, so that the wait never ends before the limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        // A remainder of zero or less polls with 0, so an expired deadline still gets one last
        // check.
        const int ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0) {
            ended = true;
            break;
        }
        // EINTR loops with a recomputed remainder, and a zero return before the deadline also
        // loops.
        if ((ready == 0 && Clock::now() >= deadline) || (ready < 0 && errno != EINTR)) {
            break;
        }
    }
    ::close(fd);
    return ended;
}

bool WaitForHandoverPid(std::chrono::milliseconds limit) {
    const char* value = std::getenv(kHandoverPidVariable);
    if (value == nullptr) {
        return true;
    }
    const std::string_view text(value);
    long pid = 0;
    // The whole value must be decimal digits, so "4321x" or an empty value fails. So do 0 and 1,
    // the caller's own pid and values above 0x7FFFFFFF.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    const bool valid = error == std::errc() && end == text.data() + text.size() && pid > 1 &&
                       pid != ::getpid() && pid <= 0x7FFFFFFF;
    ::unsetenv(kHandoverPidVariable);
    if (!valid) {
        return true;  // nothing sensible to wait for
    }
    return WaitForProcessEnd(static_cast<pid_t>(pid), limit);
}

}  // namespace qj
