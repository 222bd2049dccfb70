#pragma once
// The message a background job posts to the dialog when it begins and when it has ended.

#include <cstdint>

#include "platform/window_handle.h"

namespace qj {

// Posted with wParam = the job kind and lParam = the phase.
inline constexpr unsigned WM_JOB_STATUS = WM_USER + 100;

// wParam of WM_JOB_STATUS: which job reports.
enum JobKind : std::uintptr_t {
    JOB_CLIENT_PACKAGE = 1,
    JOB_SELF_UPDATE = 2,
};

// lParam of WM_JOB_STATUS: where the job stands.
enum JobPhase : std::intptr_t {
    JOB_BEGINS = 0,
    JOB_ENDED = 1,
};

// Posts (kind, JOB_BEGINS) when created and (kind, JOB_ENDED) when destroyed, so the end is
// reported on every way out of the job, an exception included; a null target gets nothing.
class JobStatusScope {
public:
    JobStatusScope(WindowHandle* target, JobKind kind) : target_(target), kind_(kind) {
        if (target_ != nullptr) {
            target_->Post(WM_JOB_STATUS, kind_, JOB_BEGINS);
        }
    }

    ~JobStatusScope() {
        if (target_ != nullptr) {
            target_->Post(WM_JOB_STATUS, kind_, JOB_ENDED);
        }
    }

    JobStatusScope(const JobStatusScope&) = delete;
    JobStatusScope& operator=(const JobStatusScope&) = delete;

private:
    WindowHandle* target_;
    JobKind kind_;
};

}  // namespace qj
