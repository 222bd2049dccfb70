#pragma once
// The process-wide record of the operator's inputs, the café record and the installed
// client package version.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace qj {

// One consistent copy of every field. Texts are in the process's narrow encoding, except
// `channelNumber`, which is the UTF-8 text exactly as the management server sent it.
struct RuntimeStateData {
    std::string barKey;         // café key, lower-cased by the service start
    std::string lanIp;          // dotted IPv4 address the responders bind
    std::int32_t port = 0;      // service port as entered
    std::string clientDir;      // folder that holds the client folder
    std::string barName;        // café name from the last successful query
    std::int32_t barCount = 0;  // seat count from the last successful query
    std::string channelNumber;  // channel number from the last successful query (UTF-8)
    std::string clientVersion;  // version of the client package swapped in last
};

// The one record, guarded by a mutex: writers change fields under the lock, readers on
// any thread take a copy at the moment they need it.
class RuntimeState {
public:
    // The process's record, created empty on first use and never destroyed.
    static RuntimeState& Instance();

    // A copy of every field, taken under the lock.
    RuntimeStateData Snapshot() const;

    // Runs `change` on the fields under the lock; `change` must not call back into this record.
    void Update(const std::function<void(RuntimeStateData&)>& change);

    // The café key alone, for the responders' per-request read.
    std::string BarKey() const;

    // Empties every field, as at program start (for tests that share the process).
    void ResetForTesting();

private:
    RuntimeState() = default;

    mutable std::mutex mutex_;
    RuntimeStateData data_;
};

}  // namespace qj
