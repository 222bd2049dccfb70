/*
 * Runs the built program as separate processes and checks how it reacts to the two named instance
 * locks "QJLanHub" and "win32program". LockHeld probes a lock by trying to take it from the test
 * process. A second copy, or any foreign holder of "win32program", must make the program exit with
 * code 0 and show kRefusal. A foreign holder of "QJLanHub" alone must make it exit with code 0 and
 * show nothing. Killing the program must free both locks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/instance_lock.h"
#include "support/program_under_test.h"
#include "support/temp_dir.h"

namespace qj {
namespace {

using namespace std::chrono_literals;
using test::ProgramUnderTest;

constexpr char kRefusal[] =
    "提示: 检测到旧版本：“岚雀加速器网吧微服务端”，正在运行，请先退出服务或者杀掉进程后，运行新的微端服务程序！\n";

// True while some process holds the lock `name`.
bool LockHeld(const std::string& name) {
    bool alreadyExisted = false;
    // The returned lock is destroyed on return, so a successful probe frees the lock again at
    // once.
    auto lock = NamedInstanceLock::Acquire(name, alreadyExisted);
    // Counts as held only when Acquire fails because the name already exists; a failure without
    // alreadyExisted counts as free.
    return lock == nullptr && alreadyExisted;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        installJson_ = settings_ / "install.json";
        test::WriteFile(installJson_, R"({"pass_prefix" : "qjlanh000", "main_server" : "https://127.0.0.1:9",
                                          "update_server" : "https://127.0.0.1:9"})");
        // A copy already running here would hold the lock and break every test below.
        ASSERT_FALSE(LockHeld("QJLanHub")) << "another QJLanHub runs on this machine";
    }

    test::TempDir settings_;
    std::filesystem::path installJson_;
};

TEST_F(SingleInstanceTest, SecondCopyIsRefusedWhileTheFirstKeepsRunning) {
    ProgramUnderTest first(installJson_);
    ASSERT_TRUE(first.Start());
    // The second copy starts only once the first has taken the lock, so the two cannot race for
    // it.
    ASSERT_TRUE(ProgramUnderTest::WaitUntil([] { return LockHeld("QJLanHub"); }, 20s)) << first.ErrorOutput();

    ProgramUnderTest second(installJson_);
    ASSERT_TRUE(second.Start());
    // A refused copy still ends with exit code 0.
    EXPECT_EQ(second.WaitForExit(20s), 0);
    EXPECT_EQ(second.Boxes(), kRefusal);
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(first.Boxes(), "");
}

TEST_F(SingleInstanceTest, ForeignHolderOfTheProgramLockAloneGivesASilentExit) {
    bool alreadyExisted = false;
    // The test process itself is the foreign holder; the lock is freed when `held` goes out of
    // scope.
    auto held = NamedInstanceLock::Acquire("QJLanHub", alreadyExisted);
    ASSERT_NE(held, nullptr);
    ProgramUnderTest program(installJson_);
    ASSERT_TRUE(program.Start());
    EXPECT_EQ(program.WaitForExit(20s), 0);
    EXPECT_EQ(program.Boxes(), "");
}

TEST_F(SingleInstanceTest, ForeignHolderOfTheOlderGenerationLockGetsTheRefusal) {
    bool alreadyExisted = false;
    auto held = NamedInstanceLock::Acquire("win32program", alreadyExisted);
    ASSERT_NE(held, nullptr);
    ProgramUnderTest program(installJson_);
    ASSERT_TRUE(program.Start());
    EXPECT_EQ(program.WaitForExit(20s), 0);
    EXPECT_EQ(program.Boxes(), kRefusal);
    // The refused program has ended without leaving the program lock taken.
    EXPECT_FALSE(LockHeld("QJLanHub"));
}

TEST_F(SingleInstanceTest, LocksComeFreeWhenTheProgramIsKilled) {
    ProgramUnderTest program(installJson_);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(ProgramUnderTest::WaitUntil([] { return LockHeld("QJLanHub"); }, 20s));
    EXPECT_TRUE(LockHeld("win32program"));
    program.Kill();
    // The program does not release the locks itself here; up to 5 s are allowed for them to come
    // free.
    EXPECT_TRUE(ProgramUnderTest::WaitUntil([] { return !LockHeld("QJLanHub") && !LockHeld("win32program"); }, 5s));
}

}  // namespace
}  // namespace qj
