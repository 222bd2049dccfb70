/*
 * Starts a program with posix_spawn, passing the wide arguments as UTF-8. The environment is the
 * caller's, with the additions replacing same-named entries. SpawnSetup owns the file actions and
 * attributes for one start and must be configured before the spawn. The argument and environment
 * strings stay in vectors that outlive the call, because the pointer arrays point into them. The
 * child's exit status is collected either in the calling thread or on a detached thread.
 */
#include "platform/process_launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "util/folder_ops.h"
#include "util/text_encoding.h"

extern char** environ;

namespace qj {
namespace {

// The caller's environment with `additions` put in place of same-named entries.
std::vector<std::string> BuildEnvironment(const EnvironmentAdditions& additions) {
    std::vector<std::string> entries;
    // environ can be null after the environment is cleared, hence the test before walking it.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : additions) {
            // A match needs the whole name followed by '='. For example, the addition PATH drops
            // "PATH=/bin" but keeps "PATHX=1".
            if (text.size() > name.size() && text.compare(0, name.size(), name) == 0 &&
                text[name.size()] == '=') {
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            entries.emplace_back(text);
        }
    }
    // Additions are appended after the kept entries, in their own order.
    for (const auto& [name, value] : additions) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers refer into `texts`, so that vector must stay unchanged until the spawn is done; the
// final null ends the array as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Spawn settings owned for one start.
class SpawnSetup {
public:
    SpawnSetup() {
        // ready_ becomes false if either init fails, and Configure then refuses.
        ready_ = posix_spawn_file_actions_init(&actions_) == 0;
        if (posix_spawnattr_init(&attributes_) != 0) {
            ready_ = false;
        }
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Sockets and files of this process (listening ports above all) must not live on in the
    // started program; signals blocked or ignored here must not stay so there.
    bool Configure() {
        if (!ready_) {
            return false;
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // closefrom with 3 keeps only descriptors 0 to 2. The empty mask and the default
        // dispositions take effect only because the matching flags are set.
        return posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0 &&
               posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
               posix_spawnattr_setflags(&attributes_,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool ready_ = false;
};

void WaitForChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool LaunchProcess(const std::wstring& exePath, const std::vector<std::wstring>& arguments,
                   bool wait, const EnvironmentAdditions& environment) {
    if (exePath.empty()) {
        return false;
    }
    const std::string program = WideToUtf8(exePath);
    // A missing program is reported as false before any spawn work is done.
    if (!PathExists(program)) {
        return false;
    }

    // argv[0] is the program path itself, followed by the converted arguments.
    std::vector<std::string> argv{program};
    for (const std::wstring& argument : arguments) {
        argv.push_back(WideToUtf8(argument));
    }
    std::vector<std::string> envp = BuildEnvironment(environment);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envpPointers = Pointers(envp);

    SpawnSetup setup;
    if (!setup.Configure()) {
        return false;
    }
    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno, so any nonzero result is
    // failure. The path is used as given, not searched in PATH.
    if (posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argvPointers.data(),
                    envpPointers.data()) != 0) {
        return false;
    }
    if (wait) {
        // This blocks the caller until the program ends, and the exit status is discarded.
        WaitForChild(pid);
    } else {
        // The exit status must be collected, or the ended program stays behind as a zombie.
        try {
            // The thread captures pid by value, so it holds no reference to this call's locals.
            std::thread([pid] { WaitForChild(pid); }).detach();
        } catch (const std::system_error&) {
            // Without a thread the status stays uncollected until this process ends.
        }
    }
    return true;
}

}  // namespace qj
