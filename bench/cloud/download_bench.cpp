// Downloads one large file from the stand-in server (HTTPS, 127.0.0.1) with CHttpClient in
// download mode and with `curl -o`, each in a child process of its own, and prints the
// throughput of both, their ratio and the peak resident memory of each child.
//
//   bench_cloud_download [--size-mib N] [--small-mib N] [--runs N]
//
// The file is sparse, so producing it costs nothing and reading it costs no disk time; both
// clients write their copy to the same temporary folder, which is removed at the end.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cloud/http_client.h"
#include "settings/install_settings.h"
#include "support/stand_in_server.h"
#include "util/text_encoding.h"

// The spawned children get this environment through posix_spawn and posix_spawnp, so PATH and any
// proxy or locale settings reach curl and the client alike.
extern char** environ;

namespace {

// ok is true only when the child was spawned, reaped and exited with status 0; otherwise every
// field keeps its zero default. peakKib comes from ru_maxrss, which Linux reports in kibibytes.
struct RunResult {
    bool ok = false;
    double seconds = 0;
    long peakKib = 0;
    double cpuSeconds = 0;
};

// Runs `argv` to its end; wall time and the child's peak resident memory.
RunResult RunChild(const std::vector<std::string>& args) {
    // The pointers refer into `args`, which must outlive the spawn; the const_cast only satisfies
    // the exec signature.
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawnp searches PATH, so "curl" is found by name. Without file actions the child
    // shares this process's stdout and stderr. The pipe ends are opened with O_CLOEXEC, so they
    // are not inherited here.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return result;
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the resource use of this one child. The wall time therefore includes spawn,
    // exec and process start-up as well as the transfer.
    if (wait4(pid, &status, 0, &usage) != pid) {
        return result;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peakKib = usage.ru_maxrss;
    // Seconds and microseconds are summed separately: 1 s + 400000 µs user and 0 s + 700000 µs
    // system give 1 + 1.1 = 2.1 s.
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// The child side: one download with CHttpClient.
int ClientMain(const char* url, const char* target, const char* installJson) {
    // The settings file is set before any request. It is the install.json that the server process
    // wrote into the shared folder.
    qj::SetInstallSettingsFile(installJson);
    std::uint32_t status = 0;
    const std::wstring path = qj::Utf8ToWide(target);
    // The last argument is the target file. `status` is filled in by Request and is used only for
    // the failure message.
    const bool ok = qj::CHttpClient::Request(nullptr, nullptr, url, nullptr, 0, 0, nullptr, 0, &status, path.c_str());
    if (!ok) {
        std::fprintf(stderr, "download failed, status %u\n", status);
    }
    // RunChild reads this exit code as ok.
    return ok ? 0 : 1;
}

// The server side, in a process of its own so that the measuring parent stays small: a
// child's peak memory as the kernel reports it can include the parent's at the spawn.
int ServeMain(const std::filesystem::path& folder, long sizeMib, long smallMib) {
    qj::test::StandInServer server;
    // The parent later passes folder / "install.json" to the client children, so it relies on this
    // call writing its file at that same place in the same folder.
    const std::filesystem::path installJson = qj::test::WriteInstallJson(folder, server);
    // The file is created empty and then grown with resize_file, which leaves a hole. A 1024 MiB
    // file therefore takes no disk blocks, and reads return zeros. Each file gets a GET route and
    // its URL is returned.
    auto sparse = [&](const std::string& name, long mib) {
        const std::filesystem::path file = folder / name;
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fclose(out);
        std::filesystem::resize_file(file, static_cast<std::uintmax_t>(mib) * 1024 * 1024);
        server.Route("GET", "/" + name).File(file);
        return server.Url("/" + name);
    };
    const std::string big = sparse("big.bin", sizeMib);
    const std::string small = sparse("small.bin", smallMib);
    // The parent reads these three lines in this order: big URL, small URL, CA file. stdout is a
    // pipe and so fully buffered, and without the flush the parent's fgets would wait for ever.
    std::printf("%s\n%s\n%s\n", big.c_str(), small.c_str(), server.CaFile().c_str());
    std::fflush(stdout);
    // Serve until the parent closes our input.
    char ignored;
    // read returns 0 once every write end of the pipe is closed, which happens when the parent
    // closes toServer[1]. Returning then destroys the server.
    while (read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    return 0;
}

// Only a whole decimal string above zero is accepted: "12x", "", "0" and "-3" each end the program
// with status 2. The --serve mode uses atol instead because it receives values already parsed
// here.
long ParseCount(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0) {
        std::fprintf(stderr, "not a positive number: %s\n", text);
        std::exit(2);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    // The same executable is spawned again with --client or --serve. Both modes need exactly five
    // arguments.
    if (argc == 5 && std::strcmp(argv[1], "--client") == 0) {
        return ClientMain(argv[2], argv[3], argv[4]);
    }
    if (argc == 5 && std::strcmp(argv[1], "--serve") == 0) {
        return ServeMain(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    }
    long sizeMib = 1024;
    long smallMib = 64;
    long runs = 1;
    // Options are taken in pairs. A trailing option with no value is ignored, because the loop
    // needs i + 1 < argc.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size-mib") {
            sizeMib = ParseCount(argv[i + 1]);
        } else if (option == "--small-mib") {
            smallMib = ParseCount(argv[i + 1]);
        } else if (option == "--runs") {
            runs = ParseCount(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: bench_cloud_download [--size-mib N] [--small-mib N] [--runs N]\n");
            return 2;
        }
    }

    // mkdtemp rewrites the XXXXXX in place, so the buffer must be writable. The folder holds the
    // served files, install.json and the downloaded copy.
    std::string pattern = (std::filesystem::temp_directory_path() / "qj-bench-download-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder = pattern;
    int exitCode = 0;
    // The real path of this binary, used to spawn the server and client modes.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int toServer[2];
    int fromServer[2];
    // Close-on-exec keeps these ends out of the download children. The dup2 actions below give the
    // server clean copies on 0 and 1, since duplicated descriptors do not carry the flag.
    if (pipe2(toServer, O_CLOEXEC) != 0 || pipe2(fromServer, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toServer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromServer[1], STDOUT_FILENO);
    const std::string size = std::to_string(sizeMib);
    const std::string smallSize = std::to_string(smallMib);
    std::vector<char*> serverArgs{const_cast<char*>(self.c_str()), const_cast<char*>("--serve"),
                                  const_cast<char*>(folder.c_str()), const_cast<char*>(size.c_str()),
                                  const_cast<char*>(smallSize.c_str()), nullptr};
    pid_t serverPid = 0;
    if (posix_spawn(&serverPid, self.c_str(), &actions, nullptr, serverArgs.data(), environ) != 0) {
        std::perror("posix_spawn");
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's copies of the child's ends matters for EOF: if the server dies before
    // printing, fgets then returns null instead of blocking.
    close(toServer[0]);
    close(fromServer[1]);
    FILE* serverOut = fdopen(fromServer[0], "r");
    // A line is read in at most 4095 characters and its trailing newline is dropped. EOF gives an
    // empty string.
    auto readLine = [&] {
        char line[4096] = {};
        if (std::fgets(line, sizeof line, serverOut) == nullptr) {
            return std::string();
        }
        std::string text = line;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    };
    const std::string bigUrl = readLine();
    const std::string smallUrl = readLine();
    const std::string caFile = readLine();
    const std::filesystem::path installJson = folder / "install.json";

    try {
        // The CA file is the last of the three lines, so an empty value means the server ended
        // early or printed fewer lines.
        if (caFile.empty()) {
            throw std::runtime_error("the server did not start");
        }
        const std::filesystem::path target = folder / "copy.bin";
        // For example, 1024 MiB gives 1073741824. This value serves both as the expected file size
        // and as the numerator of the rate.
        const double bytes = static_cast<double>(sizeMib) * 1024 * 1024;

        // The copy is measured and then deleted whatever the outcome, so every download starts
        // with no target file. A missing file is printed as 0 bytes received.
        auto check = [&](const RunResult& result, const char* who, std::uintmax_t expected) {
            std::error_code error;
            const std::uintmax_t got = std::filesystem::file_size(target, error);
            std::filesystem::remove(target, error);
            if (!result.ok || got != expected) {
                std::fprintf(stderr, "%s: download failed (%ju of %ju bytes)\n", who, error ? 0 : got, expected);
                return false;
            }
            return true;
        };

        double bestClient = 0, bestCurl = 0;
        long clientPeak = 0, curlPeak = 0;
        for (long run = 0; run < runs; ++run) {
            // Alternate which goes first, so that neither always meets a cold or warm system.
            RunResult client, curl;
            bool ok = true;
            for (int turn = 0; turn < 2 && ok; ++turn) {
                // In run 0, turn 0 is the client and turn 1 is curl; in run 1 the order is
                // reversed, and so on for later runs.
                if ((turn == 0) == (run % 2 == 0)) {
                    client = RunChild({self, "--client", bigUrl, target.string(), installJson.string()});
                    ok = check(client, "CHttpClient", static_cast<std::uintmax_t>(bytes));
                } else {
                    curl = RunChild({"curl", "-sS", "--fail", "--cacert", caFile, "-o", target.string(), bigUrl});
                    ok = check(curl, "curl", static_cast<std::uintmax_t>(bytes));
                }
            }
            // A failure in the first turn stops the turn loop, so the other result was never
            // filled in. Breaking here keeps that result from being used.
            if (!ok) {
                exitCode = 1;
                break;
            }
            // A rate in MiB/s: 1073741824 bytes in 2 s give 512.
            const double clientRate = bytes / client.seconds / (1024 * 1024);
            const double curlRate = bytes / curl.seconds / (1024 * 1024);
            std::printf("run %ld: CHttpClient %.0f MiB/s (%.2f s CPU, peak RSS %ld KiB), "
                        "curl -o %.0f MiB/s (%.2f s CPU, peak RSS %ld KiB)\n",
                        run + 1, clientRate, client.cpuSeconds, client.peakKib, curlRate, curl.cpuSeconds,
                        curl.peakKib);
            bestClient = std::max(bestClient, clientRate);
            bestCurl = std::max(bestCurl, curlRate);
            clientPeak = std::max(clientPeak, client.peakKib);
            curlPeak = std::max(curlPeak, curl.peakKib);
        }
        if (exitCode == 0) {
            // One client download of the small file, whose peak is set against the large file's
            // peak.
            const RunResult small = RunChild({self, "--client", smallUrl, target.string(), installJson.string()});
            if (!check(small, "CHttpClient (small)", static_cast<std::uintmax_t>(smallMib) * 1024 * 1024)) {
                exitCode = 1;
            } else {
                std::printf("download of %ld MiB: best CHttpClient %.0f MiB/s, best curl -o %.0f MiB/s, ratio %.2f\n",
                            sizeMib, bestClient, bestCurl, bestClient / bestCurl);
                std::printf("peak RSS: CHttpClient %ld KiB for %ld MiB, %ld KiB for %ld MiB; curl -o %ld KiB\n",
                            clientPeak, sizeMib, small.peakKib, smallMib, curlPeak);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        exitCode = 1;
    }
    // The server sees EOF and returns. It is reaped before the folder is removed, and this also
    // runs after a caught exception.
    close(toServer[1]);
    std::fclose(serverOut);
    waitpid(serverPid, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return exitCode;
}
