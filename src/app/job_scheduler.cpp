/*
 * Turns dialog timer ticks, the generate button and job status messages into job posts and dialog
 * updates through the injected view and poster. StartTimers must run first. After that, each tick
 * either posts a job directly or, for package checks, posts only when the runtime state passes
 * PackageConditionHolds. Both one-shot timers kill themselves before posting.
 */
#include "app/job_scheduler.h"

#include <climits>
#include <filesystem>
#include <system_error>

#include "app/control_ids.h"
#include "client/client_package.h"
#include "tasks/job_status.h"

namespace qj {
namespace {

const char* ProgressText(std::uintptr_t kind, std::intptr_t phase) {
    if (phase == JOB_BEGINS) {
        if (kind == JOB_CLIENT_PACKAGE) {
            return "岚雀加速器客户端更新中，请稍后...";
        }
        if (kind == JOB_SELF_UPDATE) {
            return "岚雀加速器特权服务端更新中，请稍后...";
        }
    }
    // Any phase other than JOB_BEGINS yields the empty text, so the progress line is cleared when
    // a job reports its end.
    return "";
}

}  // namespace

CJobScheduler::CJobScheduler(IJobScheduleView& view, IJobPoster& poster) : view_(view), poster_(poster) {}

void CJobScheduler::StartTimers() {
    view_.SetTimer(kTimerFirstSelfUpdate, kFirstSelfUpdateDelay);
    view_.SetTimer(kTimerFirstPackageCheck, kFirstPackageCheckDelay);
    view_.SetTimer(kTimerDailySelfUpdate, kSelfUpdatePeriod);
    view_.SetTimer(kTimerPackageCheck, kPackageCheckPeriod);
}

void CJobScheduler::OnTimer(int id) {
    // A refused post (a job still waiting or running) is dropped: that tick is lost.
    switch (id) {
    case kTimerPackageCheck:
        PostPackageJobIfReady();
        break;
    case kTimerDailySelfUpdate:
        poster_.PostSelfUpdate();
        break;
    case kTimerFirstSelfUpdate:
        view_.KillTimer(kTimerFirstSelfUpdate);
        poster_.PostSelfUpdate();
        break;
    case kTimerFirstPackageCheck:
        view_.KillTimer(kTimerFirstPackageCheck);
        PostPackageJobIfReady();
        break;
    default:
        break;
    }
}

void CJobScheduler::OnGenerateClient() {
    // An empty version makes the job fetch the package even when the server offers the one
    // installed last.
    RuntimeState::Instance().Update([](RuntimeStateData& state) { state.clientVersion.clear(); });
    view_.KillTimer(kTimerFirstPackageCheck);
    poster_.PostClientPackage(true);
}

void CJobScheduler::OnJobStatus(std::uintptr_t wParam, std::intptr_t lParam) {
    // This runs for every status message, whatever its kind, before the kind check below.
    view_.EnableControl(IDC_GENERATE_CLIENT, lParam != JOB_BEGINS);
    if (wParam == JOB_CLIENT_PACKAGE || wParam == JOB_SELF_UPDATE) {
        view_.SetProgressText(ProgressText(wParam, lParam));
    }
}

bool CJobScheduler::PackageConditionHolds(const RuntimeStateData& state) {
    if (state.barKey.empty() || state.lanIp.empty() || state.port == 0 || state.clientDir.empty()) {
        return false;
    }
    std::string folder = state.clientDir;
    // The check above guarantees a non-empty folder, so back() is valid; for example,
    // "/srv/clients" becomes "/srv/clients/" before the folder name is appended.
    if (folder.back() != '/') {
        folder += '/';
    }
    folder += kInstalledClientFolder;
    if (folder.size() >= PATH_MAX) {
        return false;  // cannot name an existing folder on this system
    }
    std::error_code error;
    // With the error_code overload, a path that cannot be inspected yields false instead of
    // throwing.
    return std::filesystem::exists(folder, error);
}

void CJobScheduler::PostPackageJobIfReady() {
    // The check runs on one copy taken under the lock, so all four fields come from the same
    // moment.
    if (PackageConditionHolds(RuntimeState::Instance().Snapshot())) {
        poster_.PostClientPackage(false);
    }
}

}  // namespace qj
