// Unpacks a generated client-package-like 7z archive (thousands of files, solid LZMA2) with
// Extract7zArchive, `bsdtar -xf` and `7z x`, each in a child process, and prints throughput,
// the ratios against the other two and the peak resident memory of each.
//
//   client_extract_bench [--files N] [--megabytes M] [--runs R] [--work DIR]
//
// The archive is made once with the 7-Zip command and kept in the work folder (by default
// qjlanhub-bench-extract under the temporary folder) for later runs with the same parameters.
// A second archive of a quarter of the size shows whether memory grows with the package.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/extract_7z.h"
#include "platform/process_locale.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Options {
    int files = 3000;
    int megabytes = 200;
    int runs = 3;
    fs::path work = fs::temp_directory_path() / "qjlanhub-bench-extract";
};

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;  // user plus system time of the child
    long maxRssKb = 0;
    bool ok = false;
};

struct Tool {
    std::string label;
    std::vector<std::string> argv;  // "{archive}" and "{dest}" are replaced
};

// A small deterministic generator: the same parameters always give the same package.
struct Random {
    std::uint64_t state;
    std::uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 11);
    }
};

// File bytes that compress roughly like a program package: text-like runs (resources,
// scripts), incompressible runs (images, already packed data) and structured binary tables.
std::string PackageLikeBytes(std::size_t size, Random& random) {
    static const char* const kWords[] = {"client", "config", "server", "window", "render", "player", "update",
                                         "module", "string", "resource", "texture", "network", "version",
                                         "=", "{", "}", "\n", "    ", "0", "1", "true", "false", "path"};
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const std::size_t run = std::min<std::size_t>(size - bytes.size(), 4096 + random.Next() % 16384);
        const std::uint32_t kind = random.Next() % 10;
        if (kind < 5) {
            const std::size_t end = bytes.size() + run;
            while (bytes.size() < end) {
                bytes += kWords[random.Next() % (sizeof kWords / sizeof kWords[0])];
                bytes += ' ';
            }
        } else if (kind < 8) {
            for (std::size_t n = 0; n < run; ++n) {
                bytes += static_cast<char>(random.Next());
            }
        } else {
            for (std::size_t n = 0; n < run; ++n) {
                bytes += static_cast<char>((n % 16 == 0) ? random.Next() % 8 : (n * 7) % 64);
            }
        }
    }
    bytes.resize(size);
    return bytes;
}

// Writes the package tree; returns the number of bytes written.
std::uint64_t MakeTree(const fs::path& root, int files, std::uint64_t totalBytes, std::uint64_t seed) {
    Random random{seed};
    // Most files are small; a few large ones carry most of the bytes, as in a real package.
    std::vector<std::uint64_t> sizes(files);
    std::uint64_t smallTotal = 0;
    for (int n = 0; n < files; ++n) {
        sizes[n] = 200 + random.Next() % (48 * 1024);
        smallTotal += sizes[n];
    }
    const int large = std::max(1, files / 100);
    const std::uint64_t rest = totalBytes > smallTotal ? totalBytes - smallTotal : 0;
    for (int n = 0; n < large; ++n) {
        sizes[(n * 97) % files] += rest / large;
    }
    std::uint64_t written = 0;
    for (int n = 0; n < files; ++n) {
        const fs::path folder = root / ("dir" + std::to_string(n % 40)) / ("sub" + std::to_string(n % 7));
        fs::create_directories(folder);
        const std::string bytes = PackageLikeBytes(sizes[n], random);
        std::ofstream(folder / ("file" + std::to_string(n) + ".dat"), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        written += bytes.size();
    }
    return written;
}

std::string SevenZip() {
    for (const char* name : {"/usr/bin/7zz", "/usr/bin/7z", "/usr/local/bin/7zz", "/usr/local/bin/7z"}) {
        if (::access(name, X_OK) == 0) {
            return name;
        }
    }
    return {};
}

// Runs `argv` in `workDir` with its output discarded; wall time and peak memory of the child.
Measure Run(const std::vector<std::string>& words, const fs::path& workDir) {
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& word : copy) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    Measure measure;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return measure;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.maxRssKb = usage.ru_maxrss;
    measure.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                         usage.ru_stime.tv_usec / 1e6;
    measure.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measure;
}

std::uint64_t TreeBytes(const fs::path& root) {
    std::uint64_t total = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_regular_file()) {
            total += it->file_size();
        }
    }
    return total;
}

// Makes (or finds from an earlier run) the archive of `files` files and about `megabytes` MB.
bool PrepareArchive(const fs::path& folder, int files, int megabytes, fs::path& archive, std::uint64_t& unpacked) {
    archive = folder / "package.7z";
    const fs::path sizeFile = folder / "unpacked-bytes";
    if (fs::exists(archive) && fs::exists(sizeFile)) {
        std::ifstream(sizeFile) >> unpacked;
        return unpacked > 0;
    }
    fs::remove_all(folder);
    const fs::path source = folder / "source";
    fs::create_directories(source);
    std::fprintf(stderr, "making %s (%d files, %d MB) ...\n", archive.c_str(), files, megabytes);
    unpacked = MakeTree(source, files, static_cast<std::uint64_t>(megabytes) * 1024 * 1024, 0x5eed + files);
    const Measure made = Run({SevenZip(), "a", "-bso0", "-bsp0", "-m0=lzma2", "-ms=on", archive.string(), "."}, source);
    fs::remove_all(source);
    if (!made.ok) {
        return false;
    }
    std::ofstream(sizeFile) << unpacked;
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int ExtractChild(const char* archive, const char* dest) {
    qj::InitProcessLocale();
    return qj::Extract7zArchive(archive, dest) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0) {
        return ExtractChild(argv[2], argv[3]);
    }
    Options options;
    for (int n = 1; n + 1 < argc; n += 2) {
        const std::string flag = argv[n];
        if (flag == "--files") {
            options.files = std::atoi(argv[n + 1]);
        } else if (flag == "--megabytes") {
            options.megabytes = std::atoi(argv[n + 1]);
        } else if (flag == "--runs") {
            options.runs = std::max(1, std::atoi(argv[n + 1]));
        } else if (flag == "--work") {
            options.work = argv[n + 1];
        } else {
            std::fprintf(stderr, "usage: %s [--files N] [--megabytes M] [--runs R] [--work DIR]\n", argv[0]);
            return 2;
        }
    }
    const std::string sevenZip = SevenZip();
    if (sevenZip.empty() || ::access("/usr/bin/bsdtar", X_OK) != 0) {
        std::fprintf(stderr, "needs the 7-Zip command (package 7zip) and bsdtar (package libarchive-tools)\n");
        return 2;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();

    const std::string tag = std::to_string(options.files) + "-" + std::to_string(options.megabytes);
    fs::path archive;
    std::uint64_t unpacked = 0;
    if (!PrepareArchive(options.work / tag, options.files, options.megabytes, archive, unpacked)) {
        std::fprintf(stderr, "cannot make the archive\n");
        return 1;
    }
    const int smallFiles = std::max(1, options.files / 4);
    const int smallMegabytes = std::max(1, options.megabytes / 4);
    fs::path smallArchive;
    std::uint64_t smallUnpacked = 0;
    if (!PrepareArchive(options.work / (std::to_string(smallFiles) + "-" + std::to_string(smallMegabytes)), smallFiles,
                        smallMegabytes, smallArchive, smallUnpacked)) {
        std::fprintf(stderr, "cannot make the small archive\n");
        return 1;
    }

    const std::vector<Tool> tools = {
        {"Extract7zArchive", {self, "--extract", "{archive}", "{dest}"}},
        {"bsdtar -xf", {"/usr/bin/bsdtar", "-xf", "{archive}", "-C", "{dest}"}},
        {"7z x", {sevenZip, "x", "-bso0", "-bsp0", "-y", "{archive}", "-o{dest}"}},
    };
    const fs::path dest = options.work / "out";
    std::printf("archive: %s, %.1f MB packed, %.1f MB unpacked, %d files, %d runs each (median)\n",
                archive.c_str(), fs::file_size(archive) / 1048576.0, unpacked / 1048576.0, options.files,
                options.runs);

    std::vector<double> medians(tools.size());
    std::vector<long> peaks(tools.size());
    // Rounds alternate the tools so that a disturbance of the machine hits all of them alike.
    std::vector<std::vector<double>> times(tools.size());
    std::vector<std::vector<double>> cpuTimes(tools.size());
    for (int round = 0; round < options.runs; ++round) {
        for (std::size_t t = 0; t < tools.size(); ++t) {
            fs::remove_all(dest);
            fs::create_directories(dest);
            std::vector<std::string> words;
            for (const std::string& word : tools[t].argv) {
                std::string w = word;
                if (w == "{archive}") {
                    w = archive.string();
                } else if (w == "{dest}") {
                    w = dest.string();
                } else if (w == "-o{dest}") {
                    w = "-o" + dest.string();
                }
                words.push_back(w);
            }
            const Measure m = Run(words, options.work);
            const std::uint64_t got = TreeBytes(dest);
            if (!m.ok || got != unpacked) {
                std::fprintf(stderr, "%s failed (exit ok %d, %llu of %llu bytes)\n", tools[t].label.c_str(), m.ok,
                             static_cast<unsigned long long>(got), static_cast<unsigned long long>(unpacked));
                return 1;
            }
            times[t].push_back(m.seconds);
            cpuTimes[t].push_back(m.cpuSeconds);
            peaks[t] = std::max(peaks[t], m.maxRssKb);
        }
    }
    fs::remove_all(dest);
    for (std::size_t t = 0; t < tools.size(); ++t) {
        medians[t] = Median(times[t]);
        std::printf("%-18s %7.3f s  %8.1f MB/s  cpu %7.3f s  peak RSS %7.1f MB\n", tools[t].label.c_str(),
                    medians[t], unpacked / 1048576.0 / medians[t], Median(cpuTimes[t]), peaks[t] / 1024.0);
    }
    std::printf("throughput Extract7zArchive / bsdtar: %.2f\n", medians[1] / medians[0]);
    std::printf("throughput Extract7zArchive / 7z x:   %.2f\n", medians[2] / medians[0]);
    std::printf("cpu time bsdtar / Extract7zArchive:   %.2f\n", Median(cpuTimes[1]) / Median(cpuTimes[0]));

    // Same extractor, a quarter of the package: the peak should not move with the size.
    fs::remove_all(dest);
    fs::create_directories(dest);
    const Measure small = Run({self, "--extract", smallArchive.string(), dest.string()}, options.work);
    fs::remove_all(dest);
    if (!small.ok) {
        std::fprintf(stderr, "small archive failed\n");
        return 1;
    }
    std::printf("peak RSS Extract7zArchive: %.1f MB for %.1f MB unpacked, %.1f MB for %.1f MB unpacked\n",
                small.maxRssKb / 1024.0, smallUnpacked / 1048576.0, peaks[0] / 1024.0, unpacked / 1048576.0);
    return 0;
}
