/*
 * Reads one named section of a 64-bit, native-byte-order ELF file using positioned reads only.
 * ReadElfSection checks the header, reads the whole section header table, then loads the
 * section-name table. It then reads the first section whose name matches. Every offset and size
 * taken from the file is checked with Holds before it is read, so a cut-short or malformed file
 * gives false.
 */
#include "settings/elf_section.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qj {
namespace {

class ReadOnlyFile {
public:
    // The descriptor is kept even when the file is not regular, so the destructor still closes it;
    // usable_ then stays false and size_ stays 0.
    explicit ReadOnlyFile(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat info{};
        if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
            size_ = static_cast<std::uint64_t>(info.st_size);
            usable_ = true;
        }
    }
    ~ReadOnlyFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool usable() const { return usable_; }

    // True when [offset, offset + length) lies inside the file.
    bool Holds(std::uint64_t offset, std::uint64_t length) const {
        // Written as a subtraction so nothing can overflow. With size_ 100, offset 90 and length
        // 20, the test is 20 <= 10, which is false.
        return offset <= size_ && length <= size_ - offset;
    }

    // Reads exactly `length` bytes at `offset`; false when the file is shorter.
    bool ReadAt(std::uint64_t offset, void* out, std::size_t length) const {
        if (!Holds(offset, length)) {
            return false;
        }
        auto* cursor = static_cast<char*>(out);
        while (length > 0) {
            const ssize_t got = ::pread(fd_, cursor, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // A zero return (the file shrank after fstat) or any error other than EINTR ends the
            // read with false instead of looping forever.
            if (got <= 0) {
                return false;
            }
            cursor += got;
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
    bool usable_ = false;
};

// The structures are read raw without byte swapping, so only files in this machine's byte order
// are accepted.
constexpr unsigned char kNativeData =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

bool ReadHeader(const ReadOnlyFile& file, Elf64_Ehdr& header) {
    // e_shentsize must equal the native Elf64_Shdr size so the table can be read straight into a
    // vector. An e_shoff of 0 means the file has no section table.
    return file.ReadAt(0, &header, sizeof header) &&
           std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == kNativeData &&
           header.e_shoff != 0 && header.e_shentsize == sizeof(Elf64_Shdr);
}

// All section headers; the count and the name table's index may sit in section 0 when they do
// not fit the file header's 16-bit fields.
bool ReadSectionHeaders(const ReadOnlyFile& file, const Elf64_Ehdr& header,
                        std::vector<Elf64_Shdr>& sections, std::size_t& namesIndex) {
    Elf64_Shdr first{};
    if (!file.ReadAt(header.e_shoff, &first, sizeof first)) {
        return false;
    }
    // When e_shnum is 0, the real count is in section 0's sh_size. When e_shstrndx is SHN_XINDEX,
    // the name table's index is in section 0's sh_link.
    const std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    namesIndex = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
    // The division bound keeps count * sizeof(Elf64_Shdr) from overflowing before Holds checks it.
    if (count == 0 || namesIndex >= count || count > (UINT64_MAX / sizeof(Elf64_Shdr)) ||
        !file.Holds(header.e_shoff, count * sizeof(Elf64_Shdr))) {
        return false;
    }
    sections.resize(static_cast<std::size_t>(count));
    return file.ReadAt(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr));
}

// The bytes of one section that occupies space in the file.
bool ReadSectionBytes(const ReadOnlyFile& file, const Elf64_Shdr& section, std::size_t maxSize,
                      std::string& bytes) {
    // SHT_NOBITS sections have a size but no bytes in the file, so they are refused like missing
    // ones.
    if (section.sh_type == SHT_NOBITS || section.sh_size > maxSize ||
        !file.Holds(section.sh_offset, section.sh_size)) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(section.sh_size));
    return file.ReadAt(section.sh_offset, bytes.data(), bytes.size());
}

}  // namespace

bool ReadElfSection(const std::filesystem::path& path, const std::string& name, std::string& bytes,
                    std::size_t maxSize) {
    bytes.clear();
    const ReadOnlyFile file(path);
    Elf64_Ehdr header{};
    std::vector<Elf64_Shdr> sections;
    std::size_t namesIndex = 0;
    std::string names;
    if (!file.usable() || !ReadHeader(file, header) ||
        !ReadSectionHeaders(file, header, sections, namesIndex) ||
        !ReadSectionBytes(file, sections[namesIndex], SIZE_MAX, names)) {
        return false;
    }
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name >= names.size()) {
            continue;
        }
        const char* sectionName = names.c_str() + section.sh_name;  // names ends in a zero byte
        if (name != sectionName) {
            continue;
        }
        // Only the first section with a matching name is read; a later duplicate is never tried,
        // even when this read fails.
        if (!ReadSectionBytes(file, section, maxSize, bytes)) {
            bytes.clear();
            return false;
        }
        return true;
    }
    return false;
}

}  // namespace qj
