/*
 * Tests UpdateClientPackageIn and ClientPackageJob. They ask the update server for the latest
 * client, download the offered 7z archive, unpack and configure it beside the installed folder,
 * and swap it in for clientDir/ZORorada. The test server answers the update check and serves
 * archives built here. The runtime state supplies the client folder, the café record and the
 * recorded client version. Whole folder trees are compared before and after to show that a failed
 * run leaves the installed client as it was, the -tmp, -old and temp.7z names are checked for
 * leftovers, and an injected FolderRenamer makes chosen renames fail. Boxes are expected only for
 * interactive runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "app/state/runtime_state.h"
#include "client/client_package.h"
#include "cloud/management_api.h"
#include "platform/process_locale.h"
#include "platform/window_handle.h"
#include "settings/install_settings.h"
#include "support/archive_builder.h"
#include "support/message_box_recorder.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"
#include "tasks/job_status.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using test::ArchiveItem;
using test::FileItem;
using test::FolderItem;
using test::MessageBoxRecorder;
using test::ReadFile;
using test::StandInServer;
using test::TempDir;
using test::WriteFile;

// Every file and folder below `folder` by relative name: a file's content, "<dir>" for a folder.
// Empty when the folder does not exist.
using Tree = std::map<std::string, std::string>;
// Relative names use generic_string, so '/' separates levels and keys such as "lib/core.dll" match
// on every platform.
Tree ReadTree(const fs::path& folder) {
    Tree tree;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return tree;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).generic_string();
        tree[name] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
    }
    return tree;
}

// symlink_status counts a dangling symlink as existing. With the error_code overload, a failed
// lookup gives false instead of throwing.
bool Exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The contents a package of `version` brings, before configuration.
std::vector<ArchiveItem> PackageItems(const std::string& version) {
    // Four entries. The configuration step adds client.txt and cache.json under config, which
    // makes the six entries that ExpectInstalled counts.
    return {FolderItem("config"), FileItem("client.exe", "client " + version), FolderItem("lib"),
            FileItem("lib/core.dll", "core " + version)};
}

// Posts and reads both lock the mutex, so a post from another thread does not race the test's
// read. messages returns a copy taken under the lock.
class RecordingWindow : public WindowHandle {
public:
    struct Message {
        unsigned msg;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        bool operator==(const Message&) const = default;
    };

    void Post(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard lock(mutex_);
        messages_.push_back({msg, wParam, lParam});
    }

    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
};

class ClientPackage : public ::testing::Test {
protected:
    void SetUp() override {
        InitProcessLocale();  // texts are compared as UTF-8, the narrow encoding here
        fs::create_directories(program_);
        fs::create_directories(cafe_);
        fs::create_directories(temp_ / "served");
        // The install file names server_ as the update server. The runtime state below supplies
        // the check's channel and the configuration's café record.
        SetInstallSettingsFile(test::WriteInstallJson(temp_.path(), server_));
        RuntimeState::Instance().ResetForTesting();
        RuntimeState::Instance().Update([&](RuntimeStateData& state) {
            state.barKey = "0a1b2c3d4e5f";
            state.lanIp = "192.168.1.10";
            state.port = 8000;
            state.clientDir = cafe_.string();
            state.barName = "星空网咖";
            state.barCount = 30;
            state.channelNumber = "qj-08";
        });
    }

    void TearDown() override {
        SetInstallSettingsFile({});
        RuntimeState::Instance().ResetForTesting();
    }

    // Serves the 7z archive of `items` under /pkg/<name> and returns its address.
    std::string ServeArchive(const std::string& name, const std::vector<ArchiveItem>& items) {
        const fs::path file = temp_ / "served" / name;
        EXPECT_TRUE(test::Write7zArchive(file, items));
        server_.Route("GET", "/pkg/" + name).File(file);
        return server_.Url("/pkg/" + name);
    }

    // Makes the update check offer the package of `version`.
    void Offer(const std::string& version) {
        const std::string url = ServeArchive(version + ".7z", PackageItems(version));
        ReplyToCheck(200, R"({"code":200,"url":")" + url + R"(","version_number":")" + version + R"("})");
    }

    // Replaces the reply of the check route. The FailedRuns loop calls this once per row.
    void ReplyToCheck(int status, const std::string& body) {
        server_.Route("POST", UPDATE_CHECK_PATH).Reply(status, body);
    }

    // An installed client folder as an earlier run left it.
    void Install(const std::string& version) {
        fs::create_directories(installed_ / "config");
        WriteFile(installed_ / "client.exe", "client " + version);
        WriteFile(installed_ / "config" / "client.txt", "installed " + version);
        WriteFile(installed_ / ("only-in-" + version), "x");
    }

    void SetVersion(const std::string& version) {
        RuntimeState::Instance().Update([&](RuntimeStateData& state) { state.clientVersion = version; });
    }

    std::string Version() const { return RuntimeState::Instance().Snapshot().clientVersion; }

    // The update check is a POST, so each GET counted here is one archive download.
    int Downloads() const {
        int count = 0;
        for (const test::RecordedRequest& request : server_.Requests()) {
            count += request.method == "GET" ? 1 : 0;
        }
        return count;
    }

    bool Run(bool interactive, const FolderRenamer& rename = {}) {
        return UpdateClientPackageIn(program_, interactive, rename);
    }

    // The package of `version` is what the installed folder holds, configured.
    void ExpectInstalled(const std::string& version) {
        const Tree tree = ReadTree(installed_);
        // Six entries means exactly the package's four plus the two configuration files. A
        // leftover such as only-in-1.0.0 would make seven.
        EXPECT_EQ(tree.size(), 6u);
        EXPECT_EQ(tree.count("client.exe") ? tree.at("client.exe") : "", "client " + version);
        EXPECT_EQ(tree.count("lib/core.dll") ? tree.at("lib/core.dll") : "", "core " + version);
        for (const char* name : {"config/client.txt", "config/cache.json"}) {
            const std::string text = ReadFile(installed_ / name);
            EXPECT_FALSE(text.empty()) << name;
            // A '{' would mean the configuration was written as plain JSON.
            EXPECT_EQ(text.find('{'), std::string::npos) << name << " is not encrypted";
        }
    }

    // Nothing of a run is left beside the installed folder or in the program folder.
    void ExpectNoLeftovers() {
        EXPECT_FALSE(Exists(cafe_ / "ZORorada-tmp"));
        EXPECT_FALSE(Exists(cafe_ / "ZORorada-old"));
        EXPECT_FALSE(Exists(program_ / "temp.7z"));
    }

    static void ExpectBoxes(const MessageBoxRecorder& boxes, const std::vector<std::string>& texts,
                            const std::string& caption) {
        EXPECT_EQ(boxes.texts(), texts);
        for (const test::RecordedBox& box : boxes.boxes()) {
            EXPECT_EQ(box.caption, caption);
            EXPECT_EQ(box.owner, nullptr);
        }
    }

    TempDir temp_;
    StandInServer server_;
    const fs::path program_ = temp_ / "program";
    const fs::path cafe_ = temp_ / "cafe";
    const fs::path installed_ = cafe_ / "ZORorada";
};

TEST_F(ClientPackage, UpdateCheckRequestBody) {
    MessageBoxRecorder boxes;
    // A 503 reply ends the run right after the check, so only the request itself is examined.
    ReplyToCheck(503, "");
    EXPECT_FALSE(Run(false));

    const std::vector<test::RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, UPDATE_CHECK_PATH);
    EXPECT_TRUE(requests[0].tls);
    // The channel comes from the runtime state, and cv is empty because SetUp records no client
    // version.
    EXPECT_EQ(requests[0].body,
              "{\n"
              "   \"af\" : 0,\n"
              "   \"cn\" : \"qj-08\",\n"
              "   \"ct\" : 2,\n"
              "   \"cv\" : \"\",\n"
              "   \"ft\" : \"7z\",\n"
              "   \"gray\" : 0,\n"
              "   \"is_new_wb\" : 1,\n"
              "   \"mac\" : \"646C8033B210\"\n"
              "}\n");
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(ClientPackage, FirstGenerationFromTheButton) {
    MessageBoxRecorder boxes;
    Offer("1.0.1");

    EXPECT_TRUE(Run(true));

    ExpectInstalled("1.0.1");
    ExpectNoLeftovers();
    EXPECT_EQ(Version(), "1.0.1");
    ExpectBoxes(boxes, {"生成客户端成功"}, "提示");
    const std::vector<test::RecordedRequest> requests = server_.Requests();
    // The check comes first, then the single download of the offered archive.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].path, "/pkg/1.0.1.7z");
}

TEST_F(ClientPackage, TimerRunSwapsInANewVersionSilently) {
    MessageBoxRecorder boxes;
    Install("1.0.0");
    SetVersion("1.0.0");
    Offer("1.0.1");

    EXPECT_TRUE(Run(false));

    // The only-in-1.0.0 marker must be gone, so the old folder is replaced rather than merged.
    ExpectInstalled("1.0.1");  // nothing of the previous client is mixed in
    ExpectNoLeftovers();
    EXPECT_EQ(Version(), "1.0.1");
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(ClientPackage, SameVersionSkippedByTimerButReinstalledByTheButton) {
    MessageBoxRecorder boxes;
    Install("2.0");
    SetVersion("2.0");
    const std::string url = ServeArchive("2.0.7z", PackageItems("2.0"));
    // The code as a string reads the same as the number.
    ReplyToCheck(200, R"({"code":"200","url":")" + url + R"(","version_number":"2.0"})");
    const Tree before = ReadTree(installed_);

    // With the same version recorded, a silent run skips without downloading and leaves the folder
    // byte for byte as it was.
    EXPECT_FALSE(Run(false));
    EXPECT_EQ(Downloads(), 0);
    EXPECT_EQ(ReadTree(installed_), before);
    EXPECT_TRUE(boxes.texts().empty());

    SetVersion("");  // what the generate-client button does before it posts the job
    EXPECT_TRUE(Run(true));
    EXPECT_EQ(Downloads(), 1);
    ExpectInstalled("2.0");
    EXPECT_EQ(Version(), "2.0");
    ExpectBoxes(boxes, {"生成客户端成功"}, "提示");
}

TEST_F(ClientPackage, LeftoversAreRemovedBeforeTheRequest) {
    MessageBoxRecorder boxes;
    WriteFile(program_ / "temp.7z", "half a download");
    fs::create_directories(cafe_ / "ZORorada-tmp");
    WriteFile(cafe_ / "ZORorada-tmp" / "client.exe", "half a package");
    std::atomic<bool> leftoversAtRequest{true};
    // This runs when the check arrives and records whether either leftover still existed at that
    // moment.
    server_.OnRequest([&](const test::RecordedRequest&) {
        leftoversAtRequest = Exists(program_ / "temp.7z") || Exists(cafe_ / "ZORorada-tmp");
    });
    ReplyToCheck(500, "");

    EXPECT_FALSE(Run(true));

    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_FALSE(leftoversAtRequest);
    ExpectNoLeftovers();
    ExpectBoxes(boxes, {"检查更新接口调用失败500"}, "错误");
}

// Every way a run can stop before the swap: the installed folder and the recorded version stay,
// nothing is left behind, and only an interactive run says why.
TEST_F(ClientPackage, FailedRunsLeaveTheInstalledClient) {
    // Three placeholders are filled into the row replies: an archive that exists, a path the
    // server does not route, and a page that is not an archive.
    const std::string package = ServeArchive("9.9.7z", PackageItems("9.9"));
    const fs::path text = temp_ / "served" / "page.7z";
    WriteFile(text, "<html>not an archive</html>");
    server_.Route("GET", "/pkg/page.7z").File(text);
    const std::map<std::string, std::string> urls = {
        {"{pkg}", package}, {"{missing}", server_.Url("/pkg/missing.7z")}, {"{text}", server_.Url("/pkg/page.7z")}};

    struct Row {
        const char* label;
        int status;
        std::string reply;
        std::string installedVersion;
        std::string shown;
        int downloads;
    };
    // downloads is 1 only where a GET is reached. An empty url fails with status 0 before any
    // request is made. The not-an-archive row ends with the same box WriteClientConfig shows for a
    // missing config folder.
    const std::vector<Row> rows = {
        {"server error", 500, R"({"code":200,"url":"{pkg}","version_number":"9.9"})", "1.0", "检查更新接口调用失败500", 0},
        {"empty reply", 200, "", "1.0", "检查更新接口调用失败200", 0},
        {"not JSON", 200, "<html>busy</html>", "1.0", "更新接口返回值解析失败", 0},
        {"array at the top", 200, R"([{"code":200}])", "1.0", "更新接口返回值解析失败", 0},
        {"code 500", 200, R"({"code":500,"url":"{pkg}","version_number":"9.9"})", "1.0", "更新接口返回失败 code不为200", 0},
        {"code missing", 200, R"({"url":"{pkg}","version_number":"9.9"})", "1.0", "更新接口返回失败 code不为200", 0},
        {"code an object", 200, R"({"code":{"value":200},"url":"{pkg}","version_number":"9.9"})", "1.0",
         "更新接口返回值解析失败", 0},
        {"url an array", 200, R"({"code":200,"url":["{pkg}"],"version_number":"9.9"})", "1.0",
         "更新接口返回值解析失败", 0},
        {"version an object", 200, R"({"code":200,"url":"{pkg}","version_number":{"v":"9.9"}})", "1.0",
         "更新接口返回值解析失败", 0},
        {"same version", 200, R"({"code":200,"url":"{pkg}","version_number":"9.9"})", "9.9", "当前版本不需要更新", 0},
        {"no version after the button", 200, R"({"code":200,"url":"{pkg}"})", "", "当前版本不需要更新", 0},
        {"empty url", 200, R"({"code":"200","url":"","version_number":"9.9"})", "1.0", "下载安装包失败0", 0},
        {"download not found", 200, R"({"code":200,"url":"{missing}","version_number":"9.9"})", "1.0",
         "下载安装包失败404", 1},
        {"download not 7z", 200, R"({"code":200,"url":"{text}","version_number":"9.9"})", "1.0", "配置client.txt失败",
         1},
    };

    Install("1.0");
    const Tree before = ReadTree(installed_);
    for (const Row& row : rows) {
        std::string reply = row.reply;
        for (const auto& [placeholder, url] : urls) {
            // Replaces every occurrence of each placeholder in the row's reply.
            for (std::size_t at = reply.find(placeholder); at != std::string::npos; at = reply.find(placeholder)) {
                reply.replace(at, placeholder.size(), url);
            }
        }
        ReplyToCheck(row.status, reply);
        // Each row runs interactive, then silent, against the same reply. The recorded version is
        // reset before each run because a run may change it.
        for (const bool interactive : {true, false}) {
            SCOPED_TRACE(std::string(row.label) + (interactive ? ", interactive" : ", silent"));
            MessageBoxRecorder boxes;
            SetVersion(row.installedVersion);
            // The server's request log accumulates over all rows, so downloads are counted as a
            // difference.
            const int downloadsBefore = Downloads();

            EXPECT_FALSE(Run(interactive));

            EXPECT_EQ(Downloads() - downloadsBefore, row.downloads);
            EXPECT_EQ(ReadTree(installed_), before);
            ExpectNoLeftovers();
            EXPECT_EQ(Version(), row.installedVersion);
            if (interactive) {
                ExpectBoxes(boxes, {row.shown}, "错误");
            } else {
                EXPECT_TRUE(boxes.texts().empty());
            }
        }
    }
}

TEST_F(ClientPackage, PartlyUnpackedPackageWithItsConfigFolderIsSwappedIn) {
    MessageBoxRecorder boxes;
    // The unpacking stops at the refused name; the config folder came with a file before it.
    const std::string url = ServeArchive("3.0.7z", {FileItem("client.exe", "client 3.0"),
                                                    FileItem("config/setup.ini", "seats=30"),
                                                    FileItem("../escaped.txt", "refused"),
                                                    FileItem("after.txt", "never reached")});
    ReplyToCheck(200, R"({"code":200,"url":")" + url + R"(","version_number":"3.0"})");

    // The run succeeds even though unpacking stopped at the refused name, because the config
    // folder arrived before it.
    EXPECT_TRUE(Run(false));

    const Tree tree = ReadTree(installed_);
    EXPECT_EQ(tree.count("client.exe") ? tree.at("client.exe") : "", "client 3.0");
    EXPECT_EQ(tree.count("after.txt"), 0u);
    EXPECT_FALSE(ReadFile(installed_ / "config/client.txt").empty());
    EXPECT_FALSE(ReadFile(installed_ / "config/cache.json").empty());
    // The refused "../" entry was not written outside the package folder.
    EXPECT_FALSE(Exists(cafe_ / "escaped.txt"));
    ExpectNoLeftovers();
    EXPECT_EQ(Version(), "3.0");
    EXPECT_TRUE(boxes.texts().empty());
}

// The installed folder cannot be moved aside because something that is not a folder holds the
// name it would take: the new package is discarded, the failure is reported and the version is
// not recorded, so the next run tries again.
TEST_F(ClientPackage, InstalledFolderThatCannotMoveAsideStays) {
    Install("1.0");
    SetVersion("1.0");
    const Tree before = ReadTree(installed_);
    // A file named ZORorada-old blocks moving the installed folder aside. The new package is
    // expected to be discarded both times.
    WriteFile(cafe_ / "ZORorada-old", "a file in the way");
    Offer("2.0");

    for (const bool interactive : {true, false}) {
        SCOPED_TRACE(interactive ? "interactive" : "silent");
        MessageBoxRecorder boxes;
        EXPECT_FALSE(Run(interactive));
        EXPECT_EQ(ReadTree(installed_), before);
        EXPECT_FALSE(Exists(cafe_ / "ZORorada-tmp"));
        EXPECT_FALSE(Exists(program_ / "temp.7z"));
        EXPECT_EQ(Version(), "1.0");
        if (interactive) {
            ExpectBoxes(boxes, {"替换客户端目录失败"}, "错误");
        } else {
            EXPECT_TRUE(boxes.texts().empty());
        }
    }

    fs::remove(cafe_ / "ZORorada-old");
    // With the blocking file gone, the same offer installs normally.
    EXPECT_TRUE(Run(false));
    ExpectInstalled("2.0");
    ExpectNoLeftovers();
}

// Renames as the file system does them, except those that `fails` names; every call is logged.
struct ScriptedRenamer {
    std::vector<std::pair<std::string, std::string>> fails;
    std::vector<std::pair<std::string, std::string>> calls;

    FolderRenamer Get() {
        // Matches on the last path component only, so failures and calls are written as folder
        // names. The function captures this, so the ScriptedRenamer must outlive every use of it.
        return [this](const fs::path& from, const fs::path& to) {
            const std::pair<std::string, std::string> call{from.filename().string(), to.filename().string()};
            calls.push_back(call);
            for (const auto& fail : fails) {
                if (fail == call) {
                    return false;
                }
            }
            std::error_code error;
            fs::rename(from, to, error);
            return !error;
        };
    }
};

TEST_F(ClientPackage, NewFolderThatCannotTakeTheNameBringsThePreviousClientBack) {
    Install("1.0");
    SetVersion("1.0");
    const Tree before = ReadTree(installed_);
    Offer("2.0");

    for (const bool interactive : {true, false}) {
        SCOPED_TRACE(interactive ? "interactive" : "silent");
        MessageBoxRecorder boxes;
        ScriptedRenamer renamer{{{"ZORorada-tmp", "ZORorada"}}, {}};

        EXPECT_FALSE(Run(interactive, renamer.Get()));

        // The installed folder is moved aside, the new folder fails to take its name, and the old
        // folder is moved back.
        const std::vector<std::pair<std::string, std::string>> expectedCalls = {
            {"ZORorada", "ZORorada-old"}, {"ZORorada-tmp", "ZORorada"}, {"ZORorada-old", "ZORorada"}};
        EXPECT_EQ(renamer.calls, expectedCalls);
        EXPECT_EQ(ReadTree(installed_), before);
        ExpectNoLeftovers();
        EXPECT_EQ(Version(), "1.0");
        if (interactive) {
            ExpectBoxes(boxes, {"替换客户端目录失败"}, "错误");
        } else {
            EXPECT_TRUE(boxes.texts().empty());
        }
    }
}

// When the previous client cannot even be moved back it stays whole under its temporary name,
// and later runs keep it until a new folder has taken the name.
TEST_F(ClientPackage, PreviousClientThatCannotMoveBackIsKeptUntilANewOneIsInPlace) {
    MessageBoxRecorder boxes;
    Install("1.0");
    SetVersion("1.0");
    const Tree before = ReadTree(installed_);
    Offer("2.0");

    ScriptedRenamer stuck{{{"ZORorada-tmp", "ZORorada"}, {"ZORorada-old", "ZORorada"}}, {}};
    EXPECT_FALSE(Run(true, stuck.Get()));
    // Both later renames fail, so no folder holds the name and the previous client survives only
    // as ZORorada-old.
    EXPECT_FALSE(Exists(installed_));
    EXPECT_EQ(ReadTree(cafe_ / "ZORorada-old"), before);
    EXPECT_FALSE(Exists(cafe_ / "ZORorada-tmp"));
    EXPECT_EQ(Version(), "1.0");

    ScriptedRenamer stillStuck{{{"ZORorada-tmp", "ZORorada"}}, {}};
    // A second run whose new folder again cannot take the name must not discard ZORorada-old.
    EXPECT_FALSE(Run(false, stillStuck.Get()));
    EXPECT_EQ(ReadTree(cafe_ / "ZORorada-old"), before);
    EXPECT_FALSE(Exists(cafe_ / "ZORorada-tmp"));

    // A run with real renames succeeds. ExpectNoLeftovers then shows that ZORorada-old was cleared
    // once the new folder held the name.
    EXPECT_TRUE(Run(false));
    ExpectInstalled("2.0");
    ExpectNoLeftovers();
    EXPECT_EQ(Version(), "2.0");
    // Only the first run was interactive, so only its box is recorded.
    ExpectBoxes(boxes, {"替换客户端目录失败"}, "错误");
}

TEST_F(ClientPackage, MissingUpdateServerSettingIsNamedToTheOperatorOnly) {
    MessageBoxRecorder boxes;
    // An install file with no update server setting. The run must stop before any request.
    WriteFile(temp_ / "install.json", "{ \"pass_prefix\" : \"qjtest123\" }\n");

    EXPECT_FALSE(Run(false));
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_FALSE(Run(true));
    const std::vector<std::string> texts = boxes.texts();
    ASSERT_EQ(texts.size(), 1u);
    // The interactive box names the missing update_server setting.
    EXPECT_NE(texts[0].find("update_server"), std::string::npos) << texts[0];
    ExpectBoxes(boxes, texts, "错误");
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ClientPackage, EmptyClientDirectoryIsRefused) {
    MessageBoxRecorder boxes;
    // An empty client folder is refused before the update check is sent.
    RuntimeState::Instance().Update([](RuntimeStateData& state) { state.clientDir.clear(); });
    Offer("1.0");

    EXPECT_FALSE(Run(false));
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_FALSE(Run(true));
    ExpectBoxes(boxes, {"客户端目录未设置"}, "错误");
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ClientPackage, JobReportsItsBeginningAndEnd) {
    MessageBoxRecorder boxes;
    RecordingWindow window;
    std::atomic<std::size_t> postsAtRequest{0};
    server_.OnRequest([&](const test::RecordedRequest&) { postsAtRequest = window.messages().size(); });
    ReplyToCheck(500, "");

    // The job runs on the calling thread here, and the request count is checked right after it
    // returns.
    ClientPackageJob(&window, false);

    const std::vector<RecordingWindow::Message> expected = {{WM_JOB_STATUS, JOB_CLIENT_PACKAGE, JOB_BEGINS},
                                                            {WM_JOB_STATUS, JOB_CLIENT_PACKAGE, JOB_ENDED}};
    EXPECT_EQ(window.messages(), expected);
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(postsAtRequest, 1u);  // the check ran between the two reports
    EXPECT_TRUE(boxes.texts().empty());
    // A null window must not throw, so the job also runs without any status window.
    EXPECT_NO_THROW(ClientPackageJob(nullptr, false));
}

}  // namespace
}  // namespace qj
