#pragma once
// Reading one named section of an ELF file without loading or running it.

#include <cstddef>
#include <filesystem>
#include <string>

namespace qj {

// Reads the content of section `name` of the 64-bit, native-byte-order ELF file `file` into
// `bytes`; returns false (and `bytes` empty) when the file cannot be read, is not such an ELF file,
// has no section of that name or one without content in the file, is cut short, or the section
// is larger than `maxSize`.
bool ReadElfSection(const std::filesystem::path& file, const std::string& name, std::string& bytes,
                    std::size_t maxSize = 1 << 20);

}  // namespace qj
