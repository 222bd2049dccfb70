#pragma once
// The hand-over between an updated program and the copy that replaced it: the old process names
// itself in the new one's environment, and the new one waits for it to end before it claims the
// instance locks and its ports.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>

namespace qj {

// The environment variable that carries the pid of the process handing over.
inline constexpr char kHandoverPidVariable[] = "QJLANHUB_HANDOVER_PID";

// The environment entry (name, value) that names the calling process as the one handing over.
std::pair<std::string, std::string> HandoverEnvironmentEntry();

// Waits until process `pid` has ended (a zombie counts as ended), at most `limit`; true when it
// has ended or does not exist.
bool WaitForProcessEnd(pid_t pid, std::chrono::milliseconds limit);

// When the environment names a process handing over, removes the entry (so that programs started
// later do not wait too) and waits at most `limit` for that process to end. True when nothing was
// to be waited for or the process ended in time; false when it still runs. Call it at start-up
// before other threads exist, since it changes the environment.
bool WaitForHandoverPid(std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace qj
