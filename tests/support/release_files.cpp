/*
 * Builds signed release files for tests. TestSigningKey makes a fresh Ed25519 key, signs messages
 * and appends a signature block to a file. The section helpers produce key and version section
 * contents and write them into an ELF binary through objcopy, which RunProgram starts from PATH.
 */
#include "support/release_files.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "settings/elf_section.h"
#include "settings/version_info.h"
#include "support/processes.h"

extern char** environ;

namespace qj::test {
namespace {

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// An unreadable file gives an empty string.
std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
}

}  // namespace

// Each object holds its own new key; construction throws when OpenSSL cannot make one.
TestSigningKey::TestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    if (key_ == nullptr) {
        throw std::runtime_error("cannot make an Ed25519 key");
    }
}

TestSigningKey::~TestSigningKey() {
    EVP_PKEY_free(key_);
}

// The 32 raw bytes of the Ed25519 public key.
std::string TestSigningKey::PublicKey() const {
    std::string bytes(32, '\0');
    std::size_t length = bytes.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(bytes.data()), &length);
    return bytes;
}

// "ed25519 " followed by 64 lowercase hex digits.
std::string TestSigningKey::KeyLine() const {
    return "ed25519 " + Hex(PublicKey());
}

std::string TestSigningKey::Sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 signs in one shot with no separate digest, hence the null digest arguments; the
    // signature is 64 bytes.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        throw std::runtime_error("Ed25519 signing failed");
    }
    return signature;
}

void TestSigningKey::SignFile(const std::filesystem::path& file) const {
    const std::string content = ReadAll(file);
    const std::string publicKey = PublicKey();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_Digest(publicKey.data(), publicKey.size(), digest, &digestLength, EVP_sha256(), nullptr);

    // The appended block is the 8-byte marker, then the first 8 bytes of SHA-256 of the raw public
    // key, then the 64-byte signature of the file as it was: 80 bytes in all. Signing the same
    // file twice would also cover the first block.
    std::string block = "QJLHSIG1";
    block.append(reinterpret_cast<const char*>(digest), 8);
    block += Sign(content);
    std::ofstream output(file, std::ios::binary | std::ios::app);
    output << block;
}

void TestSigningKey::WritePrivatePem(const std::filesystem::path& file) const {
    // The 'e' mode flag opens the file close-on-exec in glibc. The key is written unencrypted.
    std::FILE* stream = std::fopen(file.c_str(), "wbe");
    if (stream == nullptr) {
        throw std::runtime_error("cannot write " + file.string());
    }
    PEM_write_PrivateKey(stream, key_, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(stream);
}

std::string KeySectionBytes(const std::vector<std::string>& keyLines, std::size_t size) {
    std::string text = "QJKEYS 1\n";
    for (const std::string& line : keyLines) {
        text += line + "\n";
    }
    // Padded with NUL bytes up to `size`; a longer text is kept whole, not cut.
    if (text.size() < size) {
        text.resize(size, '\0');
    }
    return text;
}

std::string VersionSectionBytes(const std::string& version, std::size_t size) {
    std::string text =
        "QJVERSION 1\n"
        "Translation 080404b0\n"
        "[080404b0]\n"
        "FileVersion=" + version + "\n"
        "ProductVersion=" + version + "\n";
    if (text.size() < size) {
        text.resize(size, '\0');
    }
    return text;
}

std::string OtherVersion(const std::string& version) {
    std::string other;
    for (const char c : version) {
        // Each digit becomes 9, and 9 becomes 8, so every digit changes while the length and dots
        // stay: "1.2.9" gives "9.9.8".
        other += c >= '0' && c <= '9' ? (c == '9' ? '8' : '9') : c;
    }
    return other;
}

void ReplaceVersion(const std::filesystem::path& file, const std::string& oldVersion, const std::string& newVersion) {
    std::string table;
    EXPECT_TRUE(ReadElfSection(file, kVersionSection, table));
    // Both lines must appear exactly as key, oldVersion and a newline. A missing line is a test
    // failure and is left unchanged.
    for (const char* key : {"FileVersion=", "ProductVersion="}) {
        const std::string old = key + oldVersion + "\n";
        const std::size_t at = table.find(old);
        EXPECT_NE(at, std::string::npos) << key;
        if (at != std::string::npos) {
            table.replace(at, old.size(), key + newVersion + "\n");
        }
    }
    EXPECT_TRUE(SetElfSection(file, kVersionSection, table));
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    ExecArray argv(std::move(texts));
    pid_t pid = 0;
    // posix_spawnp searches PATH and passes on this process's environment. A failed spawn, a
    // failed wait and death by a signal all give -1.
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.Data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool SetElfSection(const std::filesystem::path& file, const std::string& name, const std::string& bytes) {
    // objcopy reads the new contents from this side file next to `file`, which is removed
    // afterwards whatever the result.
    const std::filesystem::path content = file.string() + ".section";
    {
        std::ofstream output(content, std::ios::binary | std::ios::trunc);
        output << bytes;
        if (!output) {
            return false;
        }
    }
    std::string existing;
    // objcopy's --update-section needs an existing section while --add-section makes a new one, so
    // whether the section is already there picks the option.
    const bool present = ReadElfSection(file, name, existing, 1 << 24);
    const int result = RunProgram(
        "objcopy", {present ? "--update-section" : "--add-section", name + "=" + content.string(), file.string()});
    std::error_code ignored;
    std::filesystem::remove(content, ignored);
    return result == 0;
}

}  // namespace qj::test
