#pragma once
// The keyed transform behind every challenge answer and the client configuration files.

#include <cstddef>
#include <string>
#include <string_view>

namespace qj {

// RC4 under the first five bytes of MD5(pass phrase) followed by eleven zero bytes, as
// unpadded base64 text. Holds only the pass phrase: every call starts a fresh keystream.
class CPassCipher {
public:
    // Keeps a copy of `passPhrase` (any bytes, no terminator needed).
    explicit CPassCipher(std::string passPhrase);

    // The base64 text of the RC4 ciphertext of `plain`; empty for empty input or when the
    // digest cannot be computed.
    std::string Encrypt(std::string_view plain) const;

    // Standard-alphabet base64 of `length` bytes at `data`, without "=" padding or line breaks.
    static std::string Base64Encode(const unsigned char* data, std::size_t length);

private:
    std::string passPhrase_;
};

}  // namespace qj
