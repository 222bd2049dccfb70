/*
 * Implements RC4: the constructor runs the key schedule, and Apply continues the keystream across
 * calls by saving its two indices.
 */
#include "service/rc4.h"

#include <utility>

namespace qj {

Rc4::Rc4(const std::uint8_t* key, std::size_t length) {
    for (std::size_t n = 0; n < 256; ++n) {
        state_[n] = static_cast<std::uint8_t>(n);
    }
    std::uint8_t j = 0;
    for (std::size_t n = 0; n < 256; ++n) {
        // Key bytes repeat cyclically: a 16-byte key supplies byte n % 16 at step n.
        j = static_cast<std::uint8_t>(j + state_[n] + key[n % length]);
        std::swap(state_[n], state_[j]);
    }
}

void Rc4::Apply(std::uint8_t* data, std::size_t length) {
    std::uint8_t i = i_;
    std::uint8_t j = j_;
    for (std::size_t n = 0; n < length; ++n) {
        i = static_cast<std::uint8_t>(i + 1);
        j = static_cast<std::uint8_t>(j + state_[i]);
        std::swap(state_[i], state_[j]);
        // Encryption and decryption are the same XOR.
        data[n] ^= state_[static_cast<std::uint8_t>(state_[i] + state_[j])];
    }
    i_ = i;
    j_ = j;
}

}  // namespace qj
