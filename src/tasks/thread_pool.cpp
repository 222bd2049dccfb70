#include "tasks/thread_pool.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <system_error>

#include "platform/debug_output.h"

namespace qj {

CThreadPool::CThreadPool() = default;

namespace {

// Joins every worker and empties the list; a worker that is the calling thread (a job that
// ends the pool) is detached instead, since it cannot join itself.
void JoinOrDetach(std::vector<std::thread>& threads) {
    for (std::thread& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else if (thread.joinable()) {
            thread.join();
        }
    }
    threads.clear();
}

}  // namespace

CThreadPool::~CThreadPool() {
    Stop(0);
    // A worker may still be inside a job that uses this pool's members once it returns; the
    // pool outlives it by waiting here.
    std::lock_guard<std::mutex> threadsLock(threadsMutex_);
    JoinOrDetach(threads_);
}

int CThreadPool::Init(std::uint32_t threadCount, std::uint32_t minId, std::uint32_t maxId) {
    if (threadCount == 0) {
        return 1;
    }
    std::lock_guard<std::mutex> threadsLock(threadsMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (threadCount_ != 0) {
            return 2;
        }
        stopping_ = false;
        threadCount_ = threadCount;
        // Counted from creation, not from the thread's first instruction, so that a worker that
        // leaves early cannot make the pool look empty while its siblings are still starting.
        activeWorkers_ = threadCount;
        minId_ = minId;
        maxId_ = maxId;
        jobs_.clear();
        queue_.clear();
    }
    // The threads of an earlier start have all left their loop by now (the pool was
    // uninitialised), so joining them only waits for their last few instructions.
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    threads_.clear();

    std::uint32_t started = 0;
    try {
        for (; started < threadCount; ++started) {
            threads_.emplace_back([this] { WorkerMain(); });
        }
    } catch (const std::system_error& error) {
        DebugOutput("thread start error:", error.code().value());
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint32_t missing = threadCount - started;
        threadCount_ -= missing;
        activeWorkers_ -= missing;
        if (activeWorkers_ == 0) {
            stopping_ = true;
            threadCount_ = 0;
            minId_ = maxId_ = 0;
            return 1;
        }
    }
    return 0;
}

std::uint32_t CThreadPool::Post(std::uint32_t id, const JobFactory& make) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (threadCount_ == 0) {
            return 0;
        }
        if (id == 0) {
            id = FreeAutomaticId();
            if (id == 0) {
                return 0;
            }
        }
        if (jobs_.count(id) != 0) {
            return 0;
        }
        Entry entry;
        entry.job = make();
        entry.id = id;
        jobs_.emplace(id, std::move(entry));
        queue_.push_back(id);
    }
    wake_.notify_one();
    return id;
}

std::uint32_t CThreadPool::FreeAutomaticId() const {
    const std::uint64_t low = minId_ == 0 ? 1 : minId_;
    const std::uint64_t high =
        low < maxId_ ? maxId_ : std::numeric_limits<std::uint32_t>::max();
    std::uint64_t candidate = low;
    for (auto it = jobs_.lower_bound(static_cast<std::uint32_t>(low));
         it != jobs_.end() && it->first == candidate; ++it) {
        ++candidate;
    }
    // A full bounded range refuses the job rather than wrapping into ids outside it.
    return candidate <= high ? static_cast<std::uint32_t>(candidate) : 0;
}

void CThreadPool::WorkerMain() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_) {
            break;
        }
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const std::uint32_t id = queue_.front();
        queue_.pop_front();
        std::unique_ptr<IThreadFunction> job;
        auto found = jobs_.find(id);
        if (found != jobs_.end()) {
            // The entry stays in the table while the job runs: that keeps its id taken.
            job = std::move(found->second.job);
        }
        lock.unlock();
        if (job) {
            // One failing job must not end the worker and with it every later job.
            try {
                job->Run();
            } catch (const std::exception&) {
                DebugOutput("task exception, id:", static_cast<long>(id));
            } catch (...) {
                DebugOutput("task exception, id:", static_cast<long>(id));
            }
            job.reset();
        }
        lock.lock();
        jobs_.erase(id);
    }

    std::map<std::uint32_t, Entry> discarded;
    if (--activeWorkers_ == 0) {
        threadCount_ = 0;
        discarded.swap(jobs_);
        queue_.clear();
        minId_ = maxId_ = 0;
        allLeft_.notify_all();
    }
    lock.unlock();
    // Waiting jobs are destroyed without running, outside the lock.
    discarded.clear();
}

int CThreadPool::Stop(std::uint32_t waitMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();

    bool allLeft = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        allLeft = allLeft_.wait_for(lock, std::chrono::milliseconds(waitMs),
                                    [this] { return threadCount_ == 0; });
    }
    if (allLeft) {
        JoinFinishedWorkers();
    }
    return allLeft ? 0 : 1;
}

void CThreadPool::JoinFinishedWorkers() {
    std::lock_guard<std::mutex> threadsLock(threadsMutex_);
    {
        // An Init on another thread may have started new workers since; leave those running.
        std::lock_guard<std::mutex> lock(mutex_);
        if (threadCount_ != 0) {
            return;
        }
    }
    JoinOrDetach(threads_);
}

}  // namespace qj
