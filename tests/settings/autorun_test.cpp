/*
 * Tests RegisterAutorun, which makes sure a desktop-entry file in the XDG autostart folder starts
 * the given program, or the running one when called with no argument. Each test works in the home
 * of test::UserEnvironment. EntryFor builds the exact text a newly written entry must have, so the
 * tests compare whole files. An entry whose [Desktop Entry] group already has an Exec naming the
 * same program must stay unchanged in bytes and timestamp. Any other content is replaced, and the
 * two-level quoting of DesktopExecValue is checked case by case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/program_path.h"
#include "settings/autorun.h"
#include "support/temp_dir.h"
#include "support/user_environment.h"

namespace qj {
namespace {

namespace fs = std::filesystem;

// exec arrives already quoted, as DesktopExecValue returns it.
std::string EntryFor(const std::string& exec) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=QJLanHub\n"
           "Exec=" + exec + "\n"
           "Terminal=false\n";
}

class Autorun : public ::testing::Test {
protected:
    // The default location when XDG_CONFIG_HOME is not set.
    fs::path Entry() const { return env_.home() / ".config" / "autostart" / "QJLanHub.desktop"; }

    test::UserEnvironment env_;
};

TEST_F(Autorun, FirstStartWritesTheEntryAndItsFolders) {
    ASSERT_FALSE(fs::exists(env_.home() / ".config"));
    // The entry and the missing .config and autostart folders must all be created.
    RegisterAutorun("/opt/qjlanhub/QJLanHub");
    EXPECT_EQ(AutostartEntryFile(), Entry());
    EXPECT_EQ(test::ReadFile(Entry()), EntryFor("\"/opt/qjlanhub/QJLanHub\""));
}

TEST_F(Autorun, AnEntryThatNamesTheProgramIsLeftAsItIs) {
    // The operator switched autostart off in the desktop's settings; a start must not undo that.
    const std::string edited = "# kept\n[Desktop Entry]\nName=QJLanHub\n"
                               "Exec = \"/opt/qjlanhub/QJLanHub\"\r\nHidden=true\n";
    fs::create_directories(Entry().parent_path());
    test::WriteFile(Entry(), edited);
    // A past timestamp lets the test show the file was not even rewritten with the same bytes.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(Entry(), stamp);

    RegisterAutorun("/opt/qjlanhub/QJLanHub");
    EXPECT_EQ(test::ReadFile(Entry()), edited);
    EXPECT_EQ(fs::last_write_time(Entry()), stamp);
}

TEST_F(Autorun, AnEntryForAnotherPathIsRewritten) {
    RegisterAutorun("/opt/old/QJLanHub");
    // A path with a space replaces the old entry, and the space stays inside the quotes.
    RegisterAutorun("/opt/new place/QJLanHub");
    EXPECT_EQ(test::ReadFile(Entry()), EntryFor("\"/opt/new place/QJLanHub\""));

    // An Exec key outside the entry group or in a broken file does not count as naming it.
    const std::string elsewhere = "[Desktop Action x]\nExec=\"/opt/new place/QJLanHub\"\n";
    for (const std::string& content : {elsewhere, std::string("garbage"), std::string()}) {
        test::WriteFile(Entry(), content);
        RegisterAutorun("/opt/new place/QJLanHub");
        EXPECT_EQ(test::ReadFile(Entry()), EntryFor("\"/opt/new place/QJLanHub\""));
    }
}

TEST_F(Autorun, FollowsXdgConfigHomeWhenAbsolute) {
    env_.Set("XDG_CONFIG_HOME", (env_.home() / "conf").string());
    RegisterAutorun("/usr/bin/QJLanHub");
    EXPECT_TRUE(fs::is_regular_file(env_.home() / "conf" / "autostart" / "QJLanHub.desktop"));

    // A relative XDG_CONFIG_HOME is ignored and ~/.config is used.
    env_.Set("XDG_CONFIG_HOME", "conf-relative");
    RegisterAutorun("/usr/bin/QJLanHub");
    EXPECT_TRUE(fs::is_regular_file(Entry()));
}

TEST_F(Autorun, QuotesThePathForTheDesktopEntryFormat) {
    // Expected values worked out by hand from the two levels of the format: the exec argument
    // (double quotes; backslash before " ` $ \; %% for %), then the string value (\\ \n \t \r).
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/QJLanHub", R"("/opt/QJLanHub")"},
        {"/opt/my tools/QJLanHub", R"("/opt/my tools/QJLanHub")"},
        {"/opt/a$b/Q`x`", R"("/opt/a\\$b/Q\\`x\\`")"},
        {"/opt/say \"hi\"/Q", R"("/opt/say \\"hi\\"/Q")"},
        {"/opt/back\\slash/Q", R"("/opt/back\\\\slash/Q")"},
        {"/opt/100%/Q", R"("/opt/100%%/Q")"},
        {"/opt/line\nbreak\tand tab/Q", R"("/opt/line\nbreak\tand tab/Q")"},
        {"/opt/it's;(x)&|<>*?#~/Q", R"("/opt/it's;(x)&|<>*?#~/Q")"},
        {"/opt/\xe5\xae\xa2\xe6\x88\xb7\xe7\xab\xaf/Q", "\"/opt/\xe5\xae\xa2\xe6\x88\xb7\xe7\xab\xaf/Q\""},
    };
    for (const auto& [path, exec] : cases) {
        SCOPED_TRACE(path);
        // Checks the quoting function on its own and then in the written file, so a fault in
        // either place is seen.
        EXPECT_EQ(DesktopExecValue(path), exec);
        RegisterAutorun(path);
        EXPECT_EQ(test::ReadFile(Entry()), EntryFor(exec));
    }
}

TEST_F(Autorun, NamesTheRunningProgramByDefault) {
    // The default call needs the running program's path to resolve.
    ASSERT_FALSE(ProgramPath().empty());
    RegisterAutorun();
    EXPECT_EQ(test::ReadFile(Entry()), EntryFor(DesktopExecValue(ProgramPath())));
    EXPECT_NE(test::ReadFile(Entry()).find(ProgramPath().filename().string()), std::string::npos);
}

TEST_F(Autorun, NothingHappensWhenTheFolderCannotBeMade) {
    // A plain file in place of .config makes the autostart folder impossible to create. The call
    // must then return quietly and leave that file as it was.
    test::WriteFile(env_.home() / ".config", "a file, not a folder");
    RegisterAutorun("/opt/QJLanHub");
    EXPECT_EQ(test::ReadFile(env_.home() / ".config"), "a file, not a folder");
}

}  // namespace
}  // namespace qj
