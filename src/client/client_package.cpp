#include "client/client_package.h"

#include <cstdint>
#include <string>
#include <system_error>

#include <json/value.h>

#include "app/state/runtime_state.h"
#include "client/client_config.h"
#include "client/extract_7z.h"
#include "cloud/common_request.h"
#include "cloud/http_client.h"
#include "cloud/management_api.h"
#include "platform/message_box.h"
#include "platform/program_path.h"
#include "tasks/job_status.h"
#include "util/folder_ops.h"
#include "util/styled_json.h"
#include "util/text_encoding.h"

namespace qj {
namespace {

namespace fs = std::filesystem;

constexpr char kErrorCaption[] = "错误";
constexpr char kNoticeCaption[] = "提示";
constexpr char kNoClientDir[] = "客户端目录未设置";
constexpr char kRequestFailed[] = "检查更新接口调用失败";
constexpr char kUnparsable[] = "更新接口返回值解析失败";
constexpr char kCodeNot200[] = "更新接口返回失败 code不为200";
constexpr char kSameVersion[] = "当前版本不需要更新";
constexpr char kDownloadFailed[] = "下载安装包失败";
constexpr char kSwapFailed[] = "替换客户端目录失败";
constexpr char kSucceeded[] = "生成客户端成功";

// Failures are shown only to an operator who asked for the run; timer runs stay silent.
void ShowFailure(bool interactive, const std::string& ansiText) {
    if (interactive) {
        ShowMessageBox(nullptr, ansiText, Utf8ToAnsi(kErrorCaption));
    }
}

bool RenameInFileSystem(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    return !error;
}

// True when anything, even a dangling link, holds the name.
bool NameTaken(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Deletes the downloaded archive on every way out of the run, so that no package is left
// lying in the program folder.
class ArchiveCleanup {
public:
    explicit ArchiveCleanup(fs::path archive) : archive_(std::move(archive)) {}
    ~ArchiveCleanup() { Remove(); }
    ArchiveCleanup(const ArchiveCleanup&) = delete;
    ArchiveCleanup& operator=(const ArchiveCleanup&) = delete;

    void Remove() {
        std::error_code error;
        fs::remove(archive_, error);
    }

private:
    fs::path archive_;
};

// Moves `fresh` into the place of `installed`. Every rename is checked: whenever the new
// folder cannot take the name, the previous client is kept (moved back under its name when
// it was moved aside) and `fresh` is deleted. When there is no installed folder, a previous
// client left under `previous` by an earlier failed swap is the only copy, so it is deleted
// only after the new folder is in place.
bool SwapIn(const fs::path& fresh, const fs::path& installed, const fs::path& previous, const FolderRenamer& rename) {
    const bool hadInstalled = NameTaken(installed);
    if (hadInstalled) {
        DeleteDirectoryTree(previous);
        if (!rename(installed, previous)) {
            DeleteDirectoryTree(fresh);
            return false;
        }
    }
    if (!rename(fresh, installed)) {
        // Should the way back fail too, the previous client stays whole under `previous`; the
        // next run keeps it until a new folder is in place.
        if (hadInstalled) {
            rename(previous, installed);
        }
        DeleteDirectoryTree(fresh);
        return false;
    }
    DeleteDirectoryTree(previous);
    return true;
}

}  // namespace

void ClientPackageJob(WindowHandle* window, bool interactive) {
    const JobStatusScope status(window, JOB_CLIENT_PACKAGE);
    UpdateClientPackage(interactive);
}

bool UpdateClientPackage(bool interactive) {
    return UpdateClientPackageIn(ProgramDir(), interactive);
}

bool UpdateClientPackageIn(const fs::path& programDir, bool interactive, const FolderRenamer& rename) {
    const RuntimeStateData state = RuntimeState::Instance().Snapshot();
    // Without a client directory every folder below would land wherever the process happens
    // to run.
    if (state.clientDir.empty()) {
        ShowFailure(interactive, Utf8ToAnsi(kNoClientDir));
        return false;
    }
    const fs::path clientDir(AnsiToUtf8(state.clientDir));
    const fs::path archive = programDir / kPackageArchiveName;
    const fs::path installed = clientDir / kInstalledClientFolder;
    const fs::path fresh = clientDir / kNewClientFolder;
    const fs::path previous = clientDir / kPreviousClientFolder;

    // Leftovers of an interrupted run.
    ArchiveCleanup cleanup(archive);
    cleanup.Remove();
    DeleteDirectoryTree(fresh);

    const InstallSetting url = ManagementUrl(ManagementServer::Update, UPDATE_CHECK_PATH);
    if (!url.ok()) {
        ShowFailure(interactive, url.error);
        return false;
    }
    Json::Value request = BuildCommonRequestBody("7z", "");
    request["is_new_wb"] = 1;
    const std::string body = WriteStyledJson(request);

    std::uint32_t status = 0;
    const std::optional<std::string> reply = PostForReply(url.value, body, status);
    if (!reply) {
        ShowFailure(interactive, Utf8ToAnsi(kRequestFailed) + std::to_string(status));
        return false;
    }

    // A member that is an object or an array cannot be read as text and makes the reply
    // unparsable.
    const ReplyReader reader = ReplyReader::Parse(*reply);
    const std::string code = reader.Text("code");
    if (!reader.ok()) {
        ShowFailure(interactive, Utf8ToAnsi(kUnparsable));
        return false;
    }
    if (code != "200") {
        ShowFailure(interactive, Utf8ToAnsi(kCodeNot200));
        return false;
    }
    const std::string packageUrl = reader.Text("url");
    const std::string version = reader.Text("version_number");
    if (!reader.ok()) {
        ShowFailure(interactive, Utf8ToAnsi(kUnparsable));
        return false;
    }
    // Any difference means another package, whichever way it goes.
    if (version == state.clientVersion) {
        ShowFailure(interactive, Utf8ToAnsi(kSameVersion));
        return false;
    }

    status = 0;
    const std::wstring archiveWide = Utf8ToWide(archive.native());
    CHttpClient::Request(nullptr, nullptr, packageUrl.c_str(), nullptr, 0, 0, nullptr, 0, &status,
                         archiveWide.c_str());
    if (!NameTaken(archive)) {
        ShowFailure(interactive, Utf8ToAnsi(kDownloadFailed) + std::to_string(status));
        return false;
    }
    // A damaged archive leaves a partly filled folder or none; configuring it decides whether
    // the package is usable.
    Extract7zArchive(archive, fresh);
    cleanup.Remove();

    if (!WriteClientConfig(fresh, interactive)) {
        return false;
    }
    if (!SwapIn(fresh, installed, previous, rename ? rename : FolderRenamer(RenameInFileSystem))) {
        ShowFailure(interactive, Utf8ToAnsi(kSwapFailed));
        return false;
    }
    RuntimeState::Instance().Update([&version](RuntimeStateData& data) { data.clientVersion = version; });
    if (interactive) {
        ShowMessageBox(nullptr, Utf8ToAnsi(kSucceeded), Utf8ToAnsi(kNoticeCaption));
    }
    return true;
}

}  // namespace qj
