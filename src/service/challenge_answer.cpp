#include "service/challenge_answer.h"

#include "app/state/runtime_state.h"
#include "service/pass_cipher.h"

namespace qj {

std::string_view ChallengeOf(std::string_view request) {
    const std::size_t zero = request.find('\0');
    return zero == std::string_view::npos ? request : request.substr(0, zero);
}

std::string AnswerChallenge(const std::string& prefix, std::string_view challenge) {
    // The café key is read at every challenge: the service start may have changed it.
    return CPassCipher(prefix + RuntimeState::Instance().BarKey()).Encrypt(challenge);
}

}  // namespace qj
