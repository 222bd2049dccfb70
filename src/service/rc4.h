#pragma once
// A plain RC4 stream cipher (OpenSSL 3 keeps RC4 only in its legacy provider).

#include <array>
#include <cstddef>
#include <cstdint>

namespace qj {

// One RC4 keystream; each object starts at the key's first keystream byte.
class Rc4 {
public:
    // Runs the key schedule over `length` (1-256) key bytes.
    Rc4(const std::uint8_t* key, std::size_t length);

    // XORs the next `length` keystream bytes into `data`, in place.
    void Apply(std::uint8_t* data, std::size_t length);

private:
    std::array<std::uint8_t, 256> state_{};
    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
};

}  // namespace qj
