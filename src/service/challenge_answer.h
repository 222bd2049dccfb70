#pragma once
// The answer a guest PC gets for its challenge.

#include <string>
#include <string_view>

namespace qj {

// The bytes of `request` before its first zero byte (all of them when it has none).
std::string_view ChallengeOf(std::string_view request);

// The transform of `challenge` under the pass phrase `prefix` + the current café key of the
// runtime state; `challenge` is used as given (cut it with ChallengeOf first).
std::string AnswerChallenge(const std::string& prefix, std::string_view challenge);

}  // namespace qj
