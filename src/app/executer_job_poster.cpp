/*
 * Forwards both posts to the task executer singleton under the same UPDATE_TASK_ID and passes the
 * current target. A nonzero AddTask result counts as accepted.
 */
#include "app/executer_job_poster.h"

#include "client/client_package.h"
#include "cloud/self_update.h"
#include "tasks/task_executer.h"

namespace qj {

bool CExecuterJobPoster::PostSelfUpdate() {
    return CTaskExecuter::GetInstance()->AddTask(UPDATE_TASK_ID, &SelfUpdateJob, target_) != 0;
}

bool CExecuterJobPoster::PostClientPackage(bool interactive) {
    return CTaskExecuter::GetInstance()->AddTask(UPDATE_TASK_ID, &ClientPackageJob, target_, interactive) != 0;
}

}  // namespace qj
