#pragma once
// The real QJLanHub binary run as a separate process, in a program folder and a home of its own.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace qj::test {

// A private installation of QJLanHub: a copy of the built binary (QJLANHUB_BINARY at build
// time) with an install.json beside it, a fresh HOME, and a message-box log instead of boxes.
class ProgramUnderTest {
public:
    // Copies the binary into a new program folder and writes `installJson` beside it.
    explicit ProgramUnderTest(const std::filesystem::path& installJson);
    ~ProgramUnderTest();
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    // Starts the program (offscreen unless `display` is set); false when it cannot be started.
    bool Start(const std::map<std::string, std::string>& extraEnvironment = {});

    // Waits at most `limit` for the program to end; its exit code, or nothing on time-out or
    // death by a signal.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);

    // True while the started process runs.
    bool Running();

    // Ends the program with SIGKILL and collects it.
    void Kill();

    // Waits at most `limit` until `predicate` holds, polling; its last result.
    template <typename Predicate>
    static bool WaitUntil(Predicate predicate, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return predicate();
            }
            Pause();
        }
        return true;
    }

    // Every message box shown so far, as "caption: text" lines.
    std::string Boxes() const;

    // What the program wrote on stderr so far.
    std::string ErrorOutput() const;

    // The program file, its folder, and the fake home (Documents/cache.json lives there).
    std::filesystem::path Program() const { return folder_.path() / "QJLanHub"; }
    const std::filesystem::path& Folder() const { return folder_.path(); }
    const std::filesystem::path& Home() const { return home_.path(); }
    std::filesystem::path SettingsFile() const { return home_.path() / "Documents" / "cache.json"; }

    // The pid of the started process, or -1.
    pid_t Pid() const { return pid_; }

    // Sets the X display to use instead of the offscreen platform (empty: offscreen).
    void SetDisplay(std::string display) { display_ = std::move(display); }

private:
    static void Pause();

    TempDir folder_;
    TempDir home_;
    std::string display_;
    pid_t pid_ = -1;
};

// The path of the built QJLanHub binary.
std::filesystem::path BuiltProgram();

}  // namespace qj::test
