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

#include "cipher_vectors.h"

namespace qj::test {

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
