#pragma once
// Release files for self-update tests: Ed25519 test keys made at run time, executables that carry
// a chosen key set and version, and the signature block, built with OpenSSL and objcopy
// independently of the program's own checking code.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;

namespace qj::test {

// A fresh Ed25519 key pair, made when constructed.
class TestSigningKey {
public:
    TestSigningKey();
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    // The 32 raw bytes of the public key.
    std::string PublicKey() const;

    // The key-set line: "ed25519 " and 64 lower-case hex digits.
    std::string KeyLine() const;

    // The 64-byte Ed25519 signature of `message`.
    std::string Sign(std::string_view message) const;

    // Appends to `file` the signature block: "QJLHSIG1", the first 8 bytes of SHA-256 over the
    // public key, the signature over the file's bytes so far.
    void SignFile(const std::filesystem::path& file) const;

    // Writes the private key as PEM (PKCS #8) to `file`.
    void WritePrivatePem(const std::filesystem::path& file) const;

private:
    evp_pkey_st* key_;
};

// A key-set section of `size` bytes holding `keyLines` (zero padded).
std::string KeySectionBytes(const std::vector<std::string>& keyLines, std::size_t size);

// A version table whose FileVersion and ProductVersion are `version`, padded with zero bytes to
// `size` when that is not 0.
std::string VersionSectionBytes(const std::string& version, std::size_t size = 0);

// `version` with every digit changed (9 becomes 8, any other digit 9): a version of the same form
// that differs from it.
std::string OtherVersion(const std::string& version);

// Rewrites the FileVersion and ProductVersion lines of the version table of the ELF file `file`
// from `oldVersion` to `newVersion`; a test failure for each step that does not succeed.
void ReplaceVersion(const std::filesystem::path& file, const std::string& oldVersion, const std::string& newVersion);

// Runs `program` (looked up in PATH) with `arguments`; its exit code, or -1 when it could not run.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments);

// Sets section `name` of the ELF file `file` to `bytes` with objcopy: replaced in place when the
// file has it (same size required), added otherwise. True on success.
bool SetElfSection(const std::filesystem::path& file, const std::string& name, const std::string& bytes);

}  // namespace qj::test
