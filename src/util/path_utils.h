#pragma once
// Small functions over path texts. '/' is the only separator; a '\\' in a path given to
// NormalizePath (and so to every function built on it) is read as a separator too, so that paths
// written in the Windows manner still name the same place.

#include <string>
#include <string_view>

namespace qj {

// The text with characters 1 to 32 removed at both ends and every '\\' replaced by '/'.
std::wstring NormalizePath(std::wstring_view path);

// The normalized path with one '/' appended when it is not empty and does not end in one.
std::wstring WithTrailingSeparator(std::wstring_view path);

// True when the text (taken as given) is not empty and its last character is '/'.
bool EndsWithSeparator(std::wstring_view path);

// The folder part of the normalized path, ending in '/': the whole path when it ends in a
// separator, else everything up to its last '/'; empty when it holds no separator.
std::wstring GetDirectoryPart(std::wstring_view path);

// Everything after the last '/' of the normalized path; empty when it holds no separator or ends
// in one.
std::wstring GetFileNamePart(std::wstring_view path);

// Everything before the last dot of the text as given; the whole text when it holds no dot.
std::wstring StripExtension(std::wstring_view name);

// True when `WithTrailingSeparator(path)` names an existing folder (a link to one counts).
bool DirectoryExists(std::wstring_view path);

}  // namespace qj
