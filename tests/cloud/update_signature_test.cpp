/*
 * Checks the update-signature rules over copies of /bin/true. MakeProgram writes a key-set text
 * into each copy's key section, and TestSigningKey signs files. The tests then read keys back from
 * a program or from raw text. They check a candidate file against a key set with
 * VerifyFileSignature. They also check the rule in IsSignedBySamePublisher: a candidate needs a
 * valid signature by the same key that validly signed the running program. The cases treat the
 * signature block as the file's tail, so cuts, appends and edits there change the status.
 */
#include "cloud/update_signature.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/program_path.h"
#include "support/release_files.h"
#include "support/temp_dir.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TestSigningKey;
using test::WriteFile;

// A small real executable to carry key sets and signatures.
const fs::path kSampleProgram = "/bin/true";

class UpdateSignatureTest : public ::testing::Test {
protected:
    // A copy of the sample program carrying `keyLines` (no key section when empty and `withKeys`
    // is false).
    fs::path MakeProgram(const std::string& name, const std::vector<std::string>& keyLines, bool withKeys = true) {
        const fs::path file = dir_ / name;
        fs::copy_file(kSampleProgram, file, fs::copy_options::overwrite_existing);
        if (withKeys) {
            // EXPECT rather than ASSERT: gtest's fatal assertions only work in functions returning
            // void, and this one returns the path.
            EXPECT_TRUE(test::SetElfSection(file, kPublisherKeySection,
                                            test::KeySectionBytes(keyLines, kPublisherKeySectionSize)));
        }
        return file;
    }

    // A copy of `file` under `name`.
    fs::path Copy(const fs::path& file, const std::string& name) {
        const fs::path copy = dir_ / name;
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        return copy;
    }

    test::TempDir dir_;
    // A fresh fixture per test gives a new temporary folder; publisher_ and other_ are two keys
    // whose ids differ.
    TestSigningKey publisher_;
    TestSigningKey other_;
};

TEST_F(UpdateSignatureTest, KeySetTextIsReadFromTheExecutable) {
    // Keys come back in the order their lines appear in the section.
    const fs::path program = MakeProgram("program", {publisher_.KeyLine(), other_.KeyLine()});
    const std::vector<PublisherKey> keys = ReadPublisherKeys(program);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(std::string(keys[0].key.begin(), keys[0].key.end()), publisher_.PublicKey());
    EXPECT_EQ(std::string(keys[1].key.begin(), keys[1].key.end()), other_.PublicKey());
    EXPECT_NE(keys[0].id, keys[1].id);
    // An id is derived from the key bytes alone through PublisherKeyId.
    EXPECT_EQ(keys[0].id, PublisherKeyId(keys[0].key));

    // A program without the key section and a file that does not exist both give an empty set, not
    // an error.
    EXPECT_TRUE(ReadPublisherKeys(MakeProgram("no-keys", {}, false)).empty());
    EXPECT_TRUE(ReadPublisherKeys(dir_ / "missing").empty());
}

TEST_F(UpdateSignatureTest, KeySetParsingSkipsMalformedLinesAndNeedsTheHeader) {
    const std::string good = publisher_.KeyLine();
    std::string upper = good;
    // Upper-cases only what follows the first 8 characters (the algorithm word and its space), so
    // only the key digits change case.
    for (std::size_t i = 8; i < upper.size(); ++i) {
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    }
    // After the header come five lines. The good line ended by CRLF is kept, and a key that is far
    // too short is dropped. The key under another algorithm word and the key with its last
    // character turned to 'g' are dropped too. The upper-case spelling is kept.
    const std::string text = std::string("QJKEYS 1\n") + good + "\r\n" + "ed25519 1234\n" + "rsa " +
                             good.substr(8) + "\n" + good.substr(0, good.size() - 1) + "g\n" + upper;
    // Parsing stops at the first zero byte, so the good line placed after the 100 zeros adds no
    // third key.
    const std::vector<PublisherKey> keys = ParsePublisherKeys(text + std::string(100, '\0') + "\n" + good);
    ASSERT_EQ(keys.size(), 2u) << "the CRLF line and the upper-case line count; text after the zero does not";
    EXPECT_EQ(keys[0].key, keys[1].key);

    // Without the "QJKEYS 1" header line, or with another version number after the word, no key is
    // accepted.
    EXPECT_TRUE(ParsePublisherKeys(good + "\n").empty());
    EXPECT_TRUE(ParsePublisherKeys("QJKEYS 2\n" + good + "\n").empty());
    // Formatting a parsed key gives back the original lower-case line, even for the key read from
    // the upper-case spelling.
    EXPECT_EQ(PublisherKeyLine(keys[0].key), good);
}

// The rule for "signed by the same publisher", over real files signed with real keys.
TEST_F(UpdateSignatureTest, OnlyFilesSignedWithTheRunningProgramsKeyAreAccepted) {
    const fs::path running = MakeProgram("running", {publisher_.KeyLine()});
    publisher_.SignFile(running);

    const fs::path release = MakeProgram("release", {publisher_.KeyLine()});
    // The unsigned bytes are kept before signing; the unsigned case, the forged block and the
    // other-key copy are all built from them.
    const std::string unsignedBytes = ReadFile(release);
    publisher_.SignFile(release);
    const std::string signedBytes = ReadFile(release);

    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
        SignatureStatus status;  // against the running program's key set
    };
    std::string tampered = signedBytes;
    // One bit flipped in the signed content, well before the block at the end.
    tampered[100] = static_cast<char>(tampered[100] ^ 0x01);
    // The publisher's key id on a block that another key signed.
    std::string forged = signedBytes;
    // The last 64 bytes of a block are the signature, so the publisher's magic and key id stay and
    // only the signature is swapped. The id is known, so the status is BadSignature rather than
    // UnknownKey.
    forged.replace(forged.size() - 64, 64, other_.Sign(unsignedBytes));
    // The same release signed by other_ instead; that key's id is not in the running program's
    // set, hence UnknownKey.
    const fs::path byOther = Copy(release, "by-other");
    WriteFile(byOther, unsignedBytes);
    other_.SignFile(byOther);

    // A cut or anything appended leaves no block at the very end, so those give NoBlock. A
    // repeated block is found but now covers content ending in the first block, which gives
    // BadSignature. A lone block covers empty content, which also gives BadSignature.
    const std::vector<Case> cases = {
        {"signed by the same key", signedBytes, true, SignatureStatus::Valid},
        {"signed by another key", ReadFile(byOther), false, SignatureStatus::UnknownKey},
        {"unsigned", unsignedBytes, false, SignatureStatus::NoBlock},
        {"truncated inside the block", signedBytes.substr(0, signedBytes.size() - 10), false,
         SignatureStatus::NoBlock},
        {"truncated by a whole block", signedBytes.substr(0, signedBytes.size() - kSignatureBlockSize), false,
         SignatureStatus::NoBlock},
        {"garbage appended", signedBytes + "garbage", false, SignatureStatus::NoBlock},
        {"its block appended twice", signedBytes + signedBytes.substr(signedBytes.size() - kSignatureBlockSize),
         false, SignatureStatus::BadSignature},
        {"one byte changed", tampered, false, SignatureStatus::BadSignature},
        {"the publisher's key id on another key's signature", forged, false, SignatureStatus::BadSignature},
        {"empty", "", false, SignatureStatus::NoBlock},
        {"only a block", signedBytes.substr(signedBytes.size() - kSignatureBlockSize), false,
         SignatureStatus::BadSignature},
    };
    const std::vector<PublisherKey> keys = ReadPublisherKeys(running);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same candidate file.
        const fs::path candidate = dir_ / "candidate";
        WriteFile(candidate, c.bytes);
        EXPECT_EQ(IsSignedBySamePublisher(running, candidate), c.accepted);
        EXPECT_EQ(VerifyFileSignature(candidate, keys), c.status);
    }
    EXPECT_FALSE(IsSignedBySamePublisher(running, dir_ / "missing"));
    // A missing file is Unreadable, a status distinct from a readable file that has no block.
    EXPECT_EQ(VerifyFileSignature(dir_ / "missing", keys), SignatureStatus::Unreadable);
}

TEST_F(UpdateSignatureTest, ARunningProgramWithoutItsOwnValidSignatureAcceptsNothing) {
    const fs::path release = MakeProgram("release", {publisher_.KeyLine()});
    publisher_.SignFile(release);

    struct Case {
        const char* name;
        fs::path running;
    };
    // Each running copy fails in one way: no signature, no key section, an empty set, a valid
    // signature by an unlisted key, or a signature broken afterwards.
    const fs::path unsignedRunning = MakeProgram("unsigned", {publisher_.KeyLine()});
    const fs::path noKeys = MakeProgram("no-keys", {}, false);
    publisher_.SignFile(noKeys);
    const fs::path emptyKeySet = MakeProgram("empty-key-set", {});
    publisher_.SignFile(emptyKeySet);
    const fs::path signedOutsideItsSet = MakeProgram("outside", {other_.KeyLine()});
    publisher_.SignFile(signedOutsideItsSet);
    const fs::path damaged = MakeProgram("damaged", {publisher_.KeyLine()});
    publisher_.SignFile(damaged);
    std::string bytes = ReadFile(damaged);
    // Changed after signing, so the running copy's own signature no longer verifies.
    bytes[200] = static_cast<char>(bytes[200] ^ 0x80);
    WriteFile(damaged, bytes);

    // ProgramPath() is this test binary itself.
    for (const Case& c : std::vector<Case>{{"unsigned", unsignedRunning},
                                           {"no key section", noKeys},
                                           {"empty key set", emptyKeySet},
                                           {"signed by a key outside its set", signedOutsideItsSet},
                                           {"signature no longer matching", damaged},
                                           {"this test program (a build carrying nothing)", ProgramPath()}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(IsSignedBySamePublisher(c.running, release));
    }
}

// A program that lists two publishers but was signed by one accepts only that one's releases:
// a leaked second key cannot take over programs it never signed.
TEST_F(UpdateSignatureTest, OfSeveralListedKeysOnlyTheRunningProgramsSignerCounts) {
    const fs::path running = MakeProgram("running", {other_.KeyLine(), publisher_.KeyLine()});
    publisher_.SignFile(running);

    const fs::path byPublisher = MakeProgram("by-publisher", {publisher_.KeyLine()});
    publisher_.SignFile(byPublisher);
    const fs::path byOther = MakeProgram("by-other", {other_.KeyLine(), publisher_.KeyLine()});
    other_.SignFile(byOther);

    // Accepted because the key that signed the running program also signed this file.
    EXPECT_TRUE(IsSignedBySamePublisher(running, byPublisher));
    EXPECT_FALSE(IsSignedBySamePublisher(running, byOther));
    // other_ is listed in the running program's set, so its block verifies;
    // IsSignedBySamePublisher still refuses, since other_ did not sign the running program.
    EXPECT_EQ(VerifyFileSignature(byOther, ReadPublisherKeys(running)), SignatureStatus::Valid)
        << "the block itself is sound; only the rule refuses it";
}

TEST_F(UpdateSignatureTest, BlockLayoutIsMagicKeyIdSignature) {
    KeyId id{};
    Ed25519Signature signature{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        id[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    for (std::size_t i = 0; i < signature.size(); ++i) {
        signature[i] = static_cast<std::uint8_t>(i);
    }
    const std::string block = MakeSignatureBlock(id, signature);
    // 80 bytes in all. The 8-byte magic sits at 0..7 and the 8-byte key id at 8..15 (0xA0..0xA7
    // here). The 64-byte signature sits at 16..79 (0..63 here).
    ASSERT_EQ(block.size(), 80u);
    EXPECT_EQ(block.substr(0, 8), "QJLHSIG1");
    EXPECT_EQ(static_cast<unsigned char>(block[8]), 0xA0);
    EXPECT_EQ(static_cast<unsigned char>(block[15]), 0xA7);
    EXPECT_EQ(block[16], 0);
    EXPECT_EQ(block[79], 63);
}

}  // namespace
}  // namespace qj
