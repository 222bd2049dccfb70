#include "tasks/thread_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qj {
namespace {

using namespace std::chrono_literals;

// Generous: only a broken pool ever waits this long.
constexpr auto kPatience = 10s;

// A one-way flag that threads can wait for.
class Flag {
public:
    void Set() {
        // Notified under the lock: the waiter may destroy this object as soon as it sees the flag.
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }

    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [this] { return set_; });
    }

    bool IsSet() {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// A job that says it has started and then holds the worker until released.
struct Blocker {
    Flag started;
    Flag release;
    Flag finished;

    std::function<void()> Job() {
        return [this] {
            started.Set();
            release.Wait();
            finished.Set();
        };
    }
};

// Every value a job posted, in the order they arrived, on any thread.
class Log {
public:
    void Add(int value) {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.push_back(value);
        changed_.notify_all();
    }

    bool WaitForCount(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return values_.size() >= count; });
    }

    std::vector<int> Values() {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> values_;
};

void AddTo(Log* log, int value) {
    log->Add(value);
}

// Posts a job and waits until it has started: every job posted before it on the single worker
// has then returned and freed its id. Its own id, far above the ids the tests look at, may
// still be taken when this returns, so each call uses a fresh one.
void Drain(CThreadPool& pool) {
    static std::atomic<std::uint32_t> nextId{1'000'000};
    Flag reached;
    ASSERT_NE(pool.AddTask(nextId.fetch_add(1), [&reached] { reached.Set(); }), 0u);
    ASSERT_TRUE(reached.Wait());
}

TEST(ThreadPool, InitResults) {
    CThreadPool pool;
    EXPECT_EQ(pool.Init(0, 0, 0), 1);
    EXPECT_EQ(pool.Init(1, 0, 0), 0);
    EXPECT_EQ(pool.Init(1, 0, 0), 2);
    EXPECT_EQ(pool.Init(3, 0, 0), 2);
    EXPECT_EQ(pool.Stop(10'000), 0);
    // Once its workers have left the pool can be started again.
    EXPECT_EQ(pool.Init(2, 0, 0), 0);
    Log log;
    EXPECT_EQ(pool.AddTask(0, AddTo, &log, 7), 1u);
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ(pool.Stop(10'000), 0);
}

TEST(ThreadPool, AddTaskBeforeInitIsRefusedAndNeverRuns) {
    CThreadPool pool;
    Log log;
    EXPECT_EQ(pool.AddTask(0, AddTo, &log, 1), 0u);
    EXPECT_EQ(pool.AddTask(100, AddTo, &log, 2), 0u);
    ASSERT_EQ(pool.Init(1, 0, 0), 0);
    Drain(pool);
    EXPECT_TRUE(log.Values().empty());
}

TEST(ThreadPool, AutomaticIdsStartAtOneAndAreReusedOnceFree) {
    CThreadPool pool;
    ASSERT_EQ(pool.Init(1, 0, 0), 0);
    Blocker blocker;
    Log log;
    EXPECT_EQ(pool.AddTask(0, blocker.Job()), 1u);
    ASSERT_TRUE(blocker.started.Wait());
    EXPECT_EQ(pool.AddTask(0, AddTo, &log, 2), 2u);  // 1 is running
    EXPECT_EQ(pool.AddTask(0, AddTo, &log, 3), 3u);  // 2 is waiting
    blocker.release.Set();
    ASSERT_TRUE(log.WaitForCount(2));
    Drain(pool);
    EXPECT_EQ(pool.AddTask(0, AddTo, &log, 4), 1u);
    ASSERT_TRUE(log.WaitForCount(3));
}

TEST(ThreadPool, AutomaticIdsHonourTheRange) {
    struct Case {
        std::uint32_t minId, maxId;
        std::vector<std::uint32_t> expected;  // ids of jobs posted while the first one blocks
    };
    const Case cases[] = {
        {5, 7, {5, 6, 7, 0}},          // bounded: a full range refuses
        {7, 3, {7, 8, 9}},             // upper end below the lower end: no upper end
        {4, 4, {4, 5}},                // equal ends: no upper end
        {0, 2, {1, 2, 0}},             // 0 reads as 1
        {0xFFFFFFFEu, 0, {0xFFFFFFFEu, 0xFFFFFFFFu, 0}},  // the end of the id space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << c.minId << ".." << c.maxId);
        CThreadPool pool;
        ASSERT_EQ(pool.Init(1, c.minId, c.maxId), 0);
        Blocker blocker;
        std::vector<std::uint32_t> ids;
        ids.push_back(pool.AddTask(0, blocker.Job()));
        ASSERT_TRUE(blocker.started.Wait());
        for (std::size_t i = 1; i < c.expected.size(); ++i) {
            ids.push_back(pool.AddTask(0, [] {}));
        }
        EXPECT_EQ(ids, c.expected);
        blocker.release.Set();
        EXPECT_EQ(pool.Stop(10'000), 0);
    }
}

TEST(ThreadPool, SharedIdIsRefusedWhileWaitingOrRunningAndFreeAfterRun) {
    CThreadPool pool;
    ASSERT_EQ(pool.Init(1, 0, 0), 0);
    Log log;

    // Waiting: the worker is held by another job.
    Blocker first;
    ASSERT_EQ(pool.AddTask(0, first.Job()), 1u);
    ASSERT_TRUE(first.started.Wait());
    Blocker shared;
    EXPECT_EQ(pool.AddTask(100, shared.Job()), 100u);
    EXPECT_EQ(pool.AddTask(100, AddTo, &log, 1), 0u);

    // Running.
    first.release.Set();
    ASSERT_TRUE(shared.started.Wait());
    EXPECT_EQ(pool.AddTask(100, AddTo, &log, 2), 0u);

    // After Run has returned.
    shared.release.Set();
    Drain(pool);
    EXPECT_EQ(pool.AddTask(100, AddTo, &log, 3), 100u);
    ASSERT_TRUE(log.WaitForCount(1));
    Drain(pool);
    EXPECT_EQ(log.Values(), std::vector<int>{3});  // the refused jobs never ran
}

TEST(ThreadPool, JobsRunOneAfterAnotherInPostingOrderOnOneWorker) {
    CThreadPool pool;
    ASSERT_EQ(pool.Init(1, 0, 0), 0);
    Blocker blocker;
    ASSERT_NE(pool.AddTask(0, blocker.Job()), 0u);
    ASSERT_TRUE(blocker.started.Wait());

    constexpr int kJobs = 50;
    Log log;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::mutex threadsMutex;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < kJobs; ++i) {
        auto job = [&, i] {
            if (running.fetch_add(1) != 0) {
                overlaps.fetch_add(1);
            }
            {
                std::lock_guard<std::mutex> lock(threadsMutex);
                threads.push_back(std::this_thread::get_id());
            }
            std::this_thread::yield();
            running.fetch_sub(1);
            log.Add(i);
        };
        ASSERT_NE(pool.AddTask(0, job), 0u);
    }
    blocker.release.Set();
    ASSERT_TRUE(log.WaitForCount(kJobs));

    std::vector<int> expected(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(log.Values(), expected);
    EXPECT_EQ(overlaps.load(), 0);
    std::lock_guard<std::mutex> lock(threadsMutex);
    for (const std::thread::id& id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(ThreadPool, ArgumentsAreCopiedWhenPosted) {
    CThreadPool pool;
    ASSERT_EQ(pool.Init(1, 0, 0), 0);
    Blocker blocker;
    ASSERT_NE(pool.AddTask(0, blocker.Job()), 0u);
    ASSERT_TRUE(blocker.started.Wait());

    std::string text = "as posted";
    std::string seen;
    Flag done;
    auto job = [&seen, &done](std::string value) {
        seen = value;
        done.Set();
    };
    ASSERT_NE(pool.AddTask(0, job, text), 0u);
    text = "changed afterwards";
    blocker.release.Set();
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(seen, "as posted");
}

TEST(ThreadPool, EmptyCallableRunsAsNothing) {
    CThreadPool::TThreadFunction<void (*)(int), int> nullPointer(nullptr, 1);
    EXPECT_NO_THROW(nullPointer.Run());
    CThreadPool::TThreadFunction<std::function<void()>> emptyFunction{std::function<void()>()};
    EXPECT_NO_THROW(emptyFunction.Run());

    // Through the pool, the worker goes on after an empty job.
    CThreadPool pool;
    ASSERT_EQ(pool.Init(1, 0, 0), 0);
    EXPECT_EQ(pool.AddTask(100, static_cast<void (*)(Log*, int)>(nullptr), nullptr, 0), 100u);
    Drain(pool);
    EXPECT_EQ(pool.AddTask(100, [] {}), 100u);
}

TEST(ThreadPool, StopWaitsForTheRunningJobAndDiscardsWaitingOnes) {
    CThreadPool pool;
    ASSERT_EQ(pool.Init(1, 0, 0), 0);
    Blocker blocker;
    Log log;
    ASSERT_NE(pool.AddTask(0, blocker.Job()), 0u);
    ASSERT_TRUE(blocker.started.Wait());
    ASSERT_NE(pool.AddTask(0, AddTo, &log, 1), 0u);

    EXPECT_EQ(pool.Stop(0), 1);    // the worker is still inside the job
    EXPECT_EQ(pool.Stop(120), 1);  // and Stop does not interrupt it
    EXPECT_FALSE(blocker.finished.IsSet());

    blocker.release.Set();
    EXPECT_EQ(pool.Stop(10'000), 0);
    EXPECT_TRUE(blocker.finished.IsSet());
    EXPECT_TRUE(log.Values().empty());

    // Uninitialised again: posts are refused until the next Init.
    EXPECT_EQ(pool.AddTask(0, AddTo, &log, 2), 0u);
    ASSERT_EQ(pool.Init(1, 0, 0), 0);
    EXPECT_EQ(pool.AddTask(0, AddTo, &log, 3), 1u);
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ(log.Values(), std::vector<int>{3});
}

TEST(ThreadPool, StopOfIdleOrUnstartedPool) {
    CThreadPool never;
    EXPECT_EQ(never.Stop(0), 0);

    CThreadPool idle;
    ASSERT_EQ(idle.Init(4, 0, 0), 0);
    EXPECT_EQ(idle.Stop(10'000), 0);
    EXPECT_EQ(idle.Stop(0), 0);
}

TEST(ThreadPool, ThrowingJobIsContainedAndItsIdFreed) {
    CThreadPool pool;
    ASSERT_EQ(pool.Init(1, 0, 0), 0);
    Log log;
    EXPECT_EQ(pool.AddTask(100, [] { throw std::runtime_error("job failed"); }), 100u);
    EXPECT_EQ(pool.AddTask(0, [] { throw 42; }), 1u);
    EXPECT_EQ(pool.AddTask(0, AddTo, &log, 1), 2u);
    ASSERT_TRUE(log.WaitForCount(1));
    Drain(pool);
    EXPECT_EQ(pool.AddTask(100, AddTo, &log, 2), 100u);
    ASSERT_TRUE(log.WaitForCount(2));
    EXPECT_EQ(log.Values(), (std::vector<int>{1, 2}));
}

TEST(ThreadPool, DestructionWaitsForTheRunningJob) {
    auto blocker = std::make_shared<Blocker>();
    {
        CThreadPool pool;
        ASSERT_EQ(pool.Init(1, 0, 0), 0);
        ASSERT_NE(pool.AddTask(0, blocker->Job()), 0u);
        ASSERT_TRUE(blocker->started.Wait());
        std::thread releaser([blocker] {
            std::this_thread::sleep_for(20ms);
            blocker->release.Set();
        });
        releaser.detach();
    }
    EXPECT_TRUE(blocker->finished.IsSet());
}

TEST(ThreadPool, ConcurrentPostsUnderOneIdAcceptAtMostOneAtATime) {
    CThreadPool pool;
    ASSERT_EQ(pool.Init(1, 0, 0), 0);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> ran{0};
    std::atomic<int> accepted{0};
    auto job = [&] {
        if (inside.fetch_add(1) != 0) {
            overlaps.fetch_add(1);
        }
        std::this_thread::yield();
        inside.fetch_sub(1);
        ran.fetch_add(1);
    };
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                if (pool.AddTask(100, job) == 100u) {
                    accepted.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    Drain(pool);
    EXPECT_GE(accepted.load(), 1);
    EXPECT_EQ(ran.load(), accepted.load());
    EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace qj
