/*
 * Tests version strings read from ELF programs. GetFileVersion and QueryVersionString look in a
 * .qj_version section, read by ReadElfSection, that holds a text table: a "QJVERSION 1" line, a
 * Translation list and bracketed groups of key=value lines. The first test checks the table the
 * build put into this test program itself. VersionFixtures uses objcopy to make a stripped copy of
 * this program without the section, then adds one table per case, so each case is a real
 * executable that differs only in that section. Further tests cover unusable files, section
 * headers pointing outside the file, and NormalizeVersion.
 */
#include <gtest/gtest.h>

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/program_path.h"
#include "settings/elf_section.h"
#include "settings/version_info.h"
#include "support/temp_dir.h"
#include "util/text_encoding.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::wstring kProductName = L"岚雀加速器网吧微服务端";

TEST(VersionInfo, TheBuildWritesTheProjectVersionIntoTheProgram) {
    std::wstring version = L"stale";
    // A resolved path and the /proc/self/exe link must reach the same section. The "stale" start
    // shows the output is overwritten.
    ASSERT_TRUE(GetFileVersion(ProgramPath(), version));
    EXPECT_EQ(version, Utf8ToWide(QJ_PROJECT_VERSION));
    ASSERT_TRUE(GetFileVersion("/proc/self/exe", version));
    EXPECT_EQ(version, Utf8ToWide(QJ_PROJECT_VERSION));

    const std::pair<std::wstring, std::wstring> entries[] = {
        {L"ProductVersion", Utf8ToWide(QJ_PROJECT_VERSION)},
        {L"FileDescription", kProductName},
        {L"ProductName", kProductName},
        {L"InternalName", L"QJLanHub.exe"},
        {L"OriginalFilename", L"QJLanHub.exe"},
    };
    for (const auto& [key, expected] : entries) {
        std::wstring text;
        EXPECT_TRUE(QueryVersionString(key, ProgramPath(), text)) << WideToUtf8(key);
        EXPECT_EQ(text, expected) << WideToUtf8(key);
    }
    // These two entries only need to exist with some text; their wording is not fixed here.
    for (const wchar_t* key : {L"CompanyName", L"LegalCopyright"}) {
        std::wstring text;
        EXPECT_TRUE(QueryVersionString(key, ProgramPath(), text));
        EXPECT_FALSE(text.empty());
    }
}

// Executables made from a copy of this test program without its table, carrying a table given
// by the test (or none).
class VersionFixtures : public ::testing::Test {
protected:
    // The base copy drops symbols and the program's own table, so each Make result carries only
    // the table its case gives.
    void SetUp() override {
        base_ = dir_ / "base";
        ASSERT_EQ(Run("--strip-all --remove-section=.qj_version '" + ProgramPath().string() + "' '" +
                      base_.string() + "'"),
                  0);
    }

    // Runs the objcopy named by QJ_OBJCOPY through std::system and returns its raw status, where 0
    // means success.
    static int Run(const std::string& arguments) {
        return std::system((std::string("'") + QJ_OBJCOPY + "' " + arguments).c_str());
    }

    // With no table, the base is copied unchanged. Otherwise the table is written to a side file
    // and added as .qj_version to a new copy. EXPECT is used because ASSERT cannot appear in a
    // function that returns a value.
    fs::path Make(const std::string& name, const std::optional<std::string>& table) {
        const fs::path file = dir_ / name;
        if (!table) {
            fs::copy_file(base_, file);
            return file;
        }
        const fs::path tableFile = dir_ / (name + ".table");
        test::WriteFile(tableFile, *table);
        EXPECT_EQ(Run("--add-section .qj_version='" + tableFile.string() + "' '" + base_.string() + "' '" +
                      file.string() + "'"),
                  0);
        return file;
    }

    test::TempDir dir_;
    fs::path base_;
};

TEST_F(VersionFixtures, ReadsTheFileVersionOfTheFirstTranslation) {
    struct Case {
        const char* name;
        std::string table;
        const wchar_t* version;  // nullptr: not found
    };
    const Case cases[] = {
        {"commas and spaces", "QJVERSION 1\nTranslation 080404b0\n[080404b0]\nFileVersion=2, 1, 0, 3\n",
         L"2.1.0.3"},
        {"first translation wins",
         "QJVERSION 1\nTranslation 040904b0 080404b0\n[080404b0]\nFileVersion=8.8.8.8\n"
         "[040904B0]\nProductVersion=9\nFileVersion=1,0,0,9\n",
         L"1.0.0.9"},
        {"only the first translation is asked",
         "QJVERSION 1\nTranslation 040904b0 080404b0\n[080404b0]\nFileVersion=8.8.8.8\n"
         "[040904b0]\nProductVersion=9\n",
         nullptr},
        {"the table of the translation is missing",
         "QJVERSION 1\nTranslation 040904b0\n[080404b0]\nFileVersion=1.0.0.1\n", nullptr},
        {"no FileVersion", "QJVERSION 1\nTranslation 080404b0\n[080404b0]\nProductVersion=1.0.0.1\n",
         nullptr},
        {"no translation list", "QJVERSION 1\n[080404b0]\nFileVersion=1.0.0.1\n", nullptr},
        {"empty translation list", "QJVERSION 1\nTranslation \n[080404b0]\nFileVersion=1.0.0.1\n", nullptr},
        {"unknown layout", "QJVERSION 2\nTranslation 080404b0\n[080404b0]\nFileVersion=1.0.0.1\n", nullptr},
        {"empty section", "", nullptr},
        {"table ends at a zero byte",
         "QJVERSION 1\nTranslation 080404b0\n[080404b0]\n\0FileVersion=1.0.0.1\n"s, nullptr},
        {"key must match whole", "QJVERSION 1\nTranslation 080404b0\n[080404b0]\nFileVersionX=1\nFileVersio=2\n",
         nullptr},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A distinct file name per case, since Make writes next to earlier cases in the same
        // folder.
        const fs::path file = Make("case" + std::to_string(index++), c.table);
        std::wstring version = L"stale";
        EXPECT_EQ(GetFileVersion(file, version), c.version != nullptr);
        EXPECT_EQ(version, c.version ? c.version : L"");
    }
}

// A value is everything after the first '=', so " = x" stays in the text, and an empty value
// counts as found. On a miss, an empty key or an empty path, the call returns false and, unlike
// GetFileVersion, leaves the output untouched.
TEST_F(VersionFixtures, QueriesAnyEntryAsStored) {
    const fs::path file =
        Make("entries", "QJVERSION 1\nTranslation 080404b0\n[080404b0]\nFileVersion=1, 2\n"
                        "ProductName=\xe5\xb2\x9a\xe9\x9b\x80 = x\nEmpty=\n");
    std::wstring text = L"untouched";
    ASSERT_TRUE(QueryVersionString(L"FileVersion", file, text));
    EXPECT_EQ(text, L"1, 2");  // as stored; only GetFileVersion normalises
    ASSERT_TRUE(QueryVersionString(L"ProductName", file, text));
    EXPECT_EQ(text, L"岚雀 = x");
    ASSERT_TRUE(QueryVersionString(L"Empty", file, text));
    EXPECT_EQ(text, L"");

    text = L"untouched";
    EXPECT_FALSE(QueryVersionString(L"Missing", file, text));
    EXPECT_FALSE(QueryVersionString(L"", file, text));
    EXPECT_FALSE(QueryVersionString(L"FileVersion", "", text));
    EXPECT_EQ(text, L"untouched");
}

// Each unusable input, including a missing path and a folder, must give false and an empty output.
TEST_F(VersionFixtures, FilesWithoutATableGiveNoVersion) {
    const fs::path noSection = Make("no-section", std::nullopt);
    const fs::path text = dir_ / "text";
    test::WriteFile(text, "#!/bin/sh\necho QJVERSION 1\n");
    const fs::path empty = dir_ / "empty";
    test::WriteFile(empty, "");

    // Cut copies of a good executable: inside the file header, and before the section headers.
    const fs::path good = Make("good", "QJVERSION 1\nTranslation 080404b0\n[080404b0]\nFileVersion=1.2.3.4\n");
    std::wstring version;
    ASSERT_TRUE(GetFileVersion(good, version));
    const std::string bytes = test::ReadFile(good);
    const fs::path cutHeader = dir_ / "cut-header";
    // 40 bytes is fewer than the 64 of an Elf64 file header.
    test::WriteFile(cutHeader, bytes.substr(0, 40));
    const fs::path cutEnd = dir_ / "cut-end";
    test::WriteFile(cutEnd, bytes.substr(0, bytes.size() - 100));

    for (const fs::path& file : {noSection, text, empty, cutHeader, cutEnd, dir_ / "missing", dir_.path()}) {
        SCOPED_TRACE(file.filename().string());
        version = L"stale";
        EXPECT_FALSE(GetFileVersion(file, version));
        EXPECT_EQ(version, L"");
    }
}

// The optional last argument caps the section size: 5000 bytes pass without it and fail with a cap
// of 4999, and a failed read empties the output. Section names must match exactly.
TEST_F(VersionFixtures, SectionReaderRefusesSectionsBeyondTheFile) {
    const fs::path file = Make("big", std::string(5000, 'x'));
    std::string bytes;
    ASSERT_TRUE(ReadElfSection(file, ".qj_version", bytes));
    EXPECT_EQ(bytes, std::string(5000, 'x'));
    EXPECT_FALSE(ReadElfSection(file, ".qj_version", bytes, 4999));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(ReadElfSection(file, ".qj_versio", bytes));

    // Section headers that point past the end of the file, or wrap around, are refused
    // before anything is allocated.
    const std::string whole = test::ReadFile(file);
    // Finds the .qj_version header by hand through the section-name string table, so that only its
    // offset and size are patched below.
    Elf64_Ehdr header{};
    std::memcpy(&header, whole.data(), sizeof header);
    const auto shdrAt = [&](std::size_t i) { return header.e_shoff + i * sizeof(Elf64_Shdr); };
    Elf64_Shdr names{};
    std::memcpy(&names, whole.data() + shdrAt(header.e_shstrndx), sizeof names);
    std::size_t index = 0;
    for (; index < header.e_shnum; ++index) {
        Elf64_Shdr section{};
        std::memcpy(&section, whole.data() + shdrAt(index), sizeof section);
        if (std::string(whole.data() + names.sh_offset + section.sh_name) == ".qj_version") {
            break;
        }
    }
    ASSERT_LT(index, header.e_shnum);
    // The bad pairs are a size one past the file at offset 0, 11 bytes starting 10 from the end,
    // an offset near UINT64_MAX whose sum with 10 wraps, and 2^40 bytes at offset 16.
    const std::pair<std::uint64_t, std::uint64_t> bad[] = {
        {0, whole.size() + 1}, {whole.size() - 10, 11}, {UINT64_MAX - 5, 10}, {16, 1ull << 40}};
    for (const auto& [offset, size] : bad) {
        std::string patched = whole;
        Elf64_Shdr section{};
        std::memcpy(&section, patched.data() + shdrAt(index), sizeof section);
        section.sh_offset = offset;
        section.sh_size = size;
        std::memcpy(patched.data() + shdrAt(index), &section, sizeof section);
        const fs::path broken = dir_ / "broken";
        test::WriteFile(broken, patched);
        // SIZE_MAX lifts the size cap, so only the check against the file's bounds can refuse
        // these.
        EXPECT_FALSE(ReadElfSection(broken, ".qj_version", bytes, SIZE_MAX)) << offset << " " << size;
    }
}

// The last case shows a tab is not removed; only spaces are.
TEST(NormalizeVersion, RemovesSpacesAndTurnsCommasIntoStops) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"1, 0, 0, 8", L"1.0.0.8"}, {L"1,0,0,8", L"1.0.0.8"}, {L"1.0.0.8", L"1.0.0.8"},
        {L"  2 ,1,  0 , 3 ", L"2.1.0.3"}, {L"", L""}, {L"1\t0", L"1\t0"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(NormalizeVersion(text), expected) << WideToUtf8(text);
    }
}

}  // namespace
}  // namespace qj
