#pragma once
// When the background jobs run: the dialog's four timers, the generate-client button and the
// progress line that the jobs' status messages drive.

#include <chrono>
#include <cstdint>
#include <string>

#include "app/state/runtime_state.h"

namespace qj {

// Timer ids and periods of the dialog, in the order they are set.
inline constexpr int kTimerFirstSelfUpdate = 1002;      // one-shot, 1 minute after opening
inline constexpr int kTimerFirstPackageCheck = 1003;    // one-shot, 2 minutes after opening
inline constexpr int kTimerDailySelfUpdate = 1001;      // every 24 hours
inline constexpr int kTimerPackageCheck = 1000;         // every 6 hours
inline constexpr std::chrono::milliseconds kFirstSelfUpdateDelay{60'000};
inline constexpr std::chrono::milliseconds kFirstPackageCheckDelay{120'000};
inline constexpr std::chrono::milliseconds kSelfUpdatePeriod{86'400'000};
inline constexpr std::chrono::milliseconds kPackageCheckPeriod{21'600'000};

// What the scheduling needs of the dialog; every call comes on the UI thread.
class IJobScheduleView {
public:
    virtual ~IJobScheduleView() = default;

    // Starts (or restarts) the timer `id`, firing every `period` until killed.
    virtual void SetTimer(int id, std::chrono::milliseconds period) = 0;

    // Stops the timer `id`; nothing happens when it is not running.
    virtual void KillTimer(int id) = 0;

    // Enables or disables the control `id`.
    virtual void EnableControl(int id, bool enable) = 0;

    // Sets the red progress line.
    virtual void SetProgressText(const std::string& text) = 0;
};

// How jobs reach the task executer; each returns false when the post was refused.
class IJobPoster {
public:
    virtual ~IJobPoster() = default;

    // Posts the self-update job under the shared job id.
    virtual bool PostSelfUpdate() = 0;

    // Posts the client package job under the shared job id, with the operator's flag.
    virtual bool PostClientPackage(bool interactive) = 0;
};

// The scheduling logic of the dialog, free of any widget toolkit.
class CJobScheduler {
public:
    // Uses `view` and `poster` for its whole life; both must outlive it.
    CJobScheduler(IJobScheduleView& view, IJobPoster& poster);

    // Sets the four timers, in the order 1002, 1003, 1001, 1000.
    void StartTimers();

    // Handles the expiry of the timer `id`; unknown ids are ignored.
    void OnTimer(int id);

    // The generate-client button: forgets the installed version, cancels the first package
    // check for good and posts an interactive package job.
    void OnGenerateClient();

    // A job status message: enables the generate button when a job ended (lParam != 0),
    // disables it when one begins, and shows the job's progress text.
    void OnJobStatus(std::uintptr_t wParam, std::intptr_t lParam);

    // True when a café key, an address and a port are set and the client folder exists.
    static bool PackageConditionHolds(const RuntimeStateData& state);

private:
    void PostPackageJobIfReady();

    IJobScheduleView& view_;
    IJobPoster& poster_;
};

}  // namespace qj
