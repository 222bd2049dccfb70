#pragma once
// File names for downloaded program files.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qj {

// A new random (version 4) GUID as 16 bytes in memory order; empty when the kernel gives no
// random bytes.
std::optional<std::array<std::uint8_t, 16>> CreateGuid();

// The GUID as 32 upper-case hexadecimal digits without separators: its first 32-bit part, its two
// 16-bit parts (each read in the machine's byte order), then its last eight bytes one by one.
std::wstring FormatGuidDigits(const std::array<std::uint8_t, 16>& guid);

// A file name (no folder) for a downloaded program file: the digits of a new GUID and ".exe",
// or "temp.exe" when no GUID can be made.
std::wstring MakeTempExeName();

}  // namespace qj
