#pragma once
// The program's one runner of long background jobs.

#include <cstdint>
#include <memory>

#include "tasks/singleton.h"
#include "tasks/thread_pool.h"

namespace qj {

class WindowHandle;

// The one job id the program posts its long jobs under, so that at most one of them waits or
// runs at a time and a post made meanwhile is refused.
inline constexpr std::uint32_t UPDATE_TASK_ID = 100;

// The process-wide executer over a thread pool; created on first use, never destroyed.
class CTaskExecuter : public TSingleton<CTaskExecuter> {
public:
    ~CTaskExecuter() override;

    // Starts the pool's workers; the results of `CThreadPool::Init`.
    int Init(std::uint32_t threadCount, std::uint32_t minId, std::uint32_t maxId);

    // Posts `job(target)` under `id` (0 for an automatic id); the job's id, or 0 when refused.
    std::uint32_t AddTask(std::uint32_t id, void (*job)(WindowHandle*), WindowHandle* target);

    // Posts `job(target, interactive)` under `id` (0 for an automatic id); the job's id, or 0
    // when refused.
    std::uint32_t AddTask(std::uint32_t id, void (*job)(WindowHandle*, bool), WindowHandle* target,
                          bool interactive);

    // Stops the workers; the results of `CThreadPool::Stop`.
    int Stop(std::uint32_t waitMs);

private:
    friend class TSingleton<CTaskExecuter>;
    CTaskExecuter();

    std::unique_ptr<CThreadPool> pool_;
};

}  // namespace qj
