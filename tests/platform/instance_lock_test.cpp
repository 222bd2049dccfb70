#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/instance_lock.h"
#include "support/temp_dir.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kChildNameVariable[] = "QJ_TEST_LOCK_NAME";
constexpr char kChildReportVariable[] = "QJ_TEST_LOCK_REPORT";

// Names of our own, so that copies of the program under test elsewhere are never disturbed.
std::string UniqueName(const char* what) {
    return std::string("test-") + what + "-" + std::to_string(::getpid());
}

// Runs in a child process started by StartHolder: takes the lock, reports "held" or "refused"
// in the report file and stays until killed (at most 30 s).
TEST(InstanceLockChild, HoldUntilKilled) {
    const char* name = std::getenv(kChildNameVariable);
    const char* report = std::getenv(kChildReportVariable);
    if (name == nullptr || report == nullptr) {
        GTEST_SKIP() << "only runs as the child of another test";
    }
    bool alreadyExisted = false;
    auto lock = NamedInstanceLock::Acquire(name, alreadyExisted);
    test::WriteFile(fs::path(report).concat(".tmp"), lock ? "held" : "refused");
    fs::rename(fs::path(report).concat(".tmp"), report);
    std::this_thread::sleep_for(std::chrono::seconds(30));
}

// A separate program (this test binary run again) that tries to take the lock `name`; returns
// its pid once it has reported in `report`.
pid_t StartHolder(const std::string& name, const fs::path& report) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(kChildNameVariable, name.c_str(), 1);
        ::setenv(kChildReportVariable, report.c_str(), 1);
        ::execl("/proc/self/exe", "platform_tests", "--gtest_filter=InstanceLockChild.HoldUntilKilled",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!fs::exists(report) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

void KillAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST(NamedInstanceLock, OneHolderPerNameInsideAProcess) {
    const std::string name = UniqueName("same");
    bool alreadyExisted = true;
    auto first = NamedInstanceLock::Acquire(name, alreadyExisted);
    ASSERT_TRUE(first);
    EXPECT_FALSE(alreadyExisted);
    EXPECT_TRUE(first->held());

    EXPECT_FALSE(NamedInstanceLock::Acquire(name, alreadyExisted));
    EXPECT_TRUE(alreadyExisted);
    auto other = NamedInstanceLock::Acquire(name + "-other", alreadyExisted);
    EXPECT_TRUE(other);  // names are independent

    first->Release();
    EXPECT_FALSE(first->held());
    first->Release();  // a second release does nothing
    auto again = NamedInstanceLock::Acquire(name, alreadyExisted);
    EXPECT_TRUE(again);
    EXPECT_FALSE(alreadyExisted);
    again.reset();  // destruction releases too
    EXPECT_TRUE(NamedInstanceLock::Acquire(name, alreadyExisted));
}

TEST(NamedInstanceLock, HeldByAnotherProcessUntilItIsKilled) {
    test::TempDir dir;
    const std::string name = UniqueName("killed");
    const pid_t holder = StartHolder(name, dir / "report");
    ASSERT_GT(holder, 0);
    ASSERT_EQ(test::ReadFile(dir / "report"), "held");

    bool alreadyExisted = false;
    EXPECT_FALSE(NamedInstanceLock::Acquire(name, alreadyExisted));
    EXPECT_TRUE(alreadyExisted);

    KillAndReap(holder);
    auto lock = NamedInstanceLock::Acquire(name, alreadyExisted);
    EXPECT_TRUE(lock);
    EXPECT_FALSE(alreadyExisted);

    // And the other way round: while this process holds it, another is refused.
    const pid_t refused = StartHolder(name, dir / "report2");
    EXPECT_EQ(test::ReadFile(dir / "report2"), "refused");
    KillAndReap(refused);
}

TEST(NamedInstanceLock, NotHandedOnToAStartedProgram) {
    test::TempDir dir;
    const std::string name = UniqueName("exec");
    const fs::path report = dir / "report";
    const pid_t child = ::fork();
    if (child == 0) {
        bool alreadyExisted = false;
        auto lock = NamedInstanceLock::Acquire(name, alreadyExisted);
        test::WriteFile(fs::path(report).concat(".tmp"), lock ? "held" : "refused");
        fs::rename(fs::path(report).concat(".tmp"), report);
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!fs::exists(report) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The lock was taken before the exec; once the child runs sleep it must be free again while
    // the child still lives.
    bool free = false;
    while (!free && Clock::now() < deadline) {
        bool alreadyExisted = false;
        free = NamedInstanceLock::Acquire(name, alreadyExisted) != nullptr;
        if (!free) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(test::ReadFile(report), "held");
    EXPECT_TRUE(free);
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0);  // still running
    KillAndReap(child);
}

}  // namespace
}  // namespace qj
