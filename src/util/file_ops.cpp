#include "util/file_ops.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qj {

std::optional<std::array<std::uint8_t, 16>> CreateGuid() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
    // Version 4 and the RFC 4122 variant, as a random GUID carries them. The version lives in the
    // high nibble of the third part, which is stored in the machine's (little-endian) order.
    bytes[7] = static_cast<std::uint8_t>((bytes[7] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

std::wstring FormatGuidDigits(const std::array<std::uint8_t, 16>& guid) {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::memcpy(&data1, guid.data(), sizeof data1);
    std::memcpy(&data2, guid.data() + 4, sizeof data2);
    std::memcpy(&data3, guid.data() + 6, sizeof data3);
    char text[33];
    std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(data1), static_cast<unsigned>(data2),
                  static_cast<unsigned>(data3), guid[8], guid[9], guid[10], guid[11], guid[12],
                  guid[13], guid[14], guid[15]);
    return std::wstring(text, text + 32);
}

std::wstring MakeTempExeName() {
    const auto guid = CreateGuid();
    if (!guid) {
        return L"temp.exe";
    }
    return FormatGuidDigits(*guid) + L".exe";
}

}  // namespace qj
