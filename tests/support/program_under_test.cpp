/*
 * Runs a private copy of the built program as a child process. The constructor lays out the
 * program folder and the home, and Start spawns the child with an environment pointing at that
 * home. WaitForExit, Running and Kill reap the child and reset pid_ to -1, so each process is
 * collected once. The destructor kills anything still running.
 */
#include "support/program_under_test.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/processes.h"

namespace qj::test {

std::filesystem::path BuiltProgram() {
#ifdef QJLANHUB_BINARY
    return QJLANHUB_BINARY;
#else
    return {};
#endif
}

// copy_file throws when the binary or install.json cannot be copied, for example when BuiltProgram
// is empty.
ProgramUnderTest::ProgramUnderTest(const std::filesystem::path& installJson) {
    std::filesystem::copy_file(BuiltProgram(), Program());
    std::filesystem::copy_file(installJson, folder_.path() / "install.json");
    std::filesystem::create_directories(home_.path() / "Documents");
}

ProgramUnderTest::~ProgramUnderTest() {
    Kill();
}

// Inherited XDG variables are removed and HOME points at the fake home. `extraEnvironment` is
// applied last and overrides every other value.
bool ProgramUnderTest::Start(const std::map<std::string, std::string>& extraEnvironment) {
    std::map<std::string, std::string> environment = InheritedEnvironment();
    environment.erase("XDG_CONFIG_HOME");
    environment.erase("XDG_DOCUMENTS_DIR");
    environment.erase("QJLANHUB_HANDOVER_PID");
    environment["HOME"] = home_.path().string();
    environment["QJLANHUB_BOX_LOG"] = (home_.path() / "boxes.log").string();
    if (display_.empty()) {
        environment["QT_QPA_PLATFORM"] = "offscreen";
    } else {
        environment["QT_QPA_PLATFORM"] = "xcb";
        environment["DISPLAY"] = display_;
    }
    for (const auto& [name, value] : extraEnvironment) {
        environment[name] = value;
    }
    ExecArray envp(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string errors = (home_.path() / "stderr.log").string();
    // stderr is appended to stderr.log in the home, which ErrorOutput reads back; stdout is
    // discarded.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = Program().string();
    char* argv[] = {program.data(), nullptr};
    // posix_spawn does not search PATH; the program is started by its full path, which is also
    // argv[0].
    const int result = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.Data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        pid_ = -1;
        return false;
    }
    return true;
}

std::optional<int> ProgramUnderTest::WaitForExit(std::chrono::milliseconds limit) {
    if (pid_ < 0) {
        return std::nullopt;
    }
    int status = 0;
    // A process killed by a signal is still reaped and pid_ cleared, but it yields no exit code.
    const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) {
        return std::nullopt;
    }
    pid_ = -1;
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

bool ProgramUnderTest::Running() {
    if (pid_ < 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ProgramUnderTest::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        // Waiting after SIGKILL reaps the child, so no zombie stays behind.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::string ProgramUnderTest::Boxes() const {
    return ReadFile(home_.path() / "boxes.log");
}

std::string ProgramUnderTest::ErrorOutput() const {
    return ReadFile(home_.path() / "stderr.log");
}

void ProgramUnderTest::Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace qj::test
