/*
 * Exercises the file helpers that move, name, replace and launch files, each test in a fresh
 * test::TempDir folder. MoveAsideForDeletion builds its names from the calling thread's random
 * generator, so tests seed it with SeedThreadRandom first and can then predict the names from
 * kSeedOneDigits. The same generator feeds the aside name when MoveFileWithRetry cannot delete a
 * target, and each name that is moved aside should then show up in ListPendingDeletions for the
 * folder given. The move step given to MoveFileWithRetry is swapped for StuckMove or a counting
 * lambda to observe retries.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_moves.h"
#include "platform/pending_deletion.h"
#include "platform/process_launch.h"
#include "support/temp_dir.h"
#include "util/file_ops.h"
#include "util/path_utils.h"
#include "util/text_encoding.h"
#include "util/thread_random.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The APIs under test take wide paths, so the path goes through its narrow (UTF-8) form and then
// through Utf8ToWide.
std::wstring Wide(const fs::path& path) {
    return Utf8ToWide(path.string());
}

// Twenty names must each be 32 upper-case hexadecimal digits plus ".exe", and all must differ: a
// repeat would leave the set smaller than 20.
TEST(MakeTempExeName, ThirtyTwoHexDigitsAndExe) {
    const std::wregex form(L"[0-9A-F]{32}\\.exe");
    std::set<std::wstring> names;
    for (int i = 0; i < 20; ++i) {
        const std::wstring name = MakeTempExeName();
        EXPECT_TRUE(std::regex_match(name, form)) << WideToUtf8(name);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
}

TEST(MakeTempExeName, GuidPartsInTheirOrder) {
    // Byte i holds i, so the position of each byte shows in the output; for example bytes 00 01 02
    // 03 of the 32-bit part come out as "03020100".
    std::array<std::uint8_t, 16> guid{};
    for (std::size_t i = 0; i < guid.size(); ++i) {
        guid[i] = static_cast<std::uint8_t>(i);
    }
    // The 32- and 16-bit parts are read as little-endian numbers, the last eight bytes one by one.
    EXPECT_EQ(FormatGuidDigits(guid), L"03020100050407060" L"8090A0B0C0D0E0F");
    // CreateGuid can report failure, so the value is checked before bytes 7 and 8 are read.
    const auto made = CreateGuid();
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ((*made)[7] >> 4, 4);         // version 4
    EXPECT_EQ((*made)[8] & 0xC0, 0x80);    // RFC 4122 variant
}

// The first ten draws of the generator from seed 1, as four hexadecimal digits: the sequence
// 41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464 that the C library on Windows
// gives for that seed.
const char* const kSeedOneDigits[] = {"0029", "4823", "18BE", "6784", "4AE1",
                                      "3D6C", "2CD6", "72AE", "6952", "5F90"};

// SetUp reseeds to 1 before every test, so the first name tried ends in "0029" and the tenth in
// "5F90", as listed in kSeedOneDigits.
class MoveAside : public ::testing::Test {
protected:
    void SetUp() override { SeedThreadRandom(1); }
    test::TempDir dir;
};

// The name keeps at most its first three characters ("QJLanHub" gives "QJL" below), so "qj" stays
// whole. The ".bin" extension is dropped, and the given suffix follows the four digits.
TEST_F(MoveAside, TwoCharacterNameIsTheWholePrefix) {
    test::WriteFile(dir / "qj.bin", "program");
    std::wstring newPath;
    EXPECT_EQ(MoveAsideForDeletion(Wide(dir / "qj.bin"), L"old", newPath, dir.path()), kMovedAside);
    EXPECT_EQ(newPath, Wide(dir / "qj0029.old"));
    EXPECT_FALSE(fs::exists(dir / "qj.bin"));
    EXPECT_EQ(test::ReadFile(dir / "qj0029.old"), "program");
    // Only the bare new name is recorded in the pending list, not the folder.
    EXPECT_EQ(ListPendingDeletions(dir.path()), std::vector<std::string>{"qj0029.old"});
}

// Seeding from the process id makes the digits vary from run to run. The file is written again on
// each pass because the move before it took the file away. Five moves must give five listed
// entries.
TEST_F(MoveAside, NameFormIsFolderPrefixDigitsDotSuffix) {
    const std::wregex form(L".*/QJL[0-9A-F]{4}\\.tmp");
    SeedThreadRandom(static_cast<unsigned>(::getpid()));
    for (int i = 0; i < 5; ++i) {
        test::WriteFile(dir / "QJLanHub", "x");
        std::wstring newPath;
        ASSERT_EQ(MoveAsideForDeletion(Wide(dir / "QJLanHub"), L"tmp", newPath, dir.path()),
                  kMovedAside);
        EXPECT_TRUE(std::regex_match(newPath, form)) << WideToUtf8(newPath);
        // The new name stays in the source's folder; GetDirectoryPart returns that folder with its
        // trailing '/'.
        EXPECT_EQ(GetDirectoryPart(newPath), Wide(dir.path()) + L"/");
    }
    EXPECT_EQ(ListPendingDeletions(dir.path()).size(), 5u);
}

// All ten names from seed 1 are taken, so every candidate collides. The result is kNoFreeName,
// newPath holds the last candidate tried, the source keeps its contents, and nothing is listed; no
// eleventh name is tried.
TEST_F(MoveAside, TenTakenNamesGiveOne) {
    test::WriteFile(dir / "QJLanHub", "program");
    for (const char* digits : kSeedOneDigits) {
        test::WriteFile(dir / (std::string("QJL") + digits + ".old"), "taken");
    }
    std::wstring newPath;
    EXPECT_EQ(MoveAsideForDeletion(Wide(dir / "QJLanHub"), L"old", newPath, dir.path()), kNoFreeName);
    EXPECT_EQ(newPath, Wide(dir / "QJL5F90.old"));  // the last name tried
    EXPECT_EQ(test::ReadFile(dir / "QJLanHub"), "program");
    EXPECT_TRUE(ListPendingDeletions(dir.path()).empty());
}

// Folders block a name just as files do. With only the first nine names taken, the tenth is still
// free and the move succeeds, so exactly ten candidates are tried.
TEST_F(MoveAside, TheTenthNameIsStillTried) {
    test::WriteFile(dir / "QJLanHub", "program");
    for (int i = 0; i < 9; ++i) {
        fs::create_directory(dir / (std::string("QJL") + kSeedOneDigits[i] + ".old"));  // folders count
    }
    std::wstring newPath;
    EXPECT_EQ(MoveAsideForDeletion(Wide(dir / "QJLanHub"), L"old", newPath, dir.path()), kMovedAside);
    EXPECT_EQ(test::ReadFile(dir / "QJL5F90.old"), "program");
}

// A missing source gives kMoveFailed and adds nothing to the list of the folder given.
TEST_F(MoveAside, MissingFileGivesTwoAndUnlistableGivesThree) {
    std::wstring newPath;
    EXPECT_EQ(MoveAsideForDeletion(Wide(dir / "absent"), L"old", newPath, dir.path()), kMoveFailed);
    EXPECT_TRUE(ListPendingDeletions(dir.path()).empty());

    // The list belongs to another folder: the file is moved but cannot be listed there.
    test::TempDir other;
    test::WriteFile(dir / "QJLanHub", "program");
    // kMovedNotScheduled means the rename happened: newPath names the moved file, and the source
    // name is gone.
    EXPECT_EQ(MoveAsideForDeletion(Wide(dir / "QJLanHub"), L"old", newPath, other.path()),
              kMovedNotScheduled);
    EXPECT_TRUE(fs::exists(WideToUtf8(newPath)));
    EXPECT_FALSE(fs::exists(dir / "QJLanHub"));
    EXPECT_TRUE(ListPendingDeletions(other.path()).empty());
}

// Seeding and drawing in another thread must not disturb this thread's seed-1 sequence. 41 is the
// first value in kSeedOneDigits ("0029" is 0x29, which is 41), and a thread that was never seeded
// draws it too.
TEST(ThreadRandom, ThreadsKeepTheirOwnSequences) {
    SeedThreadRandom(1);
    std::thread other([] {
        SeedThreadRandom(12345);
        for (int i = 0; i < 100; ++i) {
            NextThreadRandom();
        }
    });
    other.join();
    EXPECT_EQ(NextThreadRandom(), 41);
    int fresh = -1;
    std::thread unseeded([&fresh] { fresh = NextThreadRandom(); });
    unseeded.join();
    EXPECT_EQ(fresh, 41);  // a new thread starts from seed 1
}

// A move step that answers every attempt with one error and notes when it was called.
struct StuckMove {
    // The errno-style code returned for every call.
    int error;
    // The times of the calls, used to check the spacing between retries.
    std::vector<Clock::time_point> calls;
    // Both paths are ignored, so no file is ever moved. The object is passed by std::ref, so calls
    // are recorded in the test's own instance and not in a copy.
    int operator()(const fs::path&, const fs::path&) {
        calls.push_back(Clock::now());
        return error;
    }
};

// EBUSY and ETXTBSY are retried every 500 ms while the elapsed time stays within the timeout. With
// 1000 ms the attempts fall at 0, 500 and 1000, which makes 3. With 1499 the next one would be at
// 1500, so it stays at 3. With 499 or 0 only the first attempt runs.
TEST(MoveFileWithRetry, BusyFileTakesAllAttemptsHalfASecondApart) {
    struct Case {
        int error;
        unsigned timeoutMs;
        std::size_t attempts;
    };
    for (const Case& c : {Case{EBUSY, 1000, 3}, Case{ETXTBSY, 1499, 3}, Case{EBUSY, 499, 1},
                          Case{ETXTBSY, 0, 1}}) {
        SCOPED_TRACE(c.timeoutMs);
        test::TempDir dir;
        test::WriteFile(dir / "new", "new");
        StuckMove stuck{c.error, {}};
        // Without std::ref the function would fill a copy, and stuck.calls would stay empty.
        EXPECT_FALSE(MoveFileWithRetry(Wide(dir / "new"), Wide(dir / "QJLanHub"), c.timeoutMs,
                                       dir.path(), std::ref(stuck)));
        ASSERT_EQ(stuck.calls.size(), c.attempts);
        for (std::size_t i = 1; i < stuck.calls.size(); ++i) {
            EXPECT_GE(stuck.calls[i] - stuck.calls[i - 1], std::chrono::milliseconds(500));
        }
        EXPECT_EQ(test::ReadFile(dir / "new"), "new");  // the source stays where it was
    }
}

// EACCES is not treated as a busy file, so a 5000 ms timeout still gives exactly one attempt.
TEST(MoveFileWithRetry, OtherErrorsEndAtOnce) {
    test::TempDir dir;
    StuckMove stuck{EACCES, {}};
    EXPECT_FALSE(MoveFileWithRetry(Wide(dir / "a"), Wide(dir / "b"), 5000, dir.path(),
                                   std::ref(stuck)));
    EXPECT_EQ(stuck.calls.size(), 1u);
    // The real move of a missing source fails the same way.
    EXPECT_FALSE(MoveFileWithRetry(Wide(dir / "a"), Wide(dir / "b"), 5000, dir.path()));
}

// RenameWithoutReplacing refuses an existing target. MoveFileWithRetry must then clear the target
// and call the move step again: exactly two calls, even with a zero timeout, so this second try
// does not depend on the retry budget.
TEST(MoveFileWithRetry, ExistingTargetIsReplacedOnTheNextAttempt) {
    for (unsigned timeoutMs : {5000u, 0u}) {
        SCOPED_TRACE(timeoutMs);
        test::TempDir dir;
        test::WriteFile(dir / "new", "new");
        test::WriteFile(dir / "QJLanHub", "old");
        int calls = 0;
        auto counting = [&calls](const fs::path& source, const fs::path& target) {
            ++calls;
            return RenameWithoutReplacing(source, target);
        };
        EXPECT_TRUE(MoveFileWithRetry(Wide(dir / "new"), Wide(dir / "QJLanHub"), timeoutMs,
                                      dir.path(), counting));
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(test::ReadFile(dir / "QJLanHub"), "new");
        EXPECT_FALSE(fs::exists(dir / "new"));
    }
}

// The target is a non-empty folder that cannot be unlinked, so it is moved aside under suffix
// "old". With seed 1 that name is QJL0029.old, and it is listed for later deletion; the new file
// then takes the target name.
TEST(MoveFileWithRetry, TargetThatCannotBeDeletedIsMovedAside) {
    test::TempDir dir;
    SeedThreadRandom(1);
    test::WriteFile(dir / "new", "new");
    fs::create_directories(dir / "QJLanHub" / "inside");  // unlink refuses a folder
    EXPECT_TRUE(MoveFileWithRetry(Wide(dir / "new"), Wide(dir / "QJLanHub"), 5000, dir.path()));
    EXPECT_EQ(test::ReadFile(dir / "QJLanHub"), "new");
    EXPECT_TRUE(fs::is_directory(dir / "QJL0029.old" / "inside"));
    EXPECT_EQ(ListPendingDeletions(dir.path()), std::vector<std::string>{"QJL0029.old"});
}

// The missing folders "a" and "a/b" are created before the move, and this works with no retry time
// at all.
TEST(MoveFileWithRetry, MissingTargetFolderIsCreated) {
    test::TempDir dir;
    test::WriteFile(dir / "new", "new");
    EXPECT_TRUE(MoveFileWithRetry(Wide(dir / "new"), Wide(dir / "a" / "b" / "QJLanHub"), 0,
                                  dir.path()));
    EXPECT_EQ(test::ReadFile(dir / "a" / "b" / "QJLanHub"), "new");
}

// The third argument says whether to wait for the program. A missing path, an empty path and a
// non-executable file all report false.
TEST(LaunchProcess, MissingOrEmptyPathStartsNothing) {
    test::TempDir dir;
    EXPECT_FALSE(LaunchProcess(Wide(dir / "absent"), {}, true));
    EXPECT_FALSE(LaunchProcess(L"", {}, true));
    // A file that exists but cannot be run is reported as not started.
    test::WriteFile(dir / "data", "not a program");
    EXPECT_FALSE(LaunchProcess(Wide(dir / "data"), {}, true));
}

// "sh" fills $0, so the next three arguments become $1 to $3. The argument with "; $(echo no)"
// must arrive as literal text and not be run by a shell. The wide argument must arrive as its
// UTF-8 bytes. The environment list overrides one inherited variable, adds another, and leaves the
// rest passed through. setenv changes this test process's own environment and is not undone.
TEST(LaunchProcess, ArgumentsAndEnvironmentArriveUnchanged) {
    test::TempDir dir;
    const fs::path out = dir / "out";
    ::setenv("QJ_TEST_INHERITED", "inherited", 1);
    ::setenv("QJ_TEST_REPLACED", "before", 1);
    const std::wstring script =
        L"printf '%s|%s|%s|%s|%s' \"$1\" \"$2\" \"$QJ_TEST_INHERITED\" \"$QJ_TEST_REPLACED\" "
        L"\"$QJ_TEST_ADDED\" > \"$3\"";
    EXPECT_TRUE(LaunchProcess(L"/bin/sh",
                              {L"-c", script, L"sh", L"two words; $(echo no)", L"\u6e38\u620f \"q\"",
                               Wide(out)},
                              true, {{"QJ_TEST_REPLACED", "after"}, {"QJ_TEST_ADDED", "added"}}));
    EXPECT_EQ(test::ReadFile(out),
              "two words; $(echo no)|\xe6\xb8\xb8\xe6\x88\x8f \"q\"|inherited|after|added");
}

// Descriptor 47 is left inheritable on purpose. The child checks its own /proc fd table, and
// "closed" shows that the launch stops descriptors of this process from reaching the child.
TEST(LaunchProcess, DescriptorsOfThisProcessAreNotHandedOn) {
    test::TempDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 47), 47);
    const fs::path out = dir / "out";
    EXPECT_TRUE(LaunchProcess(
        L"/bin/sh",
        {L"-c", L"if [ -e /proc/$$/fd/47 ]; then echo open; else echo closed; fi > \"$1\"", L"sh",
         Wide(out)},
        true));
    EXPECT_EQ(test::ReadFile(out), "closed\n");
    ::close(47);
    ::close(fd);
}

TEST(LaunchProcess, WithoutWaitReturnsWhileTheProgramRuns) {
    test::TempDir dir;
    const fs::path go = dir / "go";
    const fs::path out = dir / "out";
    // The program waits (at most 10 s) for a file that this test makes only after the launch
    // has returned: a launch that waited would leave it timing out.
    const std::wstring script =
        L"i=0; while [ ! -e \"$1\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
        L"if [ -e \"$1\" ]; then echo go; else echo timeout; fi > \"$2.tmp\"; mv \"$2.tmp\" \"$2\"";
    // Launching without waiting must return before "go" exists, or the script would time out after
    // its 200 × 0.05 s loop.
    EXPECT_TRUE(LaunchProcess(L"/bin/sh", {L"-c", script, L"sh", Wide(go), Wide(out)}, false));
    test::WriteFile(go, "");
    const auto start = Clock::now();
    // The 15 s poll outlasts the script's 10 s limit. The script writes to "out.tmp" and renames
    // it, so once "out" exists it is complete.
    while (!fs::exists(out) && Clock::now() - start < std::chrono::seconds(15)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(test::ReadFile(out), "go\n");
}

}  // namespace
}  // namespace qj
