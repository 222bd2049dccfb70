/*
 * Tests the folder helpers CreateDirectoryChain, EnsureDirectory, DeleteDirectoryTree and
 * PathExists, each case in its own fresh TempDir. Expectations are checked with std::filesystem,
 * using symlink_status where a link left behind must also count as present.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/folder_ops.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Only text before a separator becomes a folder, and '\' counts as a separator. "x\\y\\z.txt"
// therefore makes "x" and "x/y", but no folder literally named "x\\y". The doubled "//" does no
// harm. "single" has no separator, so nothing is created, yet the call reports success.
TEST(CreateDirectoryChain, CreatesEveryFolderThatEndsAtASeparator) {
    struct Case {
        const char* path;                      // relative to the test's folder
        std::vector<const char*> folders;      // must exist afterwards
        std::vector<const char*> absent;       // must not exist afterwards
    };
    const std::vector<Case> cases = {
        {"a/b/c.txt", {"a", "a/b"}, {"a/b/c.txt"}},
        {"a/b/", {"a", "a/b"}, {}},
        {"x\\y\\z.txt", {"x", "x/y"}, {"x/y/z.txt", "x\\y"}},
        {"m\\n\\", {"m", "m/n"}, {}},
        {"p//q/r", {"p", "p/q"}, {"p/q/r"}},
        {"single", {}, {"single"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TempDir temp;
        EXPECT_TRUE(CreateDirectoryChain(temp.path().string() + "/" + c.path));
        for (const char* folder : c.folders) {
            EXPECT_TRUE(fs::is_directory(temp / folder)) << folder;
        }
        for (const char* name : c.absent) {
            EXPECT_FALSE(fs::exists(temp / name)) << name;
        }
    }
}

// A plain file where a folder is needed makes the chain fail, and nothing is created beneath it. A
// path whose only folder already exists still succeeds.
TEST(CreateDirectoryChain, StopsAtAFileInTheWay) {
    TempDir temp;
    WriteFile(temp / "file", "x");
    EXPECT_FALSE(CreateDirectoryChain(temp.path().string() + "/file/sub/"));
    EXPECT_FALSE(fs::exists(temp / "file" / "sub"));
    EXPECT_TRUE(CreateDirectoryChain(temp.path().string() + "/"));
}

// EnsureDirectory succeeds for a new folder, an existing folder and a link to a folder. It fails
// on a file, and it fails when the parent is missing, so it creates a single level only.
TEST(EnsureDirectory, NewExistingAndBlocked) {
    TempDir temp;
    EXPECT_TRUE(EnsureDirectory(temp / "new"));
    EXPECT_TRUE(fs::is_directory(temp / "new"));
    EXPECT_TRUE(EnsureDirectory(temp / "new"));
    fs::create_directory_symlink(temp / "new", temp / "link");
    EXPECT_TRUE(EnsureDirectory(temp / "link"));
    WriteFile(temp / "file", "x");
    EXPECT_FALSE(EnsureDirectory(temp / "file"));
    EXPECT_FALSE(EnsureDirectory(temp / "missing" / "child"));
}

// A read-only file, a hidden file, an empty folder and a dangling link must all go. symlink_status
// makes a leftover link count as present, and the parent folder must survive.
TEST(DeleteDirectoryTree, RemovesANestedTree) {
    TempDir temp;
    const fs::path tree = temp / "tree";
    fs::create_directories(tree / "a/b/c");
    fs::create_directories(tree / "empty");
    WriteFile(tree / "top.txt", "1");
    WriteFile(tree / ".hidden", "2");
    WriteFile(tree / "a/b/c/deep.txt", "3");
    WriteFile(tree / "a/readonly.txt", "4");
    fs::permissions(tree / "a/readonly.txt", fs::perms::owner_read);
    fs::create_symlink("dangling-target", tree / "a/dangling");

    EXPECT_TRUE(DeleteDirectoryTree(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(temp.path()));
}

// A missing tree counts as already deleted, with or without a trailing separator. Afterwards the
// working directory and the test folder are unchanged.
TEST(DeleteDirectoryTree, MissingPathIsSuccessAndChangesNothing) {
    TempDir temp;
    const fs::path before = fs::current_path();
    EXPECT_TRUE(DeleteDirectoryTree(temp / "missing"));
    EXPECT_TRUE(DeleteDirectoryTree(temp / "missing" / "deeper/"));
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// Links inside the tree are removed without being followed, so files in the folder they point to
// survive. The working directory must be the same after the call.
TEST(DeleteDirectoryTree, RemovesLinksAsLinksAndKeepsTheirTargets) {
    TempDir temp;
    const fs::path outside = temp / "outside";
    fs::create_directories(outside / "sub");
    WriteFile(outside / "keep.txt", "keep");
    WriteFile(outside / "sub/keep.txt", "keep");
    const fs::path tree = temp / "tree";
    fs::create_directories(tree / "inner");
    fs::create_directory_symlink(outside, tree / "to-outside");
    fs::create_directory_symlink(outside, tree / "inner/again");
    fs::create_symlink(outside / "keep.txt", tree / "file-link");

    const fs::path before = fs::current_path();
    EXPECT_TRUE(DeleteDirectoryTree(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(ReadFile(outside / "keep.txt"), "keep");
    EXPECT_EQ(ReadFile(outside / "sub/keep.txt"), "keep");
    EXPECT_EQ(fs::current_path(), before);

    // A link given as the tree itself, with or without a trailing separator, goes as a link.
    for (const char* suffix : {"", "/"}) {
        // Even with a trailing "/", which would normally resolve through the link, the link itself
        // is removed and the target's contents stay.
        SCOPED_TRACE(suffix);
        fs::create_directory_symlink(outside, temp / "link");
        EXPECT_TRUE(DeleteDirectoryTree((temp / "link").string() + suffix));
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "link")));
        EXPECT_EQ(ReadFile(outside / "sub/keep.txt"), "keep");
    }
}

// A file is rejected and left with its contents.
TEST(DeleteDirectoryTree, APlainFileIsNotAFolder) {
    TempDir temp;
    WriteFile(temp / "file", "x");
    EXPECT_FALSE(DeleteDirectoryTree(temp / "file"));
    EXPECT_EQ(ReadFile(temp / "file"), "x");
}

// A link counts only when its target exists, so the dangling link and the empty path both give
// false.
TEST(PathExists, FilesFoldersAndLinks) {
    TempDir temp;
    WriteFile(temp / "file", "x");
    fs::create_directory(temp / "folder");
    fs::create_symlink(temp / "file", temp / "good-link");
    fs::create_symlink(temp / "gone", temp / "dangling");
    EXPECT_TRUE(PathExists(temp / "file"));
    EXPECT_TRUE(PathExists(temp / "folder"));
    EXPECT_TRUE(PathExists(temp / "good-link"));
    EXPECT_FALSE(PathExists(temp / "dangling"));
    EXPECT_FALSE(PathExists(temp / "missing"));
    EXPECT_FALSE(PathExists(""));
}

}  // namespace
}  // namespace qj
