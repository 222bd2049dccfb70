#pragma once
// Building and refreshing the client folder that the café shares with its guest PCs.

#include <filesystem>
#include <functional>

namespace qj {

class WindowHandle;

// Folder names inside the operator's client directory and the archive's name in the program
// folder while a run holds it.
inline constexpr char kInstalledClientFolder[] = "ZORorada";
inline constexpr char kNewClientFolder[] = "ZORorada-tmp";
inline constexpr char kPreviousClientFolder[] = "ZORorada-old";
inline constexpr char kPackageArchiveName[] = "temp.7z";

// The background job: reports its beginning and end to `window` (WM_JOB_STATUS, wParam 1) and
// runs UpdateClientPackage(interactive) in between.
void ClientPackageJob(WindowHandle* window, bool interactive);

// Asks the update server for the current client package and, when its version differs from the
// one installed last, downloads, unpacks, configures and swaps it in; true when the new folder
// took its place. Message boxes only when `interactive`, except what the configuration writer
// shows in every run.
bool UpdateClientPackage(bool interactive);

// Renames the folder `from` to `to`; true on success.
using FolderRenamer = std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;

// UpdateClientPackage with the archive kept in `programDir` and the swap's renames done by
// `rename` (empty: the file system's own). UpdateClientPackage calls it with the program's
// folder; tests give their own folder and a renamer that fails on purpose.
bool UpdateClientPackageIn(const std::filesystem::path& programDir, bool interactive,
                           const FolderRenamer& rename = {});

}  // namespace qj
