/*
 * Tests the settings store, where SaveSettings writes ip, port, key and dir as a JSON object to
 * cache.json in the user's documents folder and LoadSettings reads it back, either into an
 * AppSettings or into four separate outputs. Each SettingsStore test works in the home given by
 * test::UserEnvironment, which the first test expects to start without a Documents folder. The
 * tests pin the exact bytes written and byte-for-byte round trips. They also cover the tolerant
 * reader, the refusals that must leave outputs untouched, an interrupted save that must keep the
 * old file, and how DocumentsDir follows the XDG user-dirs rules.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <climits>
#include <filesystem>
#include <string>

#include "platform/documents_dir.h"
#include "settings/app_settings.h"
#include "support/temp_dir.h"
#include "support/user_environment.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// "D:\客户端" in GBK bytes.
const std::string kGbkFolder = "D:\\\xbf\xcd\xbb\xa7\xb6\xcb";

// Values that a failed load must leave as they are.
struct Outputs {
    // Sentinels, including a negative port, that none of the refusal cases contains, so Untouched
    // can tell a skipped assignment from a real one.
    std::string ip = "untouched-ip";
    int port = -7;
    std::string key = "untouched-key";
    std::string dir = "untouched-dir";

    // Uses the four-output overload of LoadSettings, not the AppSettings one used elsewhere, so
    // both overloads get tested.
    bool Load() { return LoadSettings(ip, port, key, dir); }
    bool Untouched() const {
        return ip == "untouched-ip" && port == -7 && key == "untouched-key" && dir == "untouched-dir";
    }
};

class SettingsStore : public ::testing::Test {
protected:
    // The expected default location when no user-dirs file or XDG variable points elsewhere.
    fs::path SettingsFile() const { return env_.home() / "Documents" / "cache.json"; }

    test::UserEnvironment env_;
};

// Loading before any save must create the folder and an empty file, yet still report failure
// because an empty file holds no settings.
TEST_F(SettingsStore, FirstRunCreatesAnEmptyFileAndDoesNotLoad) {
    ASSERT_FALSE(fs::exists(env_.home() / "Documents"));
    Outputs out;
    EXPECT_FALSE(out.Load());
    EXPECT_TRUE(out.Untouched());
    ASSERT_TRUE(fs::is_regular_file(SettingsFile()));
    EXPECT_EQ(fs::file_size(SettingsFile()), 0u);
    EXPECT_EQ(SettingsFilePath(), SettingsFile());
}

TEST_F(SettingsStore, SavesTheExactBytesAndLoadsThemBack) {
    // The expected text fixes the format: members sorted by name, a three-space indent, " : "
    // separators and a final newline. High bytes are stored raw and only the backslash is doubled.
    SaveSettings("192.168.0.5", 8000, "a1b2c3d4", kGbkFolder);
    EXPECT_EQ(test::ReadFile(SettingsFile()),
              "{\n"
              "   \"dir\" : \"D:\\\\\xbf\xcd\xbb\xa7\xb6\xcb\",\n"
              "   \"ip\" : \"192.168.0.5\",\n"
              "   \"key\" : \"a1b2c3d4\",\n"
              "   \"port\" : 8000\n"
              "}\n");
    AppSettings loaded;
    ASSERT_TRUE(LoadSettings(loaded));
    EXPECT_EQ(loaded.ip, "192.168.0.5");
    EXPECT_EQ(loaded.port, 8000);
    EXPECT_EQ(loaded.key, "a1b2c3d4");
    EXPECT_EQ(loaded.dir, kGbkFolder);
}

TEST_F(SettingsStore, TrickyTextsAndPortsComeBackByteForByte) {
    // Holds the byte values 1 to 255; zero is left out.
    std::string everyByte;
    for (int c = 1; c < 256; ++c) {
        everyByte += static_cast<char>(c);
    }
    struct Case {
        std::string text;
        int port;
    };
    // Covers an empty text, quotes, backslashes, control characters, high bytes, comment-like
    // text, and ports at 0, -1, INT_MAX and INT_MIN.
    const Case cases[] = {
        {"", 0},
        {"say \"hi\"", 1},
        {"C:\\a\\\\b\\", -1},
        {"tab\there\nline\rfeed\b\f\x01\x1f\x7f", INT_MAX},
        {"\x80\xff\xa1\xa1 GBK \xd6\xd0\xce\xc4", INT_MIN},
        {"/*not a comment*/ // nor this", 65535},
        {everyByte, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        // One text feeds all three string fields with different suffixes, so a mix-up between
        // fields would show.
        SaveSettings(c.text, c.port, c.text + "k", c.text + "d");
        AppSettings loaded;
        ASSERT_TRUE(LoadSettings(loaded));
        EXPECT_EQ(loaded.ip, c.text);
        EXPECT_EQ(loaded.port, c.port);
        EXPECT_EQ(loaded.key, c.text + "k");
        EXPECT_EQ(loaded.dir, c.text + "d");
    }
    // Control characters are escaped with upper-case hex, high bytes are not escaped at all.
    SaveSettings("\x1f", 0, "\xb6\xcb", "");
    const std::string bytes = test::ReadFile(SettingsFile());
    EXPECT_NE(bytes.find("\"ip\" : \"\\u001F\""), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\"key\" : \"\xb6\xcb\""), std::string::npos) << bytes;
}

// loaded starts as x, 9, y, z, and every case expects "" or 0 for the members it lacks, so absent
// members are reset rather than kept. Numbers and booleans convert into text, so 5 gives "5" and
// true gives "true", and 80.9 gives the port 80.
TEST_F(SettingsStore, LoadsWhatTheClassicReaderAccepts) {
    struct Case {
        const char* name;
        std::string content;
        AppSettings expected;
    };
    const Case cases[] = {
        {"only ip and port", R"({ "ip" : "10.0.0.1", "port" : 81 })", {"10.0.0.1", 81, "", ""}},
        {"comments around and inside",
         "// saved by hand\n/* block */ {\n \"key\" : \"k\", // the key\n \"port\" : 2 }\n/* end */\n",
         {"", 2, "k", ""}},
        {"text ends at a zero byte",
         "{ \"ip\" : \"1.2.3.4\" }\0{ this is not read"s, {"1.2.3.4", 0, "", ""}},
        {"numbers that convert", R"({ "ip" : 5, "port" : 80.9, "key" : true })", {"5", 80, "true", ""}},
        {"empty object", "{}", {"", 0, "", ""}},
        {"unknown members ignored", R"({ "ip" : "a", "extra" : [1, 2] })", {"a", 0, "", ""}},
    };
    // A fresh home has no Documents folder yet, so it is made before the file is written.
    fs::create_directories(SettingsFile().parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(SettingsFile(), c.content);
        // Non-default starting values prove that each field is actually assigned by the load.
        AppSettings loaded{"x", 9, "y", "z"};
        ASSERT_TRUE(LoadSettings(loaded));
        EXPECT_EQ(loaded.ip, c.expected.ip);
        EXPECT_EQ(loaded.port, c.expected.port);
        EXPECT_EQ(loaded.key, c.expected.key);
        EXPECT_EQ(loaded.dir, c.expected.dir);
    }
}

// In the "key is an object" case the ip is valid, yet the outputs must stay untouched, so nothing
// is assigned unless the whole file is usable. Text does not convert to a port, and 4294967296
// (2^32) is beyond int.
TEST_F(SettingsStore, RefusesFilesItCannotUse) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"only a zero byte first", "\0{ \"ip\" : \"1.2.3.4\" }"s},
        {"cut at a zero byte mid-object", "{ \"ip\" : \"1.2.3.4\"\0, \"port\" : 5 }"s},
        {"not JSON", "ip=1.2.3.4"},
        {"port is text", R"({ "port" : "8000" })"},
        {"port is an object", R"({ "port" : {} })"},
        {"port is an array", R"({ "port" : [8000] })"},
        {"port out of range", R"({ "port" : 4294967296 })"},
        {"dir is an array", R"({ "dir" : ["D:"] })"},
        {"ip is an object", R"({ "ip" : { "a" : 1 } })"},
        {"key is an object", R"({ "ip" : "1.2.3.4", "key" : {} })"},
        {"root is an array", R"([ "1.2.3.4", 8000 ])"},
        {"root is a text", R"("1.2.3.4")"},
        {"root is a number", "8000"},
        {"root is null", "null"},
    };
    fs::create_directories(SettingsFile().parent_path());
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        test::WriteFile(SettingsFile(), content);
        Outputs out;
        EXPECT_FALSE(out.Load());
        EXPECT_TRUE(out.Untouched());
    }
}

// A full disk (simulated by the file size limit, which binds root too) stops the save in the
// middle of writing: the settings saved before must survive whole, and no stray file remains.
TEST_F(SettingsStore, AnInterruptedSaveKeepsThePreviousFile) {
    // A first save gives the file whose bytes the interrupted save must leave alone.
    SaveSettings("192.168.0.5", 8000, "old", kGbkFolder);
    const std::string before = test::ReadFile(SettingsFile());
    ASSERT_FALSE(before.empty());

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 20;  // the new text is cut after 20 bytes
    // Without ignoring SIGXFSZ, going past the limit would kill the test process; ignored, the
    // write just fails.
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    SaveSettings("10.0.0.1", 9000, "new", "/srv/client/a much longer folder name than before");
    // The limit and the handler are restored right after the save, before any check can stop the
    // test.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(test::ReadFile(SettingsFile()), before);
    // Only cache.json may be left, so any file the failed save made beside it must be gone.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(SettingsFile().parent_path())) {
        EXPECT_EQ(entry.path().filename(), "cache.json");
        ++files;
    }
    EXPECT_EQ(files, 1u);
    AppSettings loaded;
    ASSERT_TRUE(LoadSettings(loaded));
    EXPECT_EQ(loaded.key, "old");

    // Once the disk has room again the next save goes through.
    SaveSettings("10.0.0.1", 9000, "new", "/srv/client");
    ASSERT_TRUE(LoadSettings(loaded));
    EXPECT_EQ(loaded.key, "new");
}

TEST_F(SettingsStore, SaveWithoutAWritableFolderDoesNothing) {
    // A plain file where the Documents folder should be: nothing can be created below it.
    test::WriteFile(env_.home() / "Documents", "not a folder");
    SaveSettings("192.168.0.5", 8000, "k", "d");
    EXPECT_EQ(test::ReadFile(env_.home() / "Documents"), "not a folder");
    // Load must fail too, since it cannot create its folder either.
    Outputs out;
    EXPECT_FALSE(out.Load());
    EXPECT_TRUE(out.Untouched());
}

// Uses UserEnvironment directly. Each DocumentsDir call reads the user-dirs file and the variables
// again, and creates the folder it returns.
TEST(DocumentsFolder, FollowsTheXdgConventions) {
    test::UserEnvironment env;
    const fs::path home = env.home();

    EXPECT_EQ(DocumentsDir(), home / "Documents");
    EXPECT_TRUE(fs::is_directory(home / "Documents"));

    // The user-dirs file names the folder relative to HOME or absolutely; "$HOME/" alone is off.
    fs::create_directories(home / ".config");
    test::WriteFile(home / ".config" / "user-dirs.dirs",
                    "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                    "XDG_DOCUMENTS_DIR=\"$HOME/\xe6\x96\x87\xe6\xa1\xa3\"\n");
    EXPECT_EQ(DocumentsDir(), home / "\xe6\x96\x87\xe6\xa1\xa3");
    EXPECT_TRUE(fs::is_directory(home / "\xe6\x96\x87\xe6\xa1\xa3"));
    // Backslash-escaped quotes in the value become plain quotes, and an absolute path is taken as
    // it stands.
    test::WriteFile(home / ".config" / "user-dirs.dirs",
                    "XDG_DOCUMENTS_DIR=\"" + (home / "my \\\"docs\\\"").string() + "\"\n");
    EXPECT_EQ(DocumentsDir(), home / "my \"docs\"");
    test::WriteFile(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
    // The rejected value falls back to home/Documents.
    EXPECT_EQ(DocumentsDir(), home / "Documents");

    // XDG_CONFIG_HOME moves the user-dirs file.
    env.Set("XDG_CONFIG_HOME", (home / "conf").string());
    fs::create_directories(home / "conf");
    test::WriteFile(home / "conf" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    EXPECT_EQ(DocumentsDir(), home / "Papers");

    // The variable itself wins when absolute and is ignored when relative.
    env.Set("XDG_DOCUMENTS_DIR", (home / "deep" / "docs").string());
    EXPECT_EQ(DocumentsDir(), home / "deep" / "docs");
    EXPECT_TRUE(fs::is_directory(home / "deep" / "docs"));
    env.Set("XDG_DOCUMENTS_DIR", "relative/docs");
    // With the relative variable ignored, the user-dirs file under XDG_CONFIG_HOME decides again.
    EXPECT_EQ(DocumentsDir(), home / "Papers");

    // SaveSettings goes through the same lookup, so the file lands in Papers.
    SaveSettings("1.1.1.1", 1, "k", "d");
    EXPECT_TRUE(fs::is_regular_file(home / "Papers" / "cache.json"));
}

}  // namespace
}  // namespace qj
