#pragma once
// The version table an executable carries, and the program version read from it.
//
// The build writes the table (cmake/VersionTable.cmake) into the ELF section ".qj_version" as
// UTF-8 text; it ends at the section's end or at its first zero byte. Every line ends in "\n":
//
//   QJVERSION 1                     first line: the layout and its revision
//   Translation 080404b0 040904b0   the translation list: one or more pairs, each a language id
//                                   and a code page as four hex digits apiece; the first counts
//   [080404b0]                      a string table, named by the pair it belongs to; one per
//   FileVersion=1.0.0.8             translation, each line a key, '=', then the text to the line
//   ProductVersion=1.0.0.8          end (texts hold no line feed; the first line of a key counts)
//   [040904b0]
//   ...
//
// The program's own table has one translation, 0804/04B0, and the keys FileVersion,
// ProductVersion, FileDescription, ProductName, InternalName, OriginalFilename, CompanyName and
// LegalCopyright.

#include <filesystem>
#include <string>

namespace qj {

// The section that holds the version table.
inline constexpr char kVersionSection[] = ".qj_version";

// Looks entry `name` up in the string table of the first translation of `file`'s version table,
// reading the file without running it; returns true and sets `text` to the entry's text as
// stored when found, false (with `text` untouched) otherwise.
bool QueryVersionString(const std::wstring& name, const std::filesystem::path& file, std::wstring& text);

// Empties `version`, then sets it to NormalizeVersion of `file`'s "FileVersion" entry; returns
// whether the entry was found.
bool GetFileVersion(const std::filesystem::path& file, std::wstring& version);

// `text` with every space removed and every comma replaced by a full stop ("1, 0, 0, 8" gives
// "1.0.0.8").
std::wstring NormalizeVersion(const std::wstring& text);

}  // namespace qj
