#pragma once
// The café's record from the management server.

#include <cstdint>
#include <string>

namespace qj {

class RuntimeState;

// The café record that a successful query produces.
struct BarInfo {
    std::string barName;        // the café's name in the process's narrow encoding
    std::int32_t barCount = 0;  // the café's seat count
    std::string channelNumber;  // the channel number, UTF-8 exactly as received
};

// Asks the main management server for the record of the café `barKey` and fills `info`;
// `info` is written only on success. On failure the operator has been shown why in an
// ownerless "错误" box (which has been closed when this returns) and the result is false.
bool QueryBarInfo(std::string barKey, BarInfo& info);

// The same query, writing the record into `state`'s barName, barCount and channelNumber on
// success and leaving them as they were on failure.
bool QueryBarInfo(std::string barKey, RuntimeState& state);

}  // namespace qj
