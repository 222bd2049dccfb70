#pragma once
// The guests' transform written a second time, without the program's code, so that tests can
// check the program's answers and configuration files against it: RC4 under the first five bytes
// of MD5(pass phrase) followed by eleven zero bytes, then base64 without padding.

#include <string>

namespace qj::test {

// The transform of `bytes` under `passPhrase`: what a guest expects back for the challenge `bytes`.
std::string IndependentEncrypt(const std::string& passPhrase, const std::string& bytes);

// The plain bytes of `base64` (unpadded) under `passPhrase`; a test failure and "<not base64>"
// when `base64` holds a character outside the base64 alphabet.
std::string IndependentDecrypt(const std::string& passPhrase, const std::string& base64);

}  // namespace qj::test
