#pragma once
// The two configuration files that the guest-side client reads from its `config` folder.

#include <filesystem>
#include <string>

#include "app/state/runtime_state.h"

namespace qj {

// The client document (install record and café record) in the styled layout, unencrypted.
std::string BuildClientDocument(const RuntimeStateData& state);

// The cache document (the café record alone) in the styled layout, unencrypted.
std::string BuildCacheDocument(const RuntimeStateData& state);

// Writes `folder`/config/client.txt, then `folder`/config/cache.json, each encrypted under the
// pass-phrase prefix and each replaced whole through a temporary file and a rename. True when
// both were written. When client.txt (or the prefix) fails, `folder` is deleted and, only when
// `interactive`, an error box is shown; when cache.json fails an error box is shown in every
// run and `folder` stays. `folder` is a path of UTF-8 bytes; the `config` folder must exist.
bool WriteClientConfig(const std::filesystem::path& folder, bool interactive);

// Rewrites both files in the installed client folder, `clientDir`/ZORorada, silently: a file
// that cannot be written ends the call, nothing is shown and nothing is deleted.
void RefreshInstalledClientConfig();

}  // namespace qj
