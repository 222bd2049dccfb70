#pragma once
// Moving files that may be in use: out of the way for a later deletion, and into place with
// retries. Paths are wide text with '/' as separator; the file system sees them as UTF-8.
//
// "In use" on Linux: renaming over a running or open file succeeds, so the cases that make a move
// wait are the errors that say the file is busy right now, EBUSY (a mount point, or a file the
// system holds) and ETXTBSY (a running program opened for writing).

#include <filesystem>
#include <functional>
#include <string>

#include "platform/program_path.h"

namespace qj {

// Results of MoveAsideForDeletion.
enum MoveAsideResult : int {
    kMovedAside = 0,           // moved and put on the pending-deletion list
    kNoFreeName = 1,           // ten names tried, all taken; nothing changed
    kMoveFailed = 2,           // the move failed; nothing changed
    kMovedNotScheduled = 3,    // moved, but the list entry could not be written
};

// Moves `path` to a free name in its own folder, the first three characters of its name without
// extension, four upper-case hexadecimal digits drawn from the calling thread's generator
// (NextThreadRandom), a dot and `suffix`, and lists the moved file for deletion at the next start
// in the pending-deletion list of `listFolder`. `newPath` receives the last name tried.
int MoveAsideForDeletion(const std::wstring& path, const std::wstring& suffix, std::wstring& newPath,
                         const std::filesystem::path& listFolder = ProgramDir());

// One move of a file: 0 on success, else the errno of the failure. An existing target must make
// it fail with EEXIST.
using RenameStep =
    std::function<int(const std::filesystem::path& source, const std::filesystem::path& target)>;

// The real move: rename(2) that never replaces an existing target (EEXIST instead).
int RenameWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& target);

// Moves `source` to `target` in up to timeoutMs / 500 + 1 attempts; true when source now stands
// at target. A busy file is retried after 500 ms; an existing target is deleted (or, when that
// fails, moved aside into `listFolder`'s pending-deletion list) and the move retried at once;
// any other error ends it. `rename` performs each move (tests replace it to keep a file busy).
bool MoveFileWithRetry(const std::wstring& source, const std::wstring& target, unsigned timeoutMs,
                       const std::filesystem::path& listFolder = ProgramDir(),
                       const RenameStep& rename = RenameWithoutReplacing);

}  // namespace qj
