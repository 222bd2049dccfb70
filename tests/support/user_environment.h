#pragma once
// Points HOME at a fresh folder and clears the XDG variables for one test.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace qj::test {

// While it lives, HOME is a new empty folder and XDG_CONFIG_HOME and XDG_DOCUMENTS_DIR are
// unset; the previous values come back on destruction.
class UserEnvironment {
public:
    UserEnvironment() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}) {
            const char* value = std::getenv(name);
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        Set("HOME", home_.path().string());
    }
    ~UserEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    UserEnvironment(const UserEnvironment&) = delete;
    UserEnvironment& operator=(const UserEnvironment&) = delete;

    // The fake home folder.
    const std::filesystem::path& home() const { return home_.path(); }

    // Sets HOME, XDG_CONFIG_HOME or XDG_DOCUMENTS_DIR for the rest of the test.
    void Set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

private:
    TempDir home_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace qj::test
