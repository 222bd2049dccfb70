#include "cloud/self_update.h"

#include <unistd.h>

#include <ctime>
#include <mutex>
#include <string>
#include <system_error>

#include "cloud/common_request.h"
#include "cloud/http_client.h"
#include "cloud/management_api.h"
#include "cloud/update_signature.h"
#include "platform/handover.h"
#include "platform/pending_deletion.h"
#include "platform/process_launch.h"
#include "platform/program_path.h"
#include "settings/version_info.h"
#include "tasks/job_status.h"
#include "util/file_ops.h"
#include "util/folder_ops.h"
#include "util/styled_json.h"
#include "util/text_encoding.h"
#include "util/thread_random.h"

namespace qj {
namespace {

namespace fs = std::filesystem;

// How long the new file may stay busy before the swap gives up: 11 attempts, 500 ms apart.
constexpr unsigned kMoveInTimeoutMs = 5000;

struct HandoverHook {
    std::mutex mutex;
    std::function<void()> release;
};

HandoverHook& Hook() {
    static HandoverHook* const hook = new HandoverHook();  // used up to the very end of the process
    return *hook;
}

void ReleaseInstanceLocks() {
    std::function<void()> release;
    {
        std::lock_guard guard(Hook().mutex);
        release = Hook().release;
    }
    if (release) {
        release();
    }
}

std::wstring Wide(const fs::path& path) {
    return Utf8ToWide(path.string());
}

void RemoveFile(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

bool IsLeftoverDownloadName(const std::string& name) {
    constexpr std::size_t kDigits = 32;
    if (name.size() != kDigits + 4 || name.compare(kDigits, 4, ".exe") != 0) {
        return false;
    }
    for (std::size_t i = 0; i < kDigits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// The version the server names and where to fetch it; false when the reply does not say.
bool QueryNewestVersion(const std::string& currentVersion, std::string& url, std::string& version) {
    const InstallSetting address = ManagementUrl(ManagementServer::Main, VERSION_PATH);
    if (!address.ok()) {
        return false;
    }
    const std::string body = WriteStyledJson(BuildCommonRequestBody("exe", currentVersion));

    std::uint32_t status = 0;
    const std::optional<std::string> reply = PostForReply(address.value, body, status);
    if (!reply) {
        return false;
    }

    const ReplyReader reader = ReplyReader::Parse(*reply);
    const std::int32_t code = reader.Int("code");
    if (!reader.ok() || code != 200) {
        return false;
    }
    const ReplyReader data = reader.Object("data");
    url = data.Text("url");
    if (!reader.ok() || url.empty()) {
        return false;
    }
    version = data.Text("version");
    return reader.ok();
}

// The download runs with the permission bits of the program it replaces (never set-id bits);
// the HTTP client creates files that nobody may execute.
bool TakeProgramPermissions(const fs::path& download, const fs::path& programPath) {
    std::error_code error;
    const fs::perms mode = fs::status(programPath, error).permissions();
    if (error) {
        return false;
    }
    fs::permissions(download, mode & fs::perms::all, fs::perm_options::replace, error);
    return !error;
}

// Puts the moved-aside program back under its installed name. Its deletion is withdrawn first:
// should the move back fail, the file must at least survive the next start.
void RestoreProgramFile(const fs::path& movedAside, const fs::path& programPath, const fs::path& folder) {
    WithdrawPendingDeletion(movedAside, folder);
    RenameWithoutReplacing(movedAside, programPath);
}

SelfUpdateResult RunCheck(const SelfUpdateSetup& setup) {
    const fs::path& programPath = setup.programPath;
    if (programPath.empty() || !programPath.has_parent_path()) {
        return SelfUpdateResult::Failed;
    }
    const fs::path folder = programPath.parent_path();
    RemoveLeftoverDownloads(folder, programPath);
    const fs::path download = folder / WideToUtf8(MakeTempExeName());

    std::wstring wideVersion;
    GetFileVersion(programPath, wideVersion);
    const std::string currentVersion = WideToUtf8(wideVersion);

    std::string url;
    std::string newestVersion;
    if (!QueryNewestVersion(currentVersion, url, newestVersion)) {
        return SelfUpdateResult::Failed;
    }
    // Versions are not ordered: any other version, or one side unknown, replaces the program.
    if (!newestVersion.empty() && !currentVersion.empty() && newestVersion == currentVersion) {
        return SelfUpdateResult::UpToDate;
    }

    const std::wstring wideDownload = Wide(download);
    std::uint32_t status = 0;
    CHttpClient::Request(nullptr, nullptr, url.c_str(), nullptr, 0, 0, nullptr, 0, &status, wideDownload.c_str());
    if (!PathExists(download)) {
        return SelfUpdateResult::Failed;
    }
    if (!IsSignedBySamePublisher(programPath, download) || !TakeProgramPermissions(download, programPath)) {
        RemoveFile(download);
        return SelfUpdateResult::Failed;
    }

    SeedThreadRandom(static_cast<unsigned>(std::time(nullptr)));
    std::wstring movedAside;
    const int movedResult = MoveAsideForDeletion(Wide(programPath), L"old", movedAside, folder);
    if (movedResult != kMovedAside) {
        if (movedResult == kMovedNotScheduled) {
            RestoreProgramFile(fs::path(WideToUtf8(movedAside)), programPath, folder);
        }
        RemoveFile(download);
        return SelfUpdateResult::Failed;
    }
    if (!MoveFileWithRetry(wideDownload, Wide(programPath), kMoveInTimeoutMs, folder, setup.moveIn)) {
        RestoreProgramFile(fs::path(WideToUtf8(movedAside)), programPath, folder);
        RemoveFile(download);
        return SelfUpdateResult::Failed;
    }

    ReleaseInstanceLocks();
    if (setup.startAndExit) {
        setup.startAndExit(programPath);
    } else {
        StartNewCopyAndExit(programPath);
    }
    return SelfUpdateResult::HandedOver;
}

}  // namespace

void SetHandoverHook(std::function<void()> releaseInstanceLocks) {
    std::lock_guard guard(Hook().mutex);
    Hook().release = std::move(releaseInstanceLocks);
}

void StartNewCopyAndExit(const fs::path& programPath) {
    // Whether the start worked or not, this process ends: the installed file is already the new
    // one, and the next start of the program (or of the system) runs it.
    LaunchProcess(Wide(programPath), {}, false, {HandoverEnvironmentEntry()});
    ::_exit(0);
}

int RemoveLeftoverDownloads(const fs::path& folder, const fs::path& keep) {
    int removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        if (!IsLeftoverDownloadName(it->path().filename().string()) || it->path().filename() == keep.filename() ||
            it->symlink_status(statusError).type() != fs::file_type::regular) {
            continue;
        }
        std::error_code removeError;
        if (fs::remove(it->path(), removeError)) {
            ++removed;
        }
    }
    return removed;
}

SelfUpdateResult RunSelfUpdateAt(const SelfUpdateSetup& setup) {
    try {
        return RunCheck(setup);
    } catch (...) {
        // A background job reports nothing; the next timer tick tries again.
        return SelfUpdateResult::Failed;
    }
}

bool RunSelfUpdate() {
    SelfUpdateSetup setup;
    setup.programPath = ProgramPath();
    return RunSelfUpdateAt(setup) == SelfUpdateResult::UpToDate;
}

void SelfUpdateJob(WindowHandle* hwnd) {
    JobStatusScope status(hwnd, JOB_SELF_UPDATE);
    RunSelfUpdate();
}

}  // namespace qj
