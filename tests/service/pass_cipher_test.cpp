/*
 * Checks CPassCipher against the shared independent vectors, the length and characters of its
 * unpadded base64 output, its base64 encoder at the padding boundaries, and ChallengeOf's cut at
 * the first zero byte. Each cipher is built from one whole pass phrase, the prefix and café key
 * joined.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/challenge_answer.h"
#include "service/pass_cipher.h"

#include "cipher_vectors.h"

namespace qj {
namespace {

using test::CipherVector;
using test::CipherVectors;
using test::Pattern;

TEST(PassCipher, MatchesIndependentVectors) {
    for (const CipherVector& vector : CipherVectors()) {
        SCOPED_TRACE(vector.name);
        const CPassCipher cipher(vector.passPhrase);
        EXPECT_EQ(cipher.Encrypt(vector.plain), vector.answer);
        // Nothing of the keystream survives a call.
        EXPECT_EQ(cipher.Encrypt(vector.plain), vector.answer);
    }
}

TEST(PassCipher, AnswerLengthIsUnpaddedBase64OfInputLength) {
    const CPassCipher cipher("qjlanh000cafe01");
    for (const std::size_t length : {1u, 2u, 3u, 4u, 57u, 58u, 59u, 1000u}) {
        const std::string answer = cipher.Encrypt(Pattern(length));
        // Unpadded base64 gives ceil(4n/3) characters: 1 byte gives 2, 4 bytes give 6, 58 bytes
        // give 78. The 57 to 59 and 1000 byte lengths show that no padding or line break appears.
        EXPECT_EQ(answer.size(), (length * 4 + 2) / 3) << length;
        EXPECT_EQ(answer.find_first_of("=\r\n"), std::string::npos) << length;
    }
}

TEST(PassCipher, EmptyCafeKeyEqualsPrefixAlone) {
    EXPECT_EQ(CPassCipher("qjlanh000").Encrypt("abc"), CPassCipher(std::string("qjlanh000") + "").Encrypt("abc"));
}

// The short cases show that no padding is added: "f" becomes two characters where padded base64
// gives four.
TEST(Base64Encode, BoundaryCases) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {std::string("\xff\xfe\xfd", 3), "//79"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CPassCipher::Base64Encode(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()),
                  c.text)
            << c.text;
    }
}

TEST(ChallengeOf, CutsAtFirstZeroByte) {
    EXPECT_EQ(ChallengeOf(std::string_view("abc\0def", 7)), "abc");
    EXPECT_EQ(ChallengeOf(std::string_view("\0abc", 4)), "");
    EXPECT_EQ(ChallengeOf("abc"), "abc");
    EXPECT_EQ(ChallengeOf(""), "");
}

}  // namespace
}  // namespace qj
