#pragma once
// Who may replace the program: the publisher keys an executable carries and the signature block
// at its end.
//
// Key set: the ELF section ".qj_publisher_keys" (cmake/PublisherKeys.cmake writes it from
// config/publisher-keys.txt), UTF-8 text that ends at the section's end or its first zero byte:
//
//   QJKEYS 1                     first line: the layout and its revision
//   ed25519 <64 hex digits>      one line per Ed25519 public key (32 raw bytes)
//
// Signature block: the last kSignatureBlockSize bytes of a signed file, appended after linking
// (tools/sign-release), so the program still loads and runs unchanged:
//
//   8 bytes   kSignatureMagic
//   8 bytes   key id: the first 8 bytes of SHA-256 over the signer's raw public key
//   64 bytes  Ed25519 signature over every byte of the file before the block
//
// A file "comes from the same publisher" as the running program when the running file's own
// block verifies under a key of its own key set and the other file's block verifies under that
// same key. A build that carries no key, or no valid signature of its own, accepts nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qj {

// The section that holds the key set.
inline constexpr char kPublisherKeySection[] = ".qj_publisher_keys";

// The key set section's size in the program: fixed, so that a release can rewrite it in place.
inline constexpr std::size_t kPublisherKeySectionSize = 4096;

// The first line of the key set text.
inline constexpr char kPublisherKeyHeader[] = "QJKEYS 1\n";

// The block's first bytes.
inline constexpr char kSignatureMagic[8] = {'Q', 'J', 'L', 'H', 'S', 'I', 'G', '1'};

inline constexpr std::size_t kKeyIdSize = 8;
inline constexpr std::size_t kEd25519KeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;
inline constexpr std::size_t kSignatureBlockSize = sizeof(kSignatureMagic) + kKeyIdSize + kEd25519SignatureSize;

using KeyId = std::array<std::uint8_t, kKeyIdSize>;
using Ed25519PublicKey = std::array<std::uint8_t, kEd25519KeySize>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureSize>;

// One key of a key set.
struct PublisherKey {
    Ed25519PublicKey key{};
    KeyId id{};
};

// How a file's signature block checks out.
enum class SignatureStatus {
    Valid,         // the block verifies under a key of the set
    Unreadable,    // the file cannot be opened or read
    NoBlock,       // too short, or its end is not a signature block
    UnknownKey,    // the block names a key outside the set
    BadSignature,  // the key is known, the signature does not match the bytes
};

// The key id of `key`: the first 8 bytes of SHA-256 over it.
KeyId PublisherKeyId(const Ed25519PublicKey& key);

// The key-set line of `key`: "ed25519 " and 64 lower-case hex digits, no line end.
std::string PublisherKeyLine(const Ed25519PublicKey& key);

// The keys of a key set text (section content, zero padding allowed); empty when the header is
// missing. Lines that are not a well-formed key line are skipped.
std::vector<PublisherKey> ParsePublisherKeys(std::string_view text);

// The key set carried by the executable `file`; empty when it has none or cannot be read.
std::vector<PublisherKey> ReadPublisherKeys(const std::filesystem::path& file);

// The signature block for `signature` made with the key `id`.
std::string MakeSignatureBlock(const KeyId& id, const Ed25519Signature& signature);

// Checks the signature block at the end of `file` against `keys`; `signer` receives the key it
// verifies under when the result is Valid.
SignatureStatus VerifyFileSignature(const std::filesystem::path& file, const std::vector<PublisherKey>& keys,
                                    PublisherKey* signer = nullptr);

// True when `candidate` is signed by the publisher that signed `runningFile`, by the rule above.
bool IsSignedBySamePublisher(const std::filesystem::path& runningFile, const std::filesystem::path& candidate);

}  // namespace qj
