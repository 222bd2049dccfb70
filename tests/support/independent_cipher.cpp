/*
 * Implements the guests' transform directly. Rc4 derives the key and runs the stream cipher, and
 * the two public functions wrap its output in unpadded base64 or unwrap it, so IndependentDecrypt
 * of IndependentEncrypt gives back the input.
 */
#include "support/independent_cipher.h"

#include <algorithm>
#include <array>
#include <utility>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace qj::test {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// RC4 over `bytes` under the 16-byte key made of MD5(passPhrase)'s first five bytes and zeros.
std::string Rc4(const std::string& passPhrase, std::string bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // A digest failure is recorded as a test failure, but the transform still goes on.
    EXPECT_EQ(EVP_Digest(passPhrase.data(), passPhrase.size(), digest, &digestLength, EVP_md5(), nullptr), 1);
    std::array<unsigned char, 16> key{};
    std::copy(digest, digest + 5, key.begin());
    std::array<unsigned char, 256> s{};
    for (int i = 0; i < 256; ++i) {
        s[i] = static_cast<unsigned char>(i);
    }
    // Key scheduling cycles through all 16 key bytes, the last eleven of which are zero.
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % key.size()]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    // Encryption and decryption are the same operation: each byte is XORed with the next keystream
    // byte.
    for (std::size_t n = 0, i = 0, j = 0; n < bytes.size(); ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        bytes[n] = static_cast<char>(bytes[n] ^ s[(s[i] + s[j]) & 0xFF]);
    }
    return bytes;
}

}  // namespace

std::string IndependentEncrypt(const std::string& passPhrase, const std::string& bytes) {
    const std::string cipherBytes = Rc4(passPhrase, bytes);
    std::string text;
    unsigned buffer = 0;
    int bits = 0;
    // Six bits are taken off the top as soon as they are available. Leftover bits are padded with
    // zeros on the right, so 1 byte gives 2 characters, 2 give 3 and 3 give 4, with no '='.
    for (const char c : cipherBytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            text += kBase64[(buffer >> bits) & 0x3F];
        }
    }
    if (bits > 0) {
        text += kBase64[(buffer << (6 - bits)) & 0x3F];
    }
    return text;
}

std::string IndependentDecrypt(const std::string& passPhrase, const std::string& base64) {
    const std::string alphabet = kBase64;
    std::string bytes;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : base64) {
        const std::size_t value = alphabet.find(c);
        if (value == std::string::npos) {
            ADD_FAILURE() << "not base64: " << static_cast<int>(c);
            return "<not base64>";
        }
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        // Fewer than 8 bits left at the end are the encoder's zero padding and are dropped. '=' is
        // outside the alphabet, so it fails.
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return Rc4(passPhrase, bytes);
}

}  // namespace qj::test
