#pragma once
// What the responder tests share: the independent answer vectors and a prepared installation.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state/runtime_state.h"
#include "settings/install_settings.h"
#include "support/guest_peer.h"
#include "support/message_box_recorder.h"
#include "support/temp_dir.h"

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

// An answer for a long challenge without a zero byte, under "qjlanh000" + "cafe01".
struct LongVector {
    std::size_t length;
    std::string answer;
};

inline const std::vector<LongVector>& LongVectors() {
    static const std::vector<LongVector> vectors = {
#include "responder_vectors.inc"
    };
    return vectors;
}

inline const std::string& LongAnswer(std::size_t length) {
    for (const LongVector& vector : LongVectors()) {
        if (vector.length == length) {
            return vector.answer;
        }
    }
    static const std::string none;
    ADD_FAILURE() << "no long vector of " << length << " bytes";
    return none;
}

// An installation whose install.json holds the prefix "qjlanh000", the café key "cafe01", a
// port that was free, and a recorder for message boxes.
class ResponderTest : public ::testing::Test {
protected:
    void SetUp() override {
        UsePrefix("qjlanh000");
        SetCafeKey("cafe01");
        port_ = FreePort();
        ASSERT_NE(port_, 0);
    }

    void TearDown() override {
        SetInstallSettingsFile({});
        RuntimeState::Instance().ResetForTesting();
    }

    // Writes install.json with `prefix` as "pass_prefix" and reads the settings from it.
    void UsePrefix(const std::string& prefix) {
        WriteFile(dir_ / "install.json", "{ \"pass_prefix\" : \"" + prefix + "\" }\n");
        SetInstallSettingsFile(dir_ / "install.json");
    }

    void SetCafeKey(const std::string& key) {
        RuntimeState::Instance().Update([&](RuntimeStateData& data) { data.barKey = key; });
    }

    TempDir dir_;
    MessageBoxRecorder boxes_;
    std::uint16_t port_ = 0;
};

}  // namespace qj::test
