/*
 * Forwards every call to a CThreadPool that it owns for its whole life, so the singleton adds one
 * process-wide access point with no locking or state of its own. The two AddTask overloads differ
 * only in the job's signature.
 */
#include "tasks/task_executer.h"

namespace qj {

CTaskExecuter::CTaskExecuter() : pool_(std::make_unique<CThreadPool>()) {}

CTaskExecuter::~CTaskExecuter() = default;

int CTaskExecuter::Init(std::uint32_t threadCount, std::uint32_t minId, std::uint32_t maxId) {
    return pool_->Init(threadCount, minId, maxId);
}

std::uint32_t CTaskExecuter::AddTask(std::uint32_t id, void (*job)(WindowHandle*),
                                     WindowHandle* target) {
    return pool_->AddTask<void (*)(WindowHandle*), WindowHandle*>(id, job, target);
}

std::uint32_t CTaskExecuter::AddTask(std::uint32_t id, void (*job)(WindowHandle*, bool),
                                     WindowHandle* target, bool interactive) {
    return pool_->AddTask<void (*)(WindowHandle*, bool), WindowHandle*, bool>(id, job, target,
                                                                           interactive);
}

int CTaskExecuter::Stop(std::uint32_t waitMs) {
    return pool_->Stop(waitMs);
}

}  // namespace qj
