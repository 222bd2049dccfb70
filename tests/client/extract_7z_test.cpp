/*
 * Tests Extract7zArchive end to end. Each test builds an archive in a temporary folder, using
 * either the support writer or the external 7-Zip command, extracts it into a destination, then
 * checks the resulting tree, contents, modes and modification times. The suite fixes the process
 * locale and the umask once, because the non-ASCII names and the expected modes depend on both.
 * Negative cases expect false and check exactly which entries exist afterwards: everything before
 * the refused entry, nothing after it and nothing outside the destination. Tests that need the
 * 7-Zip command skip themselves when it is absent.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "client/extract_7z.h"
#include "platform/process_locale.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using test::ArchiveItem;
using test::FileItem;
using test::FolderItem;
using test::ReadFile;
using test::SymlinkItem;
using test::TempDir;
using test::WriteFile;

// 022 clears group and others write, so a stored 0666 must come out as 0644, while 0755 and 0444
// are unaffected.
constexpr mode_t kUmask = 022;

class Extract7z : public ::testing::Test {
protected:
    // Runs once before the first test of the suite; the umask is process-wide and also shapes
    // files the tests create directly.
    static void SetUpTestSuite() {
        // Without it libarchive returns no name for a non-ASCII entry.
        InitProcessLocale();
        ::umask(kUmask);
    }

    // Bytes that do not repeat in short cycles, so compressors and filters have real work.
    static std::string Noise(std::size_t size, unsigned seed) {
        std::string bytes(size, '\0');
        // Multiplying spreads nearby seeds such as 1, 3, 4 and 7 far apart, and the +1 keeps seed
        // 0 from starting at state 0.
        unsigned state = seed * 2654435761u + 1;
        for (char& byte : bytes) {
            state = state * 1103515245u + 12345u;
            // Takes high bits, since the low bits of this linear congruential step repeat in short
            // cycles; the cast to char keeps bits 23 to 30.
            byte = static_cast<char>(state >> 23);
        }
        return bytes;
    }

    // lstat reports a symlink's own mode rather than its target's, and the 07777 mask keeps
    // setuid, setgid and sticky bits so their removal is visible; on failure the zeroed struct
    // yields 0.
    static mode_t Mode(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    // stat follows links, and st_mtim carries nanoseconds for the subsecond check.
    static timespec ModificationTime(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mtim;
    }

    // Every path under `root`, relative to it, in sorted order (links not followed).
    static std::vector<std::string> Tree(const fs::path& root) {
        std::vector<std::string> paths;
        std::error_code error;
        // The error_code form ends the walk on the first error instead of throwing, so a missing
        // root gives an empty list.
        for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            // Both folders and files are listed, for example "root", "root/dest" and
            // "root/dest/before.txt"; sorting removes the iterator's unspecified order.
            paths.push_back(fs::relative(it->path(), root).string());
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // Tests gated on this skip when SevenZipCommand yields an empty string.
    bool HaveSevenZip() const { return !test::SevenZipCommand().empty(); }

    // Google Test builds a fresh fixture for each test, so each test gets its own temporary
    // folder.
    TempDir temp_;
};

TEST_F(Extract7z, WritesFoldersFilesTimesAndModesForEveryMethod) {
    // The extra 17 bytes keep the size off any power-of-two boundary, leaving a ragged final
    // block.
    const std::string large = Noise(700 * 1024 + 17, 1);
    // Only "config" is a folder entry, so the extractor must create "bin", "data" and "配置" itself;
    // the backslash name must come out as nested folders.
    const std::vector<ArchiveItem> items = {
        FolderItem("config"),
        FileItem("config/client.txt", "client", 0644, 1600000000),
        FileItem("bin/tool", "#!/bin/sh\n", 0755, 1500000000),
        FileItem("readonly.txt", "ro", 0444, 1400000000),
        FileItem("special", "s", 07755, 1300000000),
        FileItem("shared.txt", "w", 0666, 1200000000),
        FileItem("empty.dat", "", 0644, 1100000000),
        FileItem("data/large.bin", large, 0600, 1000000000),
        FileItem("配置/说明.txt", "中文", 0644, 1000000000),
        FileItem("win\\sub\\file.txt", "backslash", 0644, 1000000000),
    };
    for (const char* method : {"copy", "lzma2", "lzma1", "deflate", "bzip2", "ppmd"}) {
        SCOPED_TRACE(method);
        const fs::path archive = temp_ / (std::string(method) + ".7z");
        ASSERT_TRUE(test::Write7zArchive(archive, items, method));
        // Three missing levels make the extractor create the destination path itself.
        const fs::path dest = temp_ / method / "not" / "yet" / "there";

        ASSERT_TRUE(Extract7zArchive(archive, dest));

        EXPECT_TRUE(fs::is_directory(dest / "config"));
        EXPECT_EQ(ReadFile(dest / "config/client.txt"), "client");
        EXPECT_EQ(ReadFile(dest / "bin/tool"), "#!/bin/sh\n");
        EXPECT_EQ(ReadFile(dest / "data/large.bin"), large);
        EXPECT_EQ(ReadFile(dest / "配置/说明.txt"), "中文");
        EXPECT_EQ(ReadFile(dest / "win/sub/file.txt"), "backslash");
        EXPECT_TRUE(fs::is_regular_file(dest / "empty.dat"));
        EXPECT_EQ(fs::file_size(dest / "empty.dat"), 0u);

        EXPECT_EQ(Mode(dest / "config/client.txt"), 0644u);
        EXPECT_EQ(Mode(dest / "bin/tool"), 0755u);
        EXPECT_EQ(Mode(dest / "readonly.txt"), 0444u);
        EXPECT_EQ(Mode(dest / "special"), 0755u);  // setuid, setgid and sticky dropped
        EXPECT_EQ(Mode(dest / "shared.txt"), 0644u);  // the umask applies
        EXPECT_EQ(Mode(dest / "data/large.bin"), 0600u);

        // Only whole seconds are checked here; the next test covers the fraction.
        EXPECT_EQ(ModificationTime(dest / "config/client.txt").tv_sec, 1600000000);
        EXPECT_EQ(ModificationTime(dest / "bin/tool").tv_sec, 1500000000);
        EXPECT_EQ(ModificationTime(dest / "readonly.txt").tv_sec, 1400000000);
        EXPECT_EQ(ModificationTime(dest / "empty.dat").tv_sec, 1100000000);
        EXPECT_EQ(ModificationTime(dest / "data/large.bin").tv_sec, 1000000000);
    }
}

TEST_F(Extract7z, RestoresSubsecondModificationTime) {
    ArchiveItem item = FileItem("a.txt", "a", 0644, 1600000000);
    // 123456700 is a multiple of 100 and so survives exactly; 123456789 would lose its last 89 ns.
    item.mtimeNsec = 123456700;  // the archive keeps units of 100 ns
    const fs::path archive = temp_ / "a.7z";
    ASSERT_TRUE(test::Write7zArchive(archive, {item}));
    ASSERT_TRUE(Extract7zArchive(archive, temp_ / "out"));
    const timespec time = ModificationTime(temp_ / "out/a.txt");
    EXPECT_EQ(time.tv_sec, 1600000000);
    EXPECT_EQ(time.tv_nsec, 123456700);
}

TEST_F(Extract7z, EmptyArchiveSucceedsAndCreatesNothing) {
    const fs::path archive = temp_ / "empty.7z";
    ASSERT_TRUE(test::Write7zArchive(archive, {}));
    EXPECT_TRUE(Extract7zArchive(archive, temp_ / "dest"));
    // With no entries, the destination folder is not even created.
    EXPECT_FALSE(fs::exists(temp_ / "dest"));
}

TEST_F(Extract7z, ReplacesExistingFilesWithoutWritingThroughThem) {
    const fs::path dest = temp_ / "dest";
    fs::create_directories(dest);
    fs::create_directories(temp_ / "outside");
    WriteFile(temp_ / "outside/victim.txt", "keep");
    WriteFile(dest / "plain.txt", "old");
    // Both links lead to the victim, so opening and truncating the existing names would change it;
    // the extractor has to replace the directory entries instead.
    fs::create_symlink(temp_ / "outside/victim.txt", dest / "linked.txt");
    fs::create_hard_link(temp_ / "outside/victim.txt", dest / "hard.txt");
    const fs::path archive = temp_ / "a.7z";
    ASSERT_TRUE(test::Write7zArchive(
        archive, {FileItem("plain.txt", "new1"), FileItem("linked.txt", "new2"), FileItem("hard.txt", "new3")}));

    ASSERT_TRUE(Extract7zArchive(archive, dest));

    EXPECT_EQ(ReadFile(dest / "plain.txt"), "new1");
    EXPECT_FALSE(fs::is_symlink(dest / "linked.txt"));
    EXPECT_EQ(ReadFile(dest / "linked.txt"), "new2");
    EXPECT_EQ(ReadFile(dest / "hard.txt"), "new3");
    EXPECT_EQ(ReadFile(temp_ / "outside/victim.txt"), "keep");
}

// Each case wraps the hostile items between before.txt and after.txt, so the final tree shows
// exactly where extraction stopped.
TEST_F(Extract7z, HostileNamesEndTheWorkAndWriteNothingOutside) {
    const fs::path outsideAbs = temp_ / "root" / "abs";
    struct Case {
        const char* label;
        std::vector<ArchiveItem> hostile;
        std::vector<std::string> written;  // besides before.txt
    };
    // In "parent folder" the refused entry sits after after.txt, so that file is legitimately
    // written first.
    const std::vector<Case> cases = {
        {"parent", {FileItem("../x", "bad")}, {}},
        {"parent inside", {FileItem("a/../../x", "bad")}, {}},
        // The writer stores entries without data after all others.
        {"parent folder", {FolderItem("../evil")}, {"root/dest/after.txt"}},
        {"absolute", {FileItem(outsideAbs.string(), "bad")}, {}},
        {"drive letter", {FileItem("C:\\x", "bad")}, {}},
        {"drive relative", {FileItem("C:x", "bad")}, {}},
        {"backslash parent", {FileItem("a\\..\\..\\x", "bad")}, {}},
        {"backslash absolute", {FileItem("\\x", "bad")}, {}},
        {"symlink then file through it",
         {SymlinkItem("link", (temp_ / "root").string()), FileItem("link/x", "bad")},
         {}},
        {"relative symlink", {SymlinkItem("up", ".."), FileItem("up/x", "bad")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh folder per case keeps Tree from seeing earlier cases' output.
        TempDir work;
        const fs::path dest = work.path() / "root" / "dest";
        const fs::path archive = work.path() / "hostile.7z";
        std::vector<ArchiveItem> items = {FileItem("before.txt", "ok")};
        // Items are copied so that the rewrites below leave the shared case table untouched.
        for (ArchiveItem item : c.hostile) {
            // Absolute names must point into this case's own folder.
            if (item.name == outsideAbs.string()) {
                // If the absolute name were honoured, the file would land under work's own
                // root/abs, where Tree would catch it.
                item.name = (work.path() / "root" / "abs").string();
            }
            // Symlink targets are redirected the same way, into this case's folder.
            if (item.kind == ArchiveItem::Kind::Symlink && item.data == (temp_ / "root").string()) {
                item.data = (work.path() / "root").string();
            }
            items.push_back(item);
        }
        items.push_back(FileItem("after.txt", "late"));
        ASSERT_TRUE(test::Write7zArchive(archive, items, "copy"));

        EXPECT_FALSE(Extract7zArchive(archive, dest));

        // What came before stays, nothing after the refused entry is written, nothing lands
        // outside the destination, and no link is ever made.
        std::vector<std::string> expected = {"hostile.7z", "root", "root/dest", "root/dest/before.txt"};
        expected.insert(expected.end(), c.written.begin(), c.written.end());
        std::sort(expected.begin(), expected.end());
        // hostile.7z appears in the expected list because the archive lives in the same work
        // folder.
        EXPECT_EQ(Tree(work.path()), expected);
    }
}

TEST_F(Extract7z, ExistingSymlinkInsideTheDestinationIsNeverFollowed) {
    const fs::path dest = temp_ / "dest";
    fs::create_directories(dest);
    fs::create_directories(temp_ / "outside");
    fs::create_directory_symlink(temp_ / "outside", dest / "evil");
    // Each spelling reaches the outside folder through the pre-existing link; the backslash form
    // checks that separators are normalised before the link check, and "evil/sub/x" would need a
    // folder made through it.
    for (const char* name : {"evil/x", "evil\\x", "evil/sub/x"}) {
        SCOPED_TRACE(name);
        const fs::path archive = temp_ / "a.7z";
        ASSERT_TRUE(test::Write7zArchive(archive, {FileItem(name, "bad")}, "copy"));
        EXPECT_FALSE(Extract7zArchive(archive, dest));
        EXPECT_TRUE(fs::is_empty(temp_ / "outside"));
    }
}

TEST_F(Extract7z, DamagedOrForeignInputFails) {
    const std::string content = Noise(256 * 1024, 7);
    const fs::path good = temp_ / "good.7z";
    ASSERT_TRUE(test::Write7zArchive(good, {FileItem("a.bin", content), FileItem("b.bin", content)}, "copy"));
    const std::string goodBytes = ReadFile(good);
    const fs::path goodLzma = temp_ / "good-lzma.7z";
    ASSERT_TRUE(test::Write7zArchive(goodLzma, {FileItem("a.bin", content)}, "lzma2"));
    const std::string lzmaBytes = ReadFile(goodLzma);

    std::string crcBroken = goodBytes;
    // With the copy method the flipped byte lies in raw stored data, where only the checksum can
    // notice it.
    crcBroken[32 + 1000] ^= 0x55;  // stored data begins after the 32-byte start header
    std::string lzmaBroken = lzmaBytes;
    // For a 4000-byte archive this flips byte 1032.
    lzmaBroken[32 + lzmaBytes.size() / 4] ^= 0x55;

    struct Case {
        const char* label;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"not 7z", "this is a text file, not an archive\n"},
        {"zero length", ""},
        {"truncated", goodBytes.substr(0, goodBytes.size() / 2)},
        {"truncated header", goodBytes.substr(0, goodBytes.size() - 10)},
        {"bad crc in stored data", crcBroken},
        {"damaged lzma2 block", lzmaBroken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path archive = temp_ / "input.7z";
        WriteFile(archive, c.bytes);
        const fs::path dest = temp_ / "dest";
        EXPECT_FALSE(Extract7zArchive(archive, dest));
        std::error_code error;
        // A failed case may leave partial output, and the next case reuses the same path; the
        // error_code form keeps a missing folder from throwing.
        fs::remove_all(dest, error);
    }
}

// Failure before any entry is read, whether from an unreadable file or a missing one, must leave
// no destination behind.
TEST_F(Extract7z, UnreadableArchivesCreateNothing) {
    WriteFile(temp_ / "text.7z", "not an archive");
    EXPECT_FALSE(Extract7zArchive(temp_ / "text.7z", temp_ / "dest"));
    EXPECT_FALSE(Extract7zArchive(temp_ / "missing.7z", temp_ / "dest"));
    EXPECT_FALSE(fs::exists(temp_ / "dest"));
}

TEST_F(Extract7z, FailingEntryKeepsWhatCameBefore) {
    const fs::path archive = temp_ / "a.7z";
    ASSERT_TRUE(test::Write7zArchive(archive, {FileItem("first.txt", "1"), FolderItem("blocked"),
                                               FileItem("blocked/inner.txt", "2"), FileItem("last.txt", "3")}));
    const fs::path dest = temp_ / "dest";
    fs::create_directories(dest);
    // A regular file named "blocked" stops the folder from being created, so extraction fails
    // there after first.txt and before last.txt.
    WriteFile(dest / "blocked", "a file where a folder should go");

    EXPECT_FALSE(Extract7zArchive(archive, dest));
    EXPECT_EQ(ReadFile(dest / "first.txt"), "1");
    EXPECT_FALSE(fs::exists(dest / "last.txt"));
}

TEST_F(Extract7z, FiltersWrittenBySevenZip) {
    if (!HaveSevenZip()) {
        GTEST_SKIP() << "the 7-Zip command (package 7zip) is not installed";
    }
    // A long run of one repeated byte between two noise blocks gives the filters both repetitive
    // and irregular input.
    const std::string code = Noise(300 * 1024, 3) + std::string(64 * 1024, '\x90') + Noise(100 * 1024, 4);
    WriteFile(temp_ / "program.bin", code);
    for (const char* filter : {"BCJ", "BCJ2", "Delta:4", "ARM", "ARMT", "PPC", "SPARC", "IA64"}) {
        SCOPED_TRACE(filter);
        const fs::path archive = temp_ / "filtered.7z";
        // 7-Zip's "a" command adds to an existing archive, so the previous filter's archive is
        // removed first.
        fs::remove(archive);
        // Running in temp_ stores the bare name program.bin.
        ASSERT_TRUE(test::RunSevenZip({"a", std::string("-mf=") + filter, archive.string(), "program.bin"}, temp_.path()));
        const fs::path dest = temp_ / "out" / filter;
        ASSERT_TRUE(Extract7zArchive(archive, dest));
        EXPECT_EQ(ReadFile(dest / "program.bin"), code);
    }
}

TEST_F(Extract7z, AttributesWrittenBySevenZip) {
    if (!HaveSevenZip()) {
        GTEST_SKIP() << "the 7-Zip command (package 7zip) is not installed";
    }
    // Attribute words: the Windows bits in the low half, Unix mode bits in the high half
    // behind the 0x8000 marker when the archive was made on Unix.
    constexpr std::uint32_t kUnixReadOnly = 0x81248021;   // S_IFREG|0444, read-only, archive
    constexpr std::uint32_t kWindowsReadOnly = 0x00000021;  // read-only, archive
    constexpr std::uint32_t kWindowsNormal = 0x00000020;    // archive
    struct Case {
        const char* label;
        std::uint32_t stored;  // 0 keeps what 7-Zip wrote
        mode_t expected;
    };
    const std::vector<Case> cases = {
        {"unix read-only", 0, 0444},
        {"windows read-only", kWindowsReadOnly, 0444},
        {"windows normal", kWindowsNormal, 0644},
    };
    const fs::path source = temp_ / "src";
    fs::create_directories(source);
    WriteFile(source / "locked.txt", "locked");
    // The unix case expects 7-Zip to record this 0444 file as kUnixReadOnly.
    fs::permissions(source / "locked.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path archive = temp_ / (std::string(c.label) + ".7z");
        // -mhc=off leaves the header uncompressed, so RewriteAttributeWord can find the stored
        // word and replace it.
        ASSERT_TRUE(test::RunSevenZip({"a", "-mhc=off", archive.string(), "locked.txt"}, source));
        if (c.stored != 0) {
            ASSERT_TRUE(test::RewriteAttributeWord(archive, kUnixReadOnly, c.stored));
        }
        const fs::path dest = temp_ / "out" / c.label;
        ASSERT_TRUE(Extract7zArchive(archive, dest));
        EXPECT_EQ(ReadFile(dest / "locked.txt"), "locked");
        // Without Unix bits the read-only flag alone decides the mode: set gives 0444, clear gives
        // 0644.
        EXPECT_EQ(Mode(dest / "locked.txt"), c.expected);
    }
}

TEST_F(Extract7z, EncryptedArchivesFail) {
    if (!HaveSevenZip()) {
        GTEST_SKIP() << "the 7-Zip command (package 7zip) is not installed";
    }
    WriteFile(temp_ / "secret.txt", "secret");
    // With -mhe=off only the data is encrypted and the names stay readable; with -mhe=on the
    // header is encrypted too.
    for (const char* headers : {"-mhe=off", "-mhe=on"}) {
        SCOPED_TRACE(headers);
        const fs::path archive = temp_ / (std::string(headers) + ".7z");
        ASSERT_TRUE(test::RunSevenZip({"a", "-pPassword1", headers, archive.string(), "secret.txt"}, temp_.path()));
        const fs::path dest = temp_ / "out" / headers;
        EXPECT_FALSE(Extract7zArchive(archive, dest));
        // A leftover file is tolerated only if it does not hold the plaintext.
        EXPECT_FALSE(fs::exists(dest / "secret.txt") && ReadFile(dest / "secret.txt") == "secret");
    }
}

}  // namespace
}  // namespace qj
