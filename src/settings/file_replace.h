#pragma once
// Replacing a small file's content so that a crash or a full disk never leaves it half-written.

#include <filesystem>
#include <string_view>

namespace qj {

// Writes `bytes` to a new file in `file`'s folder, flushes it to disk and renames it over `file`;
// returns false, with `file` untouched and nothing left behind, when any step fails.
bool ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes);

}  // namespace qj
