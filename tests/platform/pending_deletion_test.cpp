#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pending_deletion.h"
#include "support/temp_dir.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class PendingDeletion : public ::testing::Test {
protected:
    fs::path List() const { return dir / kPendingDeletionListName; }
    test::TempDir dir;
};

TEST_F(PendingDeletion, RecordAndWithdraw) {
    EXPECT_TRUE(ListPendingDeletions(dir.path()).empty());
    EXPECT_TRUE(RecordPendingDeletion(dir / "QJL0029.old", dir.path()));
    EXPECT_TRUE(RecordPendingDeletion(dir / "QJL4823.old", dir.path()));
    EXPECT_TRUE(RecordPendingDeletion(dir / "QJL0029.old", dir.path()));  // listed once
    EXPECT_EQ(ListPendingDeletions(dir.path()), (Names{"QJL0029.old", "QJL4823.old"}));
    EXPECT_EQ(test::ReadFile(List()), "QJL0029.old\nQJL4823.old\n");

    EXPECT_TRUE(WithdrawPendingDeletion(dir / "QJL0029.old", dir.path()));
    EXPECT_TRUE(WithdrawPendingDeletion(dir / "never-listed", dir.path()));
    EXPECT_EQ(ListPendingDeletions(dir.path()), Names{"QJL4823.old"});
    EXPECT_TRUE(WithdrawPendingDeletion(dir / "QJL4823.old", dir.path()));
    EXPECT_FALSE(fs::exists(List()));  // an empty list leaves no file behind

    // Only the list itself is ever in the folder: no temporary files stay.
    EXPECT_TRUE(RecordPendingDeletion(dir / "a b \xe6\xb8\xb8.old", dir.path()));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(PendingDeletion, RefusesWhatIsNotDirectlyInTheFolder) {
    test::TempDir other;
    fs::create_directory(dir / "sub");
    const fs::path refused[] = {
        other / "QJL0029.old",                        // another folder
        dir / "sub" / "QJL0029.old",                  // a folder below
        dir / "sub" / ".." / ".." / "x.old",          // a way out by ".."
        dir / "line\nbreak",                          // cannot stand on one line
        dir / kPendingDeletionListName,               // the list itself
        dir.path() / "",                              // the folder itself
    };
    for (const fs::path& file : refused) {
        SCOPED_TRACE(file.string());
        EXPECT_FALSE(RecordPendingDeletion(file, dir.path()));
    }
    EXPECT_FALSE(fs::exists(List()));
    // A ".." that comes back into the folder names a file in it.
    EXPECT_TRUE(RecordPendingDeletion(dir / "sub" / ".." / "back.old", dir.path()));
    EXPECT_EQ(ListPendingDeletions(dir.path()), Names{"back.old"});
}

TEST_F(PendingDeletion, WorkOffDeletesListedFilesAndKeepsWhatCannotGo) {
    test::WriteFile(dir / "QJL0029.old", "old program");
    test::WriteFile(dir / "QJLanHub", "running program");
    fs::create_directories(dir / "QJL4823.old" / "inside");  // a folder that is not empty
    for (const char* name : {"QJL0029.old", "gone.old", "QJL4823.old"}) {
        ASSERT_TRUE(RecordPendingDeletion(dir / name, dir.path()));
    }
    EXPECT_EQ(WorkOffPendingDeletions(dir.path()), 1);
    EXPECT_FALSE(fs::exists(dir / "QJL0029.old"));
    EXPECT_TRUE(fs::exists(dir / "QJLanHub"));
    EXPECT_EQ(ListPendingDeletions(dir.path()), Names{"QJL4823.old"});  // stays for the next start

    fs::remove(dir / "QJL4823.old" / "inside");
    EXPECT_EQ(WorkOffPendingDeletions(dir.path()), 1);
    EXPECT_FALSE(fs::exists(dir / "QJL4823.old"));
    EXPECT_FALSE(fs::exists(List()));
    EXPECT_EQ(WorkOffPendingDeletions(dir.path()), 0);
}

TEST_F(PendingDeletion, WorkOffNeverLeavesTheFolder) {
    test::TempDir outside;
    test::WriteFile(outside / "victim", "keep");
    fs::create_directory(dir / "sub");
    test::WriteFile(dir / "sub" / "victim", "keep");
    fs::create_directory_symlink(outside.path(), dir / "out");
    fs::create_symlink(outside / "victim", dir / "link.old");
    // A planted list: absolute paths, ways out, paths below the folder, a link.
    test::WriteFile(List(), (outside / "victim").string() + "\n../" +
                                outside.path().filename().string() + "/victim\n" +
                                "out/victim\nsub/victim\n..\n.\n\nlink.old\n");
    EXPECT_EQ(WorkOffPendingDeletions(dir.path()), 1);
    EXPECT_EQ(test::ReadFile(outside / "victim"), "keep");
    EXPECT_EQ(test::ReadFile(dir / "sub" / "victim"), "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link.old")));  // the link itself went
    EXPECT_TRUE(fs::exists(dir / "out"));
    EXPECT_FALSE(fs::exists(List()));  // refused entries are dropped
}

}  // namespace
}  // namespace qj
