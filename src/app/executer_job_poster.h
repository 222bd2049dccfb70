#pragma once
// Posts the program's two background jobs to the task executer under the shared job id.

#include "app/job_scheduler.h"

namespace qj {

class WindowHandle;

// The job poster of the running program: jobs report their status to `target`.
class CExecuterJobPoster : public IJobPoster {
public:
    // Jobs posted later report to `target` (the main dialog); null reports nowhere.
    void SetTarget(WindowHandle* target) { target_ = target; }

    bool PostSelfUpdate() override;
    bool PostClientPackage(bool interactive) override;

private:
    WindowHandle* target_ = nullptr;
};

}  // namespace qj
