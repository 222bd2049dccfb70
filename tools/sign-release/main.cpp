// qjlanhub-sign-release --key private.pem FILE
// qjlanhub-sign-release --key private.pem --print-public-key
//
// Appends to FILE the signature block of the self-update (src/cloud/update_signature.h), made
// with the Ed25519 private key in the PEM file; a block already at the end of FILE is replaced.
// The file is rewritten through a sibling file and a rename, keeping its permission bits, so an
// interrupted run leaves the old file whole. --print-public-key prints the key's line for
// config/publisher-keys.txt instead.
//
// Make a key with: openssl genpkey -algorithm ed25519 -out private.pem

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "cloud/update_signature.h"

namespace {

using qj::Ed25519PublicKey;
using qj::Ed25519Signature;

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

int Usage() {
    std::cerr << "usage: qjlanhub-sign-release --key private.pem FILE\n"
                 "       qjlanhub-sign-release --key private.pem --print-public-key\n";
    return 2;
}

// Returns a null pointer after printing the reason whenever the file cannot be opened or holds no
// usable key, and main treats null as exit status 1; the "e" in the fopen mode is the glibc flag
// for close-on-exec.
KeyPointer LoadPrivateKey(const std::string& file) {
    KeyPointer key(nullptr, &EVP_PKEY_free);
    std::FILE* stream = std::fopen(file.c_str(), "rbe");
    if (stream == nullptr) {
        std::cerr << "cannot open the key file " << file << ": " << std::strerror(errno) << "\n";
        return key;
    }
    key.reset(PEM_read_PrivateKey(stream, nullptr, nullptr, nullptr));
    std::fclose(stream);
    if (key == nullptr) {
        std::cerr << "the key file " << file << " holds no readable private key\n";
    } else if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        std::cerr << "the key in " << file << " is not an Ed25519 key\n";
        key.reset();
    }
    return key;
}

// length starts as the buffer's capacity and OpenSSL overwrites it with the bytes it wrote;
// success needs a return of 1 and exactly the size of Ed25519PublicKey.
bool PublicKeyOf(EVP_PKEY* key, Ed25519PublicKey& publicKey) {
    std::size_t length = publicKey.size();
    return EVP_PKEY_get_raw_public_key(key, publicKey.data(), &length) == 1 && length == publicKey.size();
}

// Ed25519 is signed in one shot: no digest is named in the init call and the whole message goes to
// a single EVP_DigestSign call. It succeeds only if every step returns 1 and the signature fills
// the whole buffer.
bool Sign(EVP_PKEY* key, const std::string& message, Ed25519Signature& signature) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t length = signature.size();
    return context != nullptr && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestSign(context.get(), signature.data(), &length,
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
           length == signature.size();
}

// Only the magic at the start of the last kSignatureBlockSize bytes is compared; the rest of that
// block is not checked, and content shorter than one block never matches.
bool EndsInBlock(const std::string& content) {
    return content.size() >= qj::kSignatureBlockSize &&
           std::memcmp(content.data() + content.size() - qj::kSignatureBlockSize, qj::kSignatureMagic,
                       sizeof(qj::kSignatureMagic)) == 0;
}

bool WriteReplacing(const std::filesystem::path& file, const std::string& content, mode_t mode) {
    // For "/opt/app/bin" the sibling is "/opt/app/.bin.signing"; being in the same directory keeps
    // the rename on one filesystem, so the name switches to the new content in a single step.
    const std::filesystem::path sibling = file.parent_path() / ("." + file.filename().string() + ".signing");
    // O_TRUNC clears a sibling left behind by an earlier interrupted run; masking with 07777 drops
    // the file-type bits of st_mode and keeps the permission, setuid, setgid and sticky bits.
    const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777);
    if (fd < 0) {
        std::cerr << "cannot write " << sibling << ": " << std::strerror(errno) << "\n";
        return false;
    }
    std::size_t written = 0;
    // Partial writes are continued from where they stopped and EINTR is retried; a zero count or
    // any other error ends the loop, and the shortfall is caught by comparing written with the
    // content size.
    while (written < content.size()) {
        const ssize_t count = ::write(fd, content.data() + written, content.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    // The mode given to open is reduced by the umask; the signed file keeps the original bits.
    const bool ok = written == content.size() && ::fchmod(fd, mode & 07777) == 0 && ::fsync(fd) == 0;
    // The descriptor is closed even when writing failed, and the rename happens only after the
    // fsync, so the name never points at data that is not yet on disk; on any failure the sibling
    // is removed.
    if (::close(fd) != 0 || !ok || ::rename(sibling.c_str(), file.c_str()) != 0) {
        std::cerr << "cannot write " << file << ": " << std::strerror(errno) << "\n";
        ::unlink(sibling.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string keyFile;
    std::string target;
    bool printPublicKey = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A trailing "--key" with no value, an unknown option or a second file name all fall
        // through to Usage.
        if (argument == "--key" && i + 1 < argc) {
            keyFile = argv[++i];
        } else if (argument == "--print-public-key") {
            printPublicKey = true;
        } else if (!argument.empty() && argument[0] != '-' && target.empty()) {
            target = argument;
        } else {
            return Usage();
        }
    }
    // The only accepted forms are a file without --print-public-key, or that flag without a file;
    // both need a key.
    if (keyFile.empty() || (target.empty() != printPublicKey)) {
        return Usage();
    }

    // The key is loaded and its public half derived before either mode, so printing the key line
    // also proves the key can be used.
    const KeyPointer key = LoadPrivateKey(keyFile);
    Ed25519PublicKey publicKey{};
    if (key == nullptr || !PublicKeyOf(key.get(), publicKey)) {
        return 1;
    }
    if (printPublicKey) {
        std::cout << qj::PublisherKeyLine(publicKey) << "\n";
        return 0;
    }

    struct stat info{};
    // stat follows symbolic links; its mode is kept so the rewritten file gets the same permission
    // bits.
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::cerr << "cannot sign " << target << ": not a regular file\n";
        return 1;
    }
    std::ifstream input(target, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // Reading to the end sets eofbit, which is the normal outcome; any other failure, including a
    // file that did not open, is a read error.
    if (!input.good() && !input.eof()) {
        std::cerr << "cannot read " << target << "\n";
        return 1;
    }
    // The old block is cut off before signing, so the signature covers only the payload and
    // signing a file twice gives the same result as signing it once.
    if (EndsInBlock(content)) {
        content.resize(content.size() - qj::kSignatureBlockSize);
        std::cerr << "replacing the signature block already at the end of " << target << "\n";
    }

    Ed25519Signature signature{};
    if (!Sign(key.get(), content, signature)) {
        std::cerr << "signing failed\n";
        return 1;
    }
    // The appended block carries the key's id together with the signature, made over the content
    // as it stood before this append.
    content += qj::MakeSignatureBlock(qj::PublisherKeyId(publicKey), signature);
    if (!WriteReplacing(target, content, info.st_mode)) {
        return 1;
    }
    std::cout << "signed " << target << " with key " << qj::PublisherKeyLine(publicKey) << "\n";
    return 0;
}
