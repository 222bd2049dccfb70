/*
 * Drives CJobScheduler against two recording fakes: RecordingView for timers, controls and the
 * progress line, and RecordingPoster for posted jobs. Each test compares the recorded strings with
 * the expected order. The scheduler reads its package condition from the RuntimeState singleton,
 * so the fixture resets that singleton before and after each test, and table rows reset it again.
 * A temporary folder holds the kInstalledClientFolder that the condition looks for.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/job_scheduler.h"
#include "app/state/runtime_state.h"
#include "client/client_package.h"
#include "support/temp_dir.h"
#include "tasks/job_status.h"

namespace qj {
namespace {

// Records what the scheduling asks of the dialog, in order.
class RecordingView : public IJobScheduleView {
public:
    void SetTimer(int id, std::chrono::milliseconds period) override {
        calls.push_back("set " + std::to_string(id) + " " + std::to_string(period.count()));
        // running tracks, for each timer id, whether it was last set or killed.
        running[id] = true;
    }
    void KillTimer(int id) override {
        calls.push_back("kill " + std::to_string(id));
        running[id] = false;
    }
    void EnableControl(int id, bool enable) override {
        calls.push_back((enable ? "enable " : "disable ") + std::to_string(id));
    }
    void SetProgressText(const std::string& text) override { calls.push_back("progress '" + text + "'"); }

    std::vector<std::string> calls;
    std::map<int, bool> running;
};

// Records posts and refuses them while `busy` is set, as the executer does.
class RecordingPoster : public IJobPoster {
public:
    bool PostSelfUpdate() override {
        // A refused post is still recorded, with a "refused" prefix, so tests see each attempt
        // even when it returns false.
        posts.push_back(busy ? "refused update" : "update");
        return !busy;
    }
    bool PostClientPackage(bool interactive) override {
        posts.push_back(std::string(busy ? "refused " : "") + (interactive ? "package interactive" : "package silent"));
        return !busy;
    }

    bool busy = false;
    std::vector<std::string> posts;
};

class JobSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { RuntimeState::Instance().ResetForTesting(); }
    void TearDown() override { RuntimeState::Instance().ResetForTesting(); }

    // A runtime state for which the package condition holds, given the client folder exists.
    void FillState(bool withClientFolder) {
        // The folder kInstalledClientFolder inside clientDir is one of the condition's inputs;
        // FillState(false) leaves it out.
        if (withClientFolder) {
            std::filesystem::create_directory(dir_ / kInstalledClientFolder);
        }
        RuntimeState::Instance().Update([this](RuntimeStateData& state) {
            state.barKey = "cafe01";
            state.lanIp = "127.0.0.1";
            state.port = 8000;
            state.clientDir = dir_.path().string();
            state.clientVersion = "3";
        });
    }

    test::TempDir dir_;
    RecordingView view_;
    RecordingPoster poster_;
    // Declared after view_ and poster_, so both exist when the scheduler is built with references
    // to them.
    CJobScheduler scheduler_{view_, poster_};
};

TEST_F(JobSchedulerTest, TimersAreSetInOrderWithTheirPeriods) {
    scheduler_.StartTimers();
    // The two one-shot start timers come first: 1002 after 60 s and 1003 after 120 s. Then come
    // the daily 1001 (86,400,000 ms = 24 h) and the six-hourly 1000 (21,600,000 ms).
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"set 1002 60000", "set 1003 120000", "set 1001 86400000",
                                                     "set 1000 21600000"}));
}

TEST_F(JobSchedulerTest, TimerTable) {
    struct Case {
        const char* name;
        int timer;
        bool condition;
        std::vector<std::string> calls;
        std::vector<std::string> posts;
    };
    // Each row uses a fresh folder, state and scheduler, so rows cannot leak into each other. The
    // one-shot timers 1002 and 1003 kill themselves when they fire. 1001 posts an update with no
    // condition, 1000 and 1003 post a silent package only when the condition holds, and an unknown
    // id does nothing.
    const Case cases[] = {
        {"first update is one-shot", 1002, false, {"kill 1002"}, {"update"}},
        {"daily update", 1001, false, {}, {"update"}},
        {"first package check, condition false", 1003, false, {"kill 1003"}, {}},
        {"first package check, condition true", 1003, true, {"kill 1003"}, {"package silent"}},
        {"periodic package check, condition false", 1000, false, {}, {}},
        {"periodic package check, condition true", 1000, true, {}, {"package silent"}},
        {"unknown timer", 1234, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        RuntimeState::Instance().ResetForTesting();
        if (c.condition) {
            std::filesystem::create_directory(dir / kInstalledClientFolder);
            // No clientVersion is set here, so the condition does not need one.
            RuntimeState::Instance().Update([&](RuntimeStateData& state) {
                state.barKey = "k";
                state.lanIp = "0.0.0.0";
                state.port = 1;
                state.clientDir = dir.path().string();
            });
        }
        RecordingView view;
        RecordingPoster poster;
        CJobScheduler scheduler(view, poster);
        scheduler.OnTimer(c.timer);
        EXPECT_EQ(view.calls, c.calls);
        EXPECT_EQ(poster.posts, c.posts);
    }
}

TEST_F(JobSchedulerTest, PackageConditionNeedsEveryInputAndTheClientFolder) {
    FillState(true);
    const RuntimeStateData full = RuntimeState::Instance().Snapshot();
    EXPECT_TRUE(CJobScheduler::PackageConditionHolds(full));

    RuntimeStateData noKey = full;
    noKey.barKey.clear();
    RuntimeStateData noIp = full;
    noIp.lanIp.clear();
    RuntimeStateData noPort = full;
    noPort.port = 0;
    // A trailing '/' on clientDir still finds the folder; a 5000-character path and an empty
    // default state both fail.
    RuntimeStateData trailingSlash = full;
    trailingSlash.clientDir += "/";
    RuntimeStateData missingFolder = full;
    missingFolder.clientDir = (dir_ / "elsewhere").string();
    RuntimeStateData tooLong = full;
    tooLong.clientDir = std::string(5000, 'a');

    EXPECT_FALSE(CJobScheduler::PackageConditionHolds(noKey));
    EXPECT_FALSE(CJobScheduler::PackageConditionHolds(noIp));
    EXPECT_FALSE(CJobScheduler::PackageConditionHolds(noPort));
    EXPECT_TRUE(CJobScheduler::PackageConditionHolds(trailingSlash));
    EXPECT_FALSE(CJobScheduler::PackageConditionHolds(missingFolder));
    EXPECT_FALSE(CJobScheduler::PackageConditionHolds(tooLong));
    EXPECT_FALSE(CJobScheduler::PackageConditionHolds(RuntimeStateData{}));
}

TEST_F(JobSchedulerTest, GenerateButtonClearsVersionCancelsFirstCheckAndPostsInteractive) {
    FillState(false);  // the button checks nothing itself
    // The button empties clientVersion, kills the pending first check 1003 and posts an
    // interactive package job, without consulting the condition.
    scheduler_.OnGenerateClient();
    EXPECT_EQ(RuntimeState::Instance().Snapshot().clientVersion, "");
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"kill 1003"}));
    EXPECT_EQ(poster_.posts, (std::vector<std::string>{"package interactive"}));
}

TEST_F(JobSchedulerTest, RefusedPostsAreDroppedButTheButtonStillClearsTheVersion) {
    FillState(true);
    poster_.busy = true;
    scheduler_.OnTimer(1001);
    // With the folder present, timer 1000 reaches the poster, so all three refusals show up in
    // order.
    scheduler_.OnTimer(1000);
    scheduler_.OnGenerateClient();
    EXPECT_EQ(poster_.posts,
              (std::vector<std::string>{"refused update", "refused package silent", "refused package interactive"}));
    EXPECT_EQ(RuntimeState::Instance().Snapshot().clientVersion, "");
}

TEST_F(JobSchedulerTest, StatusMessagesDriveButtonAndProgressLine) {
    struct Case {
        std::uintptr_t kind;
        std::intptr_t phase;
        std::vector<std::string> calls;
    };
    // Both known job kinds disable control 1003 and set their own progress line at JOB_BEGINS,
    // then re-enable it with an empty line at JOB_ENDED. The unknown kind 7 only toggles the
    // control, with phase 5 enabling it.
    const Case cases[] = {
        {JOB_CLIENT_PACKAGE, JOB_BEGINS, {"disable 1003", "progress '岚雀加速器客户端更新中，请稍后...'"}},
        {JOB_CLIENT_PACKAGE, JOB_ENDED, {"enable 1003", "progress ''"}},
        {JOB_SELF_UPDATE, JOB_BEGINS, {"disable 1003", "progress '岚雀加速器特权服务端更新中，请稍后...'"}},
        {JOB_SELF_UPDATE, JOB_ENDED, {"enable 1003", "progress ''"}},
        {7, JOB_BEGINS, {"disable 1003"}},
        {7, 5, {"enable 1003"}},
    };
    for (const Case& c : cases) {
        RecordingView view;
        RecordingPoster poster;
        // A fresh temporary scheduler per row keeps each row's recorded calls to that row alone.
        CJobScheduler(view, poster).OnJobStatus(c.kind, c.phase);
        EXPECT_EQ(view.calls, c.calls) << c.kind << "/" << c.phase;
    }
}

}  // namespace
}  // namespace qj
