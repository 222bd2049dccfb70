#pragma once
// A process-wide instance of a class, created on first use and never destroyed.

#include <atomic>
#include <mutex>

namespace qj {

// Base of a class with one process-wide instance; T befriends TSingleton<T> when its
// constructor is not public.
template <class T>
class TSingleton {
public:
    // The instance; the first call creates it, later calls from any thread return the same one.
    static T* GetInstance() {
        // The acquire load pairs with the release store below, so a thread that skips the lock
        // still sees a fully constructed instance.
        T* instance = instance_.load(std::memory_order_acquire);
        if (instance != nullptr) {
            return instance;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        instance = instance_.load(std::memory_order_relaxed);
        if (instance == nullptr) {
            instance = new T();
            instance_.store(instance, std::memory_order_release);
        }
        return instance;
    }

    TSingleton(const TSingleton&) = delete;
    TSingleton& operator=(const TSingleton&) = delete;

protected:
    TSingleton() = default;
    virtual ~TSingleton() = default;

private:
    static inline std::atomic<T*> instance_{nullptr};
    static inline std::mutex mutex_;
};

}  // namespace qj
