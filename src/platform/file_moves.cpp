/*
 * Implements the moves declared in file_moves.h on the UTF-8 form of the wide paths.
 * MoveFileWithRetry drives a caller-supplied RenameStep in a loop. When the target stands in the
 * way, it clears it by unlinking it or, failing that, with MoveAsideForDeletion. That function
 * picks a random free name from the thread's generator, renames through RenameWithoutReplacing and
 * records the new name with RecordPendingDeletion in the given list folder.
 */
#include "platform/file_moves.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/pending_deletion.h"
#include "util/folder_ops.h"
#include "util/path_utils.h"
#include "util/text_encoding.h"
#include "util/thread_random.h"

namespace qj {
namespace {

namespace fs = std::filesystem;

constexpr int kNameTries = 10;
constexpr std::size_t kPrefixLength = 3;
constexpr unsigned kBusyPauseMs = 500;

fs::path FsPath(const std::wstring& path) {
    return fs::path(WideToUtf8(path));
}

bool IsBusy(int error) {
    return error == EBUSY || error == ETXTBSY;
}

}  // namespace

int RenameWithoutReplacing(const fs::path& source, const fs::path& target) {
    // RENAME_NOREPLACE makes the existence test and the rename one step, so a file that appears in
    // between is never overwritten.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EINVAL or ENOSYS means the flag or the call is unsupported; any other error is the real
    // result.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without RENAME_NOREPLACE: test for the target, then rename.
    if (::access(target.c_str(), F_OK) == 0 || errno != ENOENT) {
        // An access failure other than ENOENT is treated as an existing target, so a doubtful case
        // never leads to overwriting.
        return EEXIST;
    }
    return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

int MoveAsideForDeletion(const std::wstring& path, const std::wstring& suffix, std::wstring& newPath,
                         const fs::path& listFolder) {
    const std::wstring folder = GetDirectoryPart(path);
    const std::wstring base = StripExtension(GetFileNamePart(path));
    const std::wstring prefix = base.substr(0, kPrefixLength);

    bool found = false;
    for (int i = 0; i < kNameTries && !found; ++i) {
        wchar_t digits[8];
        // Each try draws a fresh value. For server.bin with suffix old and digits 1A2F, the name
        // is ser1A2F.old in the same folder.
        std::swprintf(digits, 8, L"%04X", static_cast<unsigned>(NextThreadRandom()));
        newPath = folder + prefix + digits + L"." + suffix;
        found = !PathExists(FsPath(newPath));
    }
    if (!found) {
        return kNoFreeName;
    }
    // A name taken between the test above and this rename makes the rename refuse, which is
    // reported as kMoveFailed.
    if (RenameWithoutReplacing(FsPath(path), FsPath(newPath)) != 0) {
        return kMoveFailed;
    }
    // The file has already moved when the list write fails, hence kMovedNotScheduled rather than
    // kMoveFailed.
    return RecordPendingDeletion(FsPath(newPath), listFolder) ? kMovedAside : kMovedNotScheduled;
}

bool MoveFileWithRetry(const std::wstring& source, const std::wstring& target, unsigned timeoutMs,
                       const fs::path& listFolder, const RenameStep& rename) {
    // For example, timeoutMs 2000 gives 2000 / 500 + 1 = 5 attempts, and 0 still gives one.
    unsigned attempts = timeoutMs / kBusyPauseMs + 1;
    // Clearing an existing target on the last attempt earns one more: otherwise the target would
    // be gone while the source was never moved, and the call would still report failure.
    bool extraAttemptGranted = false;
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        const std::wstring folder = GetDirectoryPart(target);
        // A missing target folder is created before each move; if that fails, the failure shows as
        // the move's own error.
        if (!folder.empty() && !DirectoryExists(folder)) {
            CreateDirectoryChain(FsPath(folder));
        }
        const int error = rename(FsPath(source), FsPath(target));
        if (error == 0) {
            return true;
        }
        if (IsBusy(error)) {
            // There is no pause after the last attempt, so the call returns as soon as the budget
            // is spent.
            if (attempt + 1 < attempts) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
            }
            continue;
        }
        if (error != EEXIST) {
            return false;
        }
        // An unlink that fails because the target is already gone counts as cleared; otherwise the
        // target is moved aside so that the next attempt finds the name free.
        if (::unlink(FsPath(target).c_str()) != 0 && errno != ENOENT) {
            std::wstring movedTo;
            if (MoveAsideForDeletion(target, L"old", movedTo, listFolder) != kMovedAside) {
                return false;
            }
        }
        // The extra attempt is granted only once, so a target that keeps reappearing cannot
        // prolong the loop indefinitely.
        if (attempt + 1 == attempts && !extraAttemptGranted) {
            extraAttemptGranted = true;
            ++attempts;
        }
    }
    return false;
}

}  // namespace qj
