#pragma once
// Worker threads that run posted jobs one id at a time, in the order they were posted.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace qj {

// A table of waiting and running jobs keyed by id, a first-in first-out queue of ids and the
// workers that take them. An id stays taken from `AddTask` until its job's `Run` has returned,
// which is what lets callers share one id to keep a job from being posted twice.
class CThreadPool {
public:
    // One job as the workers see it.
    class IThreadFunction {
    public:
        virtual ~IThreadFunction() = default;

        // Does the job's work on a worker thread.
        virtual void Run() = 0;
    };

    // A callable bound to copies of its arguments, taken when the job is posted.
    template <class F, class... Args>
    class TThreadFunction : public IThreadFunction {
    public:
        // Keeps `function` and copies of `args` for a later `Run`.
        explicit TThreadFunction(F function, Args... args)
            : function_(std::move(function)), args_(std::move(args)...) {}

        // Calls the function with the stored arguments; does nothing when the function is empty.
        void Run() override {
            if constexpr (std::is_pointer_v<F> || std::is_member_pointer_v<F> ||
                          std::is_constructible_v<bool, const F&>) {
                if (!static_cast<bool>(function_)) {
                    return;
                }
            }
            std::apply(function_, args_);
        }

    private:
        F function_;
        std::tuple<Args...> args_;
    };

    CThreadPool();
    ~CThreadPool();
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    // Starts `threadCount` workers with automatic ids from `minId` (0 reads as 1) up to `maxId`
    // (no upper end unless above the lower end); 0 on success, 1 when `threadCount` is 0, 2 when
    // the pool is already initialised.
    int Init(std::uint32_t threadCount, std::uint32_t minId, std::uint32_t maxId);

    // Posts `function` bound to copies of `args` under `id` (0 picks the lowest free automatic
    // id); returns the job's id, or 0 when the pool is not initialised or the id is taken, in
    // which case no job is created.
    template <class F, class... Args>
    std::uint32_t AddTask(std::uint32_t id, F function, Args... args) {
        using Job = TThreadFunction<std::decay_t<F>, std::decay_t<Args>...>;
        return Post(id, [&]() -> std::unique_ptr<IThreadFunction> {
            return std::make_unique<Job>(std::move(function), std::move(args)...);
        });
    }

    // Tells the workers to leave once their current job has returned and waits up to `waitMs`
    // milliseconds for them; 0 when every worker has left, 1 otherwise. Waiting jobs are
    // discarded without running when the last worker leaves.
    int Stop(std::uint32_t waitMs);

private:
    using JobFactory = std::function<std::unique_ptr<IThreadFunction>()>;

    struct Entry {
        std::unique_ptr<IThreadFunction> job;  // moved out by the worker while it runs
        std::uint32_t id = 0;
    };

    // Reserves `id` (or an automatic one), creates the job with `make` under the lock and queues it.
    std::uint32_t Post(std::uint32_t id, const JobFactory& make);

    // The lowest automatic id that has no job; 0 when the range is full. Called under `mutex_`.
    std::uint32_t FreeAutomaticId() const;

    // One worker's loop.
    void WorkerMain();

    // Joins the worker threads of an earlier `Init` that have all left their loop.
    void JoinFinishedWorkers();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable allLeft_;  // signalled when the last worker leaves
    bool stopping_ = true;
    std::uint32_t minId_ = 0;
    std::uint32_t maxId_ = 0;
    std::uint32_t threadCount_ = 0;
    std::uint32_t activeWorkers_ = 0;
    std::map<std::uint32_t, Entry> jobs_;
    std::deque<std::uint32_t> queue_;

    // Kept so that the threads can be joined once they have left; guarded by its own mutex
    // because joining happens outside `mutex_`.
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
};

}  // namespace qj
