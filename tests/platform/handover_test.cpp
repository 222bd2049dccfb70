/*
 * Tests the hand-over helpers. HandoverEnvironmentEntry names the current pid under
 * QJLANHUB_HANDOVER_PID. WaitForProcessEnd waits until a pid has ended or a limit has passed.
 * WaitForHandoverPid reads that variable, removes it from the environment and waits for the named
 * process. Forked children that sleep for a set time stand for the process being waited on. Each
 * test collects its children with waitpid so that no zombie is left for later tests.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/handover.h"

namespace qj {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A child process that ends after `lifetime`.
pid_t StartChild(milliseconds lifetime) {
    // The child leaves with _exit, so it does not run the exit handlers it inherited from the test
    // process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::usleep(static_cast<useconds_t>(lifetime.count() * 1000));
        ::_exit(0);
    }
    return pid;
}

void KillAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(Handover, EntryNamesThisProcess) {
    const auto [name, value] = HandoverEnvironmentEntry();
    EXPECT_EQ(name, "QJLANHUB_HANDOVER_PID");
    EXPECT_EQ(value, std::to_string(::getpid()));
}

TEST(Handover, WaitsForTheProcessToEnd) {
    const pid_t child = StartChild(milliseconds(300));
    ASSERT_GT(child, 0);
    const auto start = Clock::now();
    EXPECT_TRUE(WaitForProcessEnd(child, std::chrono::seconds(10)));
    const auto waited = Clock::now() - start;
    // Timing starts after the fork, when the child is already sleeping, so the lower bound stays
    // below its 300 ms lifetime.
    EXPECT_GE(waited, milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(10));
    ::waitpid(child, nullptr, 0);
}

TEST(Handover, GivesUpAfterTheLimit) {
    // Lives far longer than the 300 ms limit, so only the limit can end the wait.
    const pid_t child = StartChild(milliseconds(30000));
    ASSERT_GT(child, 0);
    const auto start = Clock::now();
    EXPECT_FALSE(WaitForProcessEnd(child, milliseconds(300)));
    EXPECT_GE(Clock::now() - start, milliseconds(300));
    KillAndReap(child);
}

TEST(Handover, AnEndedButUncollectedProcessCountsAsEnded) {
    const pid_t child = StartChild(milliseconds(0));
    ASSERT_GT(child, 0);
    siginfo_t info{};
    // Wait for the end without collecting it, so that the child stays a zombie.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    // The zombie keeps its pid, yet it must count as ended and not as running.
    EXPECT_TRUE(WaitForProcessEnd(child, milliseconds(2000)));
    ::waitpid(child, nullptr, 0);
    // Once collected, the pid no longer exists; this also counts as ended.
    EXPECT_TRUE(WaitForProcessEnd(child, milliseconds(2000)));  // gone altogether
}

TEST(Handover, WaitForHandoverPidReadsAndClearsTheEnvironment) {
    ::unsetenv(kHandoverPidVariable);
    // With no variable set there is nothing to wait for, so the call returns true at once.
    EXPECT_TRUE(WaitForHandoverPid(milliseconds(100)));

    // Each value must give true within 100 ms, so none of them is waited on. That includes "1",
    // whose process would outlast the limit, and a number too large for pid_t.
    for (const char* garbage : {"", "abc", "12x", "-5", "1", "99999999999999999999"}) {
        SCOPED_TRACE(garbage);
        ::setenv(kHandoverPidVariable, garbage, 1);
        EXPECT_TRUE(WaitForHandoverPid(milliseconds(100)));
        // The variable is removed even when its value is refused, so a program started later does
        // not inherit it.
        EXPECT_EQ(std::getenv(kHandoverPidVariable), nullptr);
    }

    const pid_t ending = StartChild(milliseconds(200));
    ::setenv(kHandoverPidVariable, std::to_string(ending).c_str(), 1);
    EXPECT_TRUE(WaitForHandoverPid(std::chrono::seconds(10)));
    EXPECT_EQ(std::getenv(kHandoverPidVariable), nullptr);
    ::waitpid(ending, nullptr, 0);

    const pid_t staying = StartChild(milliseconds(30000));
    ::setenv(kHandoverPidVariable, std::to_string(staying).c_str(), 1);
    // The wait reports failure once the limit passes, and the variable is still removed.
    EXPECT_FALSE(WaitForHandoverPid(milliseconds(300)));
    EXPECT_EQ(std::getenv(kHandoverPidVariable), nullptr);
    KillAndReap(staying);
}

}  // namespace
}  // namespace qj
