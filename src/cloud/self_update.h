#pragma once
// Replacing the running program by the release the management server names.
//
// A check asks the main server for the newest version; when it names another version than the
// running one, the file is downloaded next to the program, checked to be signed by the same
// publisher (cloud/update_signature.h), swapped in under the installed name, started, and this
// process ends. Every failure is silent and leaves the installed program file in place.

#include <filesystem>
#include <functional>

#include "platform/file_moves.h"

namespace qj {

class WindowHandle;

// Sets what releases the program's instance locks just before the new copy starts, so that the
// copy can take them (the application passes its CloseAllInstanceMutexes at start-up; this
// library cannot reach the application's locks itself). Unset, the locks stay held until the
// process ends a moment later, which the new copy's wait for the handing-over pid covers too.
void SetHandoverHook(std::function<void()> releaseInstanceLocks);

// The job the update timer posts: reports the self-update's beginning to `hwnd`, runs
// RunSelfUpdate, and reports its end (unless the process was replaced in between).
void SelfUpdateJob(WindowHandle* hwnd);

// One check for a new version of the program at ProgramPath(). True when the server names the
// running version, false on every failure; after a successful swap it does not return.
bool RunSelfUpdate();

// How one check ended.
enum class SelfUpdateResult {
    UpToDate,    // the server names the running version
    Failed,      // anything went wrong; the installed file is in place
    HandedOver,  // the new file is installed and startAndExit returned (only a test's does)
};

// The program a check works on and the steps that tests replace.
struct SelfUpdateSetup {
    // The installed program file; its folder is the program folder.
    std::filesystem::path programPath;

    // Moves the downloaded file to the installed name (it must never replace a target).
    RenameStep moveIn = RenameWithoutReplacing;

    // Starts the new copy at `programPath` and ends this process; called after the hand-over
    // hook has released the locks.
    std::function<void(const std::filesystem::path& programPath)> startAndExit;
};

// The default startAndExit: starts `programPath` with the hand-over entry naming this process in
// its environment, then ends this process at once with exit code 0.
[[noreturn]] void StartNewCopyAndExit(const std::filesystem::path& programPath);

// One check on `setup.programPath` (RunSelfUpdate runs it on ProgramPath()). Without a
// startAndExit, StartNewCopyAndExit is used.
SelfUpdateResult RunSelfUpdateAt(const SelfUpdateSetup& setup);

// Deletes downloads that earlier checks left in `folder`: regular files named by 32 upper-case
// hexadecimal digits and ".exe", other than one named like `keep` (the program itself). Returns
// how many were deleted.
int RemoveLeftoverDownloads(const std::filesystem::path& folder, const std::filesystem::path& keep = {});

}  // namespace qj
