#pragma once
// The independent cipher vectors (cipher_vectors.inc) and the plain texts they are made from,
// shared by the cipher and responder tests.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qj::test {

// The plain texts of cipher_vectors.inc of 1000 bytes and more.
inline std::string Pattern(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    }
    return bytes;
}

// The challenges of responder_vectors.inc: like Pattern, but without a zero byte.
inline std::string NonZeroPattern(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(((i * 7 + 3) % 255) + 1);
    }
    return bytes;
}

struct CipherVector {
    const char* name;
    std::string passPhrase;
    std::string plain;
    std::string answer;

    // The pass phrase is the nine-character installation prefix followed by the café key.
    std::string prefix() const { return passPhrase.substr(0, 9); }
    std::string cafeKey() const { return passPhrase.substr(9); }

    // What a responder must answer when sent `plain`: it answers the bytes before the first
    // zero byte, whose answer is a prefix of `answer` when their count is a multiple of three
    // (RC4 is a stream cipher and base64 maps three bytes to four characters). None when the
    // vector cannot tell.
    std::optional<std::string> ResponderAnswer() const {
        const std::size_t cut = plain.find('\0');
        if (cut == std::string::npos) {
            return answer;
        }
        if (cut % 3 != 0) {
            return std::nullopt;
        }
        return answer.substr(0, cut / 3 * 4);
    }
};

inline const std::vector<CipherVector>& CipherVectors() {
    static const std::vector<CipherVector> vectors = {
#include "cipher_vectors.inc"
    };
    return vectors;
}

}  // namespace qj::test
