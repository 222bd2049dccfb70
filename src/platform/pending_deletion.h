#pragma once
// Files to delete at the program's next start. A program file that is moved aside while it runs
// cannot always be removed at once; its name goes on a list in the program folder, and the next
// start deletes what the list names. Only files directly inside that folder are ever listed or
// deleted, so a damaged or planted list cannot reach anything else.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/program_path.h"

namespace qj {

// The list's file name inside the folder whose files it names.
inline constexpr char kPendingDeletionListName[] = "pending-deletion.list";

// Puts `file` on the list of `folder`; true when the list now holds it. Refused for a file that
// is not directly inside `folder`, and for a name that cannot stand on one line.
bool RecordPendingDeletion(const std::filesystem::path& file,
                           const std::filesystem::path& folder = ProgramDir());

// Takes `file` off the list of `folder`; true when the list no longer holds it.
bool WithdrawPendingDeletion(const std::filesystem::path& file,
                             const std::filesystem::path& folder = ProgramDir());

// The file names on the list of `folder` (names only, no folder), in the order recorded.
std::vector<std::string> ListPendingDeletions(const std::filesystem::path& folder = ProgramDir());

// Deletes every listed file of `folder` that still exists and drops its entry; entries that are
// gone or name something outside the folder are dropped too, entries whose file could not be
// deleted stay for the next start. Returns the number of files deleted.
int WorkOffPendingDeletions(const std::filesystem::path& folder = ProgramDir());

}  // namespace qj
