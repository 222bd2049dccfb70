// A café's day with the real program on a virtual X display: the stored form starts the service
// by itself, guests are answered over UDP and HTTP, a click on "生成客户端" builds the client
// folder, the package timer swaps in the next package version, and a newer signed build from
// the management server replaces the program, which comes up serving again.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/management_api.h"
#include "cloud/update_signature.h"
#include "platform/handover.h"
#include "platform/instance_lock.h"
#include "settings/version_info.h"
#include "support/archive_builder.h"
#include "support/guest_peer.h"
#include "support/independent_cipher.h"
#include "support/processes.h"
#include "support/program_under_test.h"
#include "support/release_files.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"
#include "util/text_encoding.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::IndependentDecrypt;
using test::IndependentEncrypt;
using test::ProcessesRunning;
using test::ProgramUnderTest;
using test::ReadFile;

constexpr char kPrefix[] = "qjlanh000";
constexpr char kBarKey[] = "cafe01";
constexpr char kWindowTitle[] = "岚雀加速器网吧管理工具";
constexpr char kBarRecord[] =
    R"({"code":200,"msg":"ok","data":{"result":{"bar_name":"星光网吧","bar_count":35,"channel_number":"1024"}}})";
constexpr char kReleasePath[] = "/files/QJLanHub";
constexpr char kGenerated[] = "提示: 生成客户端成功\n";

// The job timers at 1/10000 of their periods: the first checks come within milliseconds, the
// package check every 2.2 s and the self-update check every 8.6 s.
constexpr char kTimerScale[] = "0.0001";
constexpr auto kLimit = 60s;

// The centre of button 1003 "生成客户端", laid out at dialog units (13,117,53,14), 2 px per unit.
constexpr int kGenerateX = 13 * 2 + 53;
constexpr int kGenerateY = 117 * 2 + 14;

// --- Processes.

// Spawns `arguments` (looked up in PATH) with `environment` added to this process's, its
// standard output to `outFd` (or /dev/null when negative), its standard error to /dev/null and
// `extraFd` as descriptor 3 when not negative. The pid, or -1.
pid_t Spawn(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
            int outFd, int extraFd = -1) {
    std::map<std::string, std::string> variables = test::InheritedEnvironment();
    for (const auto& [name, value] : environment) {
        variables[name] = value;
    }
    test::ExecArray envp(variables);
    test::ExecArray argv(arguments);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (extraFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
    }
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, argv.Data()[0], &actions, nullptr, argv.Data(), envp.Data());
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

// Reads from `fd` until end of file, or until `stopAtLine` and a line end came, or `limit` passed.
std::string ReadUntil(int fd, std::chrono::milliseconds limit, bool stopAtLine) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!(stopAtLine && text.find('\n') != std::string::npos)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        char buffer[256];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

// Runs `arguments` to its end (at most `limit`, then it is killed); its standard output, or
// nothing when it could not run or did not exit with 0.
std::optional<std::string> Capture(const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment,
                                   std::chrono::milliseconds limit) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t pid = Spawn(arguments, environment, fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string output = ReadUntil(fds[0], limit, false);
    close(fds[0]);
    // The output closes a moment before the process has ended.
    int status = 0;
    const bool ended = ProgramUnderTest::WaitUntil(
        [&] { return waitpid(pid, &status, WNOHANG) == pid; },
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                 std::chrono::milliseconds(1000)));
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

// An X server of its own (Xvfb) on a display number that it picks itself.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            problem_ = "no pipe for Xvfb";
            return;
        }
        pid_ = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {}, -1, fds[1]);
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            problem_ = "Xvfb cannot be started (package xvfb, installed by scripts/install-deps)";
            return;
        }
        const std::string number = ReadUntil(fds[0], 20s, true);
        close(fds[0]);
        if (number.empty() || number.find_first_not_of("0123456789\n") != std::string::npos) {
            problem_ = "Xvfb reported no display number";
            return;
        }
        name_ = ":" + number.substr(0, number.find('\n'));
    }

    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":<n>", or empty when the server did not start.
    const std::string& Name() const { return name_; }

    // Why the server did not start.
    const std::string& Problem() const { return problem_; }

    // Runs xdotool with `arguments` on this display; its output, or nothing on failure.
    std::optional<std::string> Xdotool(std::vector<std::string> arguments,
                                       std::chrono::milliseconds limit = 10s) const {
        arguments.insert(arguments.begin(), "xdotool");
        return Capture(arguments, {{"DISPLAY", name_}}, limit);
    }

private:
    pid_t pid_ = -1;
    std::string name_;
    std::string problem_;
};

// Ends at the end of the test every process still running `file`: the copy that a self-update
// starts is not a child of the test.
class Reaper {
public:
    explicit Reaper(fs::path file) : file_(std::move(file)) {}
    ~Reaper() {
        for (const pid_t pid : ProcessesRunning(file_)) {
            kill(pid, SIGKILL);
            WaitForProcessEnd(pid, 10s);
        }
    }
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

private:
    fs::path file_;
};

bool Exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// --- The day.

class CafeDay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::BuiltProgram().empty()) << "the tests were built without QJLanHub";
        bool alreadyExisted = false;
        ASSERT_NE(NamedInstanceLock::Acquire("QJLanHub", alreadyExisted), nullptr)
            << "another QJLanHub runs on this machine";
        if (display_.Name().empty()) {
            GTEST_SKIP() << "no virtual X display for the click on 生成客户端: " << display_.Problem();
        }
        if (!display_.Xdotool({"version"})) {
            GTEST_SKIP() << "xdotool is missing (installed by scripts/install-deps)";
        }
        clientDir_ = work_ / "网吧客户端";
        fs::create_directories(clientDir_);
        port_ = test::FreePort();
        std::wstring version;
        ASSERT_TRUE(GetFileVersion(test::BuiltProgram(), version));
        builtVersion_ = WideToUtf8(version);
        newVersion_ = test::OtherVersion(builtVersion_);

        server_.Route("POST", BAR_INFO_PATH).Reply(200, kBarRecord);
        server_.Route("POST", VERSION_PATH).Reply(200, VersionReply(builtVersion_));
        for (const std::string version : {"1", "2"}) {
            const fs::path archive = work_ / ("client-" + version + ".7z");
            ASSERT_TRUE(test::Write7zArchive(archive, PackageItems(version)));
            server_.Route("GET", "/files/client-" + version + ".7z").File(archive);
        }
        OfferPackage("1");
        test::InstallJsonOptions options;
        options.passPrefix = kPrefix;
        installJson_ = test::WriteInstallJson(work_.path(), server_, options);
    }

    // The package of `version`: a `config` folder for the configuration files and a few files.
    static std::vector<test::ArchiveItem> PackageItems(const std::string& version) {
        std::vector<test::ArchiveItem> items = {
            test::FolderItem("config"), test::FileItem("client.exe", "client " + version),
            test::FolderItem("lib"), test::FileItem("lib/core.dll", "core " + version)};
        if (version == "1") {
            items.push_back(test::FileItem("lib/retired.dll", "only in the first package"));
        }
        return items;
    }

    std::string VersionReply(const std::string& version) const {
        return R"({"code":200,"msg":"","data":{"url":")" + server_.Url(kReleasePath) + R"(","version":")" + version +
               R"("}})";
    }

    void OfferPackage(const std::string& version) {
        server_.Route("POST", UPDATE_CHECK_PATH)
            .Reply(200, R"({"code":200,"url":")" + server_.Url("/files/client-" + version + ".7z") +
                            R"(","version_number":")" + version + R"("})");
    }

    // Gives `file` the test publisher's key set and signs it with that key.
    void SignAsPublisher(const fs::path& file) {
        ASSERT_TRUE(test::SetElfSection(file, kPublisherKeySection,
                                        test::KeySectionBytes({publisher_.KeyLine()}, kPublisherKeySectionSize)));
        publisher_.SignFile(file);
    }

    // A build of the program whose version table names newVersion_, signed by the publisher.
    fs::path MakeRelease() {
        const fs::path release = work_ / "release" / "QJLanHub";
        fs::create_directories(release.parent_path());
        fs::copy_file(test::BuiltProgram(), release);
        test::ReplaceVersion(release, builtVersion_, newVersion_);
        SignAsPublisher(release);
        return release;
    }

    std::string StoredSettings() const {
        return "{\n"
               "   \"dir\" : \"" + clientDir_.string() + "\",\n"
               "   \"ip\" : \"127.0.0.1\",\n"
               "   \"key\" : \"" + kBarKey + "\",\n"
               "   \"port\" : " + std::to_string(port_) + "\n"
               "}\n";
    }

    std::string ExpectedClientDocument() const {
        return "{\n"
               "   \"Install\" : {\n"
               "      \"AdditionField\" : 1,\n"
               "      \"ChannelNumber\" : \"1024\",\n"
               "      \"Type\" : 2,\n"
               "      \"bar_server_ip\" : \"127.0.0.1\",\n"
               "      \"bar_server_port\" : " + std::to_string(port_) + "\n"
               "   },\n" + NetbarMember() + "}\n";
    }

    std::string ExpectedCacheDocument() const { return "{\n" + NetbarMember() + "}\n"; }

    std::string NetbarMember() const {
        return "   \"Netbar\" : {\n"
               "      \"Count\" : 35,\n"
               "      \"EndTime\" : \"\",\n"
               "      \"Id\" : \"cafe01\",\n"
               "      \"Name\" : \"星光网吧\"\n"
               "   }\n";
    }

    // True when the guest's UDP and HTTP challenges get the expected answers.
    bool GuestsAnswered(std::string* problem = nullptr) const {
        const std::string expected = IndependentEncrypt(std::string(kPrefix) + kBarKey, "abc");
        const std::optional<std::string> udp = test::UdpExchange(port_, "abc", 500ms);
        if (udp != expected + '\0') {
            if (problem != nullptr) {
                *problem = "UDP answer: " + udp.value_or("<none>");
            }
            return false;
        }
        test::HttpGuest guest(port_);
        const std::optional<test::HttpReply> reply = guest.Post("/auth", "guest-42 challenge", 2s);
        const std::string expectedHttp = IndependentEncrypt(std::string(kPrefix) + kBarKey, "guest-42 challenge");
        if (!reply || reply->status != 200 || reply->body != expectedHttp) {
            if (problem != nullptr) {
                *problem = "HTTP answer: " + (reply ? std::to_string(reply->status) + " " + reply->body : "<none>");
            }
            return false;
        }
        return true;
    }

    int Requests(const std::string& path) const {
        int count = 0;
        for (const test::RecordedRequest& request : server_.Requests()) {
            count += request.path == path ? 1 : 0;
        }
        return count;
    }

    bool VersionQueriedWith(const std::string& version) const {
        for (const test::RecordedRequest& request : server_.Requests()) {
            if (request.path == VERSION_PATH &&
                request.body.find("\"cv\" : \"" + version + "\"") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Checks the installed client folder holds package `version`, configured for this café,
    // with nothing of the swap left over.
    void ExpectInstalledPackage(const std::string& version, const ProgramUnderTest& program) const {
        const fs::path installed = clientDir_ / "ZORorada";
        EXPECT_EQ(ReadFile(installed / "client.exe"), "client " + version);
        EXPECT_EQ(ReadFile(installed / "lib/core.dll"), "core " + version);
        EXPECT_EQ(Exists(installed / "lib/retired.dll"), version == "1");
        EXPECT_EQ(IndependentDecrypt(kPrefix, ReadFile(installed / "config/client.txt")), ExpectedClientDocument());
        EXPECT_EQ(IndependentDecrypt(kPrefix, ReadFile(installed / "config/cache.json")), ExpectedCacheDocument());
        EXPECT_FALSE(Exists(clientDir_ / "ZORorada-tmp"));
        EXPECT_FALSE(Exists(clientDir_ / "ZORorada-old"));
        EXPECT_FALSE(Exists(program.Folder() / "temp.7z"));
    }

    // Presses "生成客户端" until the package job has asked the server (a press while another job
    // runs is lost, and the button is disabled meanwhile). False when no press got through.
    bool PressGenerateClient() {
        const std::optional<std::string> ids =
            display_.Xdotool({"search", "--sync", "--onlyvisible", "--name", kWindowTitle}, 30s);
        if (!ids || ids->empty()) {
            ADD_FAILURE() << "the window " << kWindowTitle << " did not show";
            return false;
        }
        const std::string window = ids->substr(0, ids->find('\n'));
        for (int attempt = 0; attempt < 10; ++attempt) {
            const int before = Requests(UPDATE_CHECK_PATH);
            if (!display_.Xdotool({"mousemove", "--window", window, std::to_string(kGenerateX),
                                   std::to_string(kGenerateY), "click", "1"})) {
                ADD_FAILURE() << "xdotool could not click";
                return false;
            }
            if (ProgramUnderTest::WaitUntil([&] { return Requests(UPDATE_CHECK_PATH) > before; }, 5s)) {
                return true;
            }
        }
        return false;
    }

    VirtualDisplay display_;
    test::TempDir work_;
    test::StandInServer server_;
    test::TestSigningKey publisher_;
    fs::path installJson_;
    fs::path clientDir_;
    std::uint16_t port_ = 0;
    std::string builtVersion_;
    std::string newVersion_;
};

TEST_F(CafeDay, ServiceClientPackagesAndSelfUpdateWithTheRealProgram) {
    ProgramUnderTest program(installJson_);
    const Reaper reaper(program.Program());
    SignAsPublisher(program.Program());
    test::WriteFile(program.SettingsFile(), StoredSettings());
    program.SetDisplay(display_.Name());
    // The expected answers come from the transform computed above: it must agree with the
    // cipher tests' vector.
    ASSERT_EQ(IndependentEncrypt("qjlanh000cafe01", "abc"), "SZV0");
    ASSERT_TRUE(program.Start({{"QJLANHUB_TIMER_SCALE", kTimerScale}, {"LC_ALL", "C.UTF-8"}}));

    // Opening: the stored form starts the service without a click.
    std::string problem;
    ASSERT_TRUE(ProgramUnderTest::WaitUntil([&] { return GuestsAnswered(&problem); }, kLimit))
        << problem << "\n" << program.ErrorOutput() << program.Boxes();
    ASSERT_GE(Requests(BAR_INFO_PATH), 1);
    for (const test::RecordedRequest& request : server_.Requests()) {
        if (request.path == BAR_INFO_PATH) {
            EXPECT_NE(request.body.find("\"net_bar_id\" : \"cafe01\""), std::string::npos) << request.body;
        }
    }
    EXPECT_EQ(ReadFile(program.SettingsFile()), StoredSettings()) << "the start saves the same form again";
    // Without a client folder the package timers post nothing: only the button makes the first one.
    EXPECT_EQ(Requests(UPDATE_CHECK_PATH), 0);
    EXPECT_FALSE(Exists(clientDir_ / "ZORorada"));

    // The operator makes the first client folder.
    ASSERT_TRUE(PressGenerateClient()) << program.ErrorOutput();
    ASSERT_TRUE(ProgramUnderTest::WaitUntil([&] { return program.Boxes() == kGenerated; }, kLimit))
        << program.Boxes() << program.ErrorOutput();
    ExpectInstalledPackage("1", program);
    for (const test::RecordedRequest& request : server_.Requests()) {
        if (request.path == UPDATE_CHECK_PATH) {
            EXPECT_NE(request.body.find("\"cn\" : \"1024\""), std::string::npos) << request.body;
            EXPECT_NE(request.body.find("\"ft\" : \"7z\""), std::string::npos) << request.body;
            EXPECT_NE(request.body.find("\"is_new_wb\" : 1"), std::string::npos) << request.body;
        }
    }

    // A second package version is published; the six-hour check brings it in silently.
    OfferPackage("2");
    ASSERT_TRUE(ProgramUnderTest::WaitUntil(
        [&] {
            return ReadFile(clientDir_ / "ZORorada/client.exe") == "client 2" && !Exists(clientDir_ / "ZORorada-old");
        },
        kLimit))
        << program.ErrorOutput();
    ExpectInstalledPackage("2", program);
    EXPECT_EQ(program.Boxes(), kGenerated) << "timer runs show nothing";
    EXPECT_TRUE(GuestsAnswered(&problem)) << problem;

    // A newer signed build is published; the daily check installs it and hands over.
    EXPECT_TRUE(VersionQueriedWith(builtVersion_)) << "the running version was reported";
    EXPECT_TRUE(program.Running()) << "an equal version leaves the program running";
    const fs::path release = MakeRelease();
    server_.Route("GET", kReleasePath).File(release);
    server_.Route("POST", VERSION_PATH).Reply(200, VersionReply(newVersion_));
    const pid_t oldPid = program.Pid();
    ASSERT_EQ(program.WaitForExit(kLimit), 0) << "the old copy ends after starting the new one\n"
                                              << program.ErrorOutput();

    // The new build comes up by itself with the stored form and serves the guests again.
    ASSERT_TRUE(ProgramUnderTest::WaitUntil([&] { return GuestsAnswered(&problem); }, kLimit))
        << problem << "\n" << program.ErrorOutput();
    ASSERT_TRUE(ProgramUnderTest::WaitUntil([&] { return VersionQueriedWith(newVersion_); }, kLimit))
        << "the new copy reports the new version";
    const std::vector<pid_t> running = ProcessesRunning(program.Program());
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(running[0], oldPid);
    EXPECT_EQ(ReadFile(program.Program()), ReadFile(release));
    EXPECT_EQ(ReadFile(program.SettingsFile()), StoredSettings());
    EXPECT_TRUE(ProgramUnderTest::WaitUntil(
        [&] {
            return ReadFile(clientDir_ / "ZORorada/client.exe") == "client 2" && !Exists(clientDir_ / "ZORorada-old") &&
                   !Exists(clientDir_ / "ZORorada-tmp");
        },
        kLimit));
    EXPECT_EQ(IndependentDecrypt(kPrefix, ReadFile(clientDir_ / "ZORorada/config/client.txt")),
              ExpectedClientDocument());
    EXPECT_EQ(program.Boxes(), kGenerated) << "the self-update and the new copy's start show nothing";
}

}  // namespace
}  // namespace qj
