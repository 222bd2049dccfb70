/*
 * Computes challenge answers: the pass phrase is hashed with MD5 into an RC4 key, the input is
 * encrypted with a fresh keystream, and the ciphertext is returned as unpadded base64. Nothing but
 * the pass phrase persists between calls.
 */
#include "service/pass_cipher.h"

#include <array>
#include <cstdint>
#include <vector>

#include <openssl/evp.h>

#include "service/rc4.h"

namespace qj {
namespace {

// The key is 128 bits: a 40-bit secret from the digest and an 88-bit salt of zero bytes.
constexpr std::size_t kKeyLength = 16;
// Only this many digest bytes enter the key; the remaining key bytes stay zero.
constexpr std::size_t kSecretLength = 5;

// MD5 from the default provider, fetched once: an implicit fetch on every digest costs about
// as much as the whole answer.
const EVP_MD* Md5() {
    // A null fetch is kept as well, so every later digest fails the same way and Encrypt returns
    // empty text.
    static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md5;
}

bool DeriveKey(const std::string& passPhrase, std::array<std::uint8_t, kKeyLength>& key) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    const EVP_MD* md5 = Md5();
    if (md5 == nullptr ||
        EVP_Digest(passPhrase.data(), passPhrase.size(), digest.data(), &digestLength, md5, nullptr) != 1 ||
        digestLength < kSecretLength) {
        return false;
    }
    // Bytes 5 through 15 stay zero; only digest bytes 0 to 4 are copied.
    key.fill(0);
    for (std::size_t n = 0; n < kSecretLength; ++n) {
        key[n] = digest[n];
    }
    return true;
}

}  // namespace

CPassCipher::CPassCipher(std::string passPhrase) : passPhrase_(std::move(passPhrase)) {}

std::string CPassCipher::Encrypt(std::string_view plain) const {
    if (plain.empty()) {
        return {};
    }
    std::array<std::uint8_t, kKeyLength> key{};
    if (!DeriveKey(passPhrase_, key)) {
        return {};
    }
    // RC4 works in place, so the input is copied into a mutable buffer first.
    std::vector<std::uint8_t> buffer(plain.begin(), plain.end());
    Rc4(key.data(), key.size()).Apply(buffer.data(), buffer.size());
    return Base64Encode(buffer.data(), buffer.size());
}

std::string CPassCipher::Base64Encode(const unsigned char* data, std::size_t length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Unpadded output needs ceil(4n/3) characters: 5 bytes give (20 + 2) / 3 = 7.
    text.reserve((length * 4 + 2) / 3);
    std::size_t n = 0;
    for (; n + 3 <= length; n += 3) {
        const std::uint32_t group = (std::uint32_t{data[n]} << 16) | (std::uint32_t{data[n + 1]} << 8) | data[n + 2];
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += kAlphabet[(group >> 6) & 0x3F];
        text += kAlphabet[group & 0x3F];
    }
    const std::size_t rest = length - n;
    // One trailing byte yields two characters and two yield three; no '=' is appended.
    if (rest == 1) {
        text += kAlphabet[data[n] >> 2];
        text += kAlphabet[(data[n] & 0x03) << 4];
    } else if (rest == 2) {
        text += kAlphabet[data[n] >> 2];
        text += kAlphabet[((data[n] & 0x03) << 4) | (data[n + 1] >> 4)];
        text += kAlphabet[(data[n + 1] & 0x0F) << 2];
    }
    return text;
}

}  // namespace qj
