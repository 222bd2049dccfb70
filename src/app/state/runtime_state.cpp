/*
 * Each accessor holds the one mutex for its whole copy or change, so a Snapshot never sees an
 * Update half applied, and Update runs its callback under that lock.
 */
#include "app/state/runtime_state.h"

namespace qj {

RuntimeState& RuntimeState::Instance() {
    static RuntimeState* const instance = new RuntimeState();  // never destroyed: threads may outlive main
    return *instance;
}

RuntimeStateData RuntimeState::Snapshot() const {
    std::lock_guard lock(mutex_);
    return data_;
}

void RuntimeState::Update(const std::function<void(RuntimeStateData&)>& change) {
    std::lock_guard lock(mutex_);
    change(data_);
}

std::string RuntimeState::BarKey() const {
    std::lock_guard lock(mutex_);
    return data_.barKey;
}

void RuntimeState::ResetForTesting() {
    std::lock_guard lock(mutex_);
    data_ = RuntimeStateData{};
}

}  // namespace qj
