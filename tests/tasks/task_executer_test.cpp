#include "tasks/task_executer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window_handle.h"
#include "tasks/job_status.h"
#include "tasks/singleton.h"

namespace qj {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

// A window that records posted messages and lets the test wait for them.
class RecordingWindow : public WindowHandle {
public:
    using Message = std::tuple<unsigned, std::uintptr_t, std::intptr_t>;

    void Post(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.emplace_back(msg, wParam, lParam);
        changed_.notify_all();
    }

    bool WaitForCount(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return messages_.size() >= count; });
    }

    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
};

// Held open by the test so that a job stays running while the test posts more.
std::mutex gGateMutex;
std::condition_variable gGateChanged;
bool gGateOpen = false;
bool gInteractiveSeen = false;

void SetGate(bool open) {
    {
        std::lock_guard<std::mutex> lock(gGateMutex);
        gGateOpen = open;
    }
    gGateChanged.notify_all();
}

void SelfUpdateLikeJob(WindowHandle* target) {
    JobStatusScope status(target, JOB_SELF_UPDATE);
    std::unique_lock<std::mutex> lock(gGateMutex);
    gGateChanged.wait_for(lock, kPatience, [] { return gGateOpen; });
}

void ClientPackageLikeJob(WindowHandle* target, bool interactive) {
    JobStatusScope status(target, JOB_CLIENT_PACKAGE);
    gInteractiveSeen = interactive;
}

void FailingJob(WindowHandle* target, bool) {
    JobStatusScope status(target, JOB_CLIENT_PACKAGE);
    throw std::runtime_error("unpack failed");
}

RecordingWindow::Message Status(JobKind kind, JobPhase phase) {
    return {WM_JOB_STATUS, kind, phase};
}

TEST(JobStatus, MessageNumberAndCodes) {
    EXPECT_EQ(WM_JOB_STATUS, 0x464u);
    EXPECT_EQ(JOB_CLIENT_PACKAGE, 1u);
    EXPECT_EQ(JOB_SELF_UPDATE, 2u);
    EXPECT_EQ(JOB_BEGINS, 0);
    EXPECT_EQ(JOB_ENDED, 1);
}

TEST(JobStatus, ScopePostsBeginThenEndAlsoWhenLeftByException) {
    RecordingWindow window;
    EXPECT_THROW(FailingJob(&window, true), std::runtime_error);
    EXPECT_EQ(window.Messages(), (std::vector<RecordingWindow::Message>{
                                     Status(JOB_CLIENT_PACKAGE, JOB_BEGINS),
                                     Status(JOB_CLIENT_PACKAGE, JOB_ENDED)}));
    EXPECT_NO_THROW(ClientPackageLikeJob(nullptr, false));
}

TEST(Singleton, OneInstanceForEveryThread) {
    std::vector<CTaskExecuter*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = CTaskExecuter::GetInstance(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_NE(seen.front(), nullptr);
    for (CTaskExecuter* instance : seen) {
        EXPECT_EQ(instance, seen.front());
    }
    EXPECT_EQ(CTaskExecuter::GetInstance(), seen.front());
}

// The executer as the program uses it: one worker, automatic ids without upper end, both
// jobs under the shared id, status messages to the dialog.
TEST(TaskExecuter, SharedIdJobsWithStatusMessages) {
    CTaskExecuter* executer = CTaskExecuter::GetInstance();
    RecordingWindow window;
    SetGate(false);
    EXPECT_EQ(executer->AddTask(UPDATE_TASK_ID, SelfUpdateLikeJob, &window), 0u);  // before Init

    ASSERT_EQ(executer->Init(1, 0, 0), 0);
    EXPECT_EQ(executer->Init(1, 0, 0), 2);
    EXPECT_EQ(executer->AddTask(UPDATE_TASK_ID, SelfUpdateLikeJob, &window), UPDATE_TASK_ID);
    ASSERT_TRUE(window.WaitForCount(1));  // the job has begun and holds the id
    EXPECT_EQ(executer->AddTask(UPDATE_TASK_ID, ClientPackageLikeJob, &window, true), 0u);
    EXPECT_EQ(executer->AddTask(UPDATE_TASK_ID, SelfUpdateLikeJob, &window), 0u);
    SetGate(true);
    ASSERT_TRUE(window.WaitForCount(2));

    // The id is free once the job has returned; the worker erases it before its next job, so
    // a job with an automatic id that has begun proves the first one is gone.
    EXPECT_EQ(executer->AddTask(0, ClientPackageLikeJob, &window, false), 1u);
    ASSERT_TRUE(window.WaitForCount(4));
    gInteractiveSeen = false;
    EXPECT_EQ(executer->AddTask(UPDATE_TASK_ID, ClientPackageLikeJob, &window, true), UPDATE_TASK_ID);
    ASSERT_TRUE(window.WaitForCount(6));
    // Its end message is posted from inside Run, so id 100 may still be taken here.
    EXPECT_EQ(executer->AddTask(0, FailingJob, &window, true), 1u);
    ASSERT_TRUE(window.WaitForCount(8));
    EXPECT_EQ(executer->Stop(10'000), 0);
    EXPECT_TRUE(gInteractiveSeen);

    EXPECT_EQ(window.Messages(), (std::vector<RecordingWindow::Message>{
                                     Status(JOB_SELF_UPDATE, JOB_BEGINS),
                                     Status(JOB_SELF_UPDATE, JOB_ENDED),
                                     Status(JOB_CLIENT_PACKAGE, JOB_BEGINS),
                                     Status(JOB_CLIENT_PACKAGE, JOB_ENDED),
                                     Status(JOB_CLIENT_PACKAGE, JOB_BEGINS),
                                     Status(JOB_CLIENT_PACKAGE, JOB_ENDED),
                                     Status(JOB_CLIENT_PACKAGE, JOB_BEGINS),
                                     Status(JOB_CLIENT_PACKAGE, JOB_ENDED)}));
    // Stopped: the executer refuses work until started again.
    EXPECT_EQ(executer->AddTask(UPDATE_TASK_ID, SelfUpdateLikeJob, &window), 0u);
}

}  // namespace
}  // namespace qj
