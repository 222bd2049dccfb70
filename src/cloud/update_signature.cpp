/*
 * Reads the publisher key set from an executable's ELF section and checks the Ed25519 signature
 * block at the end of a file. The key text is cut at its first zero byte, must start with the
 * header, and gives one PublisherKey per well-formed line, each with its SHA-256-derived id. To
 * verify, the file is mapped read-only, its last block's key id is matched against the set, and
 * the signature is checked over every byte before the block. IsSignedBySamePublisher first
 * verifies the running file under its own keys, then accepts the candidate only under the key
 * found that way.
 */
#include "cloud/update_signature.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "settings/elf_section.h"

namespace qj {
namespace {

constexpr std::string_view kKeyPrefix = "ed25519 ";

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<Ed25519PublicKey> ParseKeyLine(std::string_view line) {
    // A trailing carriage return is dropped, so key text with CRLF line ends still parses.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // The line must be exactly the 8 prefix characters plus 64 hex digits, 72 in all; any other
    // line is skipped by the caller.
    if (line.size() != kKeyPrefix.size() + 2 * kEd25519KeySize || line.substr(0, kKeyPrefix.size()) != kKeyPrefix) {
        return std::nullopt;
    }
    Ed25519PublicKey key{};
    const std::string_view digits = line.substr(kKeyPrefix.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = HexValue(digits[2 * i]);
        const int low = HexValue(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // Digits of either case are accepted; for example "a7" gives 10 * 16 + 7 = 167.
        key[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return key;
}

// A whole file mapped read-only; the file may be far larger than anything worth copying.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        struct stat info{};
        // Only regular files are mapped. An empty one counts as readable with no data because zero
        // bytes cannot be mapped, and the caller then reports it as too short.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            size_ = static_cast<std::size_t>(info.st_size);
            if (size_ == 0) {
                readable_ = true;
            } else {
                // The descriptor is closed right after mapping; the mapping stays valid until
                // munmap in the destructor.
                void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
                if (data != MAP_FAILED) {
                    data_ = static_cast<const unsigned char*>(data);
                    readable_ = true;
                }
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_ != nullptr) {
            ::munmap(const_cast<unsigned char*>(data_), size_);
        }
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool readable() const { return readable_; }
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    bool readable_ = false;
};

bool VerifyEd25519(const Ed25519PublicKey& key, const unsigned char* signature, const unsigned char* message,
                   std::size_t length) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (publicKey == nullptr || context == nullptr ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) {
        return false;
    }
    // Ed25519 signs the message itself, in one pass; an empty message still needs a pointer.
    static const unsigned char kNothing = 0;
    return EVP_DigestVerify(context.get(), signature, kEd25519SignatureSize, length == 0 ? &kNothing : message,
                            length) == 1;
}

}  // namespace

KeyId PublisherKeyId(const Ed25519PublicKey& key) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int digestLength = 0;
    KeyId id{};
    // Only the first 8 of the 32 digest bytes are kept; if hashing fails, the id stays
    // zero-filled.
    if (EVP_Digest(key.data(), key.size(), digest, &digestLength, EVP_sha256(), nullptr) == 1) {
        std::memcpy(id.data(), digest, id.size());
    }
    return id;
}

std::string PublisherKeyLine(const Ed25519PublicKey& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string line(kKeyPrefix);
    for (const std::uint8_t byte : key) {
        // The high nibble comes first, so byte 0xA7 becomes "a7", which ParseKeyLine reads back.
        line += kDigits[byte >> 4];
        line += kDigits[byte & 0x0F];
    }
    return line;
}

std::vector<PublisherKey> ParsePublisherKeys(std::string_view text) {
    // The section has a fixed size and is zero-padded after its text, so the text ends at the
    // first zero byte.
    const std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos) {
        text = text.substr(0, zero);
    }
    std::vector<PublisherKey> keys;
    const std::string_view header(kPublisherKeyHeader);
    // The header includes its line end, so a different revision, or "QJKEYS 1" with no line end,
    // gives no keys.
    if (text.substr(0, header.size()) != header) {
        return keys;
    }
    text.remove_prefix(header.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a line end is still read; rejected lines do not end the scan, and
        // repeated keys are kept.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (const std::optional<Ed25519PublicKey> key = ParseKeyLine(line)) {
            keys.push_back(PublisherKey{*key, PublisherKeyId(*key)});
        }
    }
    return keys;
}

std::vector<PublisherKey> ReadPublisherKeys(const std::filesystem::path& file) {
    std::string section;
    if (!ReadElfSection(file, kPublisherKeySection, section, kPublisherKeySectionSize * 16)) {
        return {};
    }
    return ParsePublisherKeys(section);
}

std::string MakeSignatureBlock(const KeyId& id, const Ed25519Signature& signature) {
    // The block is 8 magic bytes, 8 id bytes and 64 signature bytes, 80 in all, in the order
    // VerifyFileSignature reads them.
    std::string block(kSignatureMagic, sizeof(kSignatureMagic));
    block.append(reinterpret_cast<const char*>(id.data()), id.size());
    block.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    return block;
}

SignatureStatus VerifyFileSignature(const std::filesystem::path& file, const std::vector<PublisherKey>& keys,
                                    PublisherKey* signer) {
    const MappedFile mapped(file);
    if (!mapped.readable()) {
        return SignatureStatus::Unreadable;
    }
    if (mapped.size() < kSignatureBlockSize) {
        return SignatureStatus::NoBlock;
    }
    // For example, a file of 1000 bytes has its block at offsets 920 to 999, and the signature
    // covers bytes 0 to 919.
    const std::size_t signedLength = mapped.size() - kSignatureBlockSize;
    const unsigned char* block = mapped.data() + signedLength;
    if (std::memcmp(block, kSignatureMagic, sizeof(kSignatureMagic)) != 0) {
        return SignatureStatus::NoBlock;
    }
    KeyId id{};
    std::memcpy(id.data(), block + sizeof(kSignatureMagic), id.size());
    const unsigned char* signature = block + sizeof(kSignatureMagic) + kKeyIdSize;

    bool known = false;
    for (const PublisherKey& key : keys) {
        if (key.id != id) {
            continue;
        }
        known = true;
        // Ids are short: two keys may share one, so every key with the id gets its try.
        if (VerifyEd25519(key.key, signature, mapped.data(), signedLength)) {
            if (signer != nullptr) {
                *signer = key;
            }
            return SignatureStatus::Valid;
        }
    }
    // BadSignature means at least one key had the id but none verified; UnknownKey means no key
    // had it, which includes an empty set.
    return known ? SignatureStatus::BadSignature : SignatureStatus::UnknownKey;
}

bool IsSignedBySamePublisher(const std::filesystem::path& runningFile, const std::filesystem::path& candidate) {
    const std::vector<PublisherKey> keys = ReadPublisherKeys(runningFile);
    if (keys.empty()) {
        return false;
    }
    PublisherKey runningSigner;
    // The running file must verify itself; this also picks out which of its keys signed it.
    if (VerifyFileSignature(runningFile, keys, &runningSigner) != SignatureStatus::Valid) {
        return false;
    }
    // Only the key that signed the running program may sign its successor.
    return VerifyFileSignature(candidate, {runningSigner}) == SignatureStatus::Valid;
}

}  // namespace qj
