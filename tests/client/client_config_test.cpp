/*
 * Tests WriteClientConfig and RefreshInstalledClientConfig, which turn the runtime state into two
 * encrypted files, config/client.txt and config/cache.json, inside a client folder. SetUp fills
 * the runtime state with a known café record and points the install settings at a file holding
 * kPrefix. Each test decrypts the written files with the test's own cipher and compares them byte
 * for byte with the expected documents. FailurePolicies checks when a box is shown (only for
 * interactive calls) and whether the folder is removed after a failure. The refresh tests cover
 * the silent variant, which works in clientDir/ZORorada.
 */
#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/value.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/state/runtime_state.h"
#include "client/client_config.h"
#include "platform/process_locale.h"
#include "settings/install_settings.h"
#include "support/independent_cipher.h"
#include "support/message_box_recorder.h"
#include "support/temp_dir.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using test::IndependentDecrypt;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Used both in install.json and for IndependentDecrypt. Changing one without the other breaks
// every decrypt comparison.
constexpr const char* kPrefix = "abcdef123";

// A failed parse records a test failure instead of throwing, and a null value is then returned.
// The false argument means comments are not collected.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value, false)) << text;
    return value;
}

// The exact styled JSON that client.txt must decrypt to. Members are sorted by name, indented by
// three spaces, the channel's quotes are escaped, and the port is a number.
const std::string kExpectedClient =
    "{\n"
    "   \"Install\" : {\n"
    "      \"AdditionField\" : 1,\n"
    "      \"ChannelNumber\" : \"qj-\\\"08\\\"\",\n"
    "      \"Type\" : 2,\n"
    "      \"bar_server_ip\" : \"192.168.1.10\",\n"
    "      \"bar_server_port\" : 8000\n"
    "   },\n"
    "   \"Netbar\" : {\n"
    "      \"Count\" : 30,\n"
    "      \"EndTime\" : \"\",\n"
    "      \"Id\" : \"0a1b2c3d4e5f\",\n"
    "      \"Name\" : \"星空网咖\"\n"
    "   }\n"
    "}\n";

// cache.json holds only the Netbar object, which must be the same as the one in client.txt.
const std::string kExpectedCache =
    "{\n"
    "   \"Netbar\" : {\n"
    "      \"Count\" : 30,\n"
    "      \"EndTime\" : \"\",\n"
    "      \"Id\" : \"0a1b2c3d4e5f\",\n"
    "      \"Name\" : \"星空网咖\"\n"
    "   }\n"
    "}\n";

class ClientConfig : public ::testing::Test {
protected:
    void SetUp() override {
        InitProcessLocale();  // the café name is held in the process's encoding: UTF-8 here
        // A valid install file with kPrefix. FailurePolicies overwrites and restores this file.
        WriteFile(temp_ / "install.json", std::string("{ \"pass_prefix\" : \"") + kPrefix + "\" }\n");
        SetInstallSettingsFile(temp_ / "install.json");
        RuntimeState::Instance().ResetForTesting();
        RuntimeState::Instance().Update([&](RuntimeStateData& state) {
            state.barKey = "0a1b2c3d4e5f";
            state.lanIp = "192.168.1.10";
            state.port = 8000;
            state.clientDir = (temp_ / "clients").string();
            state.barName = "星空网咖";
            state.barCount = 30;
            // The quotes in the channel number check that the writer escapes them.
            state.channelNumber = "qj-\"08\"";
        });
    }

    void TearDown() override {
        SetInstallSettingsFile({});
        RuntimeState::Instance().ResetForTesting();
    }

    // A client folder with its `config` folder, as an unpacked package brings it.
    fs::path MakePackage(const std::string& name) {
        // launcher.exe gives the folder content beyond config, as an unpacked package would have.
        const fs::path folder = temp_ / name;
        fs::create_directories(folder / "config");
        WriteFile(folder / "launcher.exe", "program");
        return folder;
    }

    static std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // Sorted so the comparison does not depend on the order of directory iteration.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir temp_;
    test::MessageBoxRecorder boxes_;
};

TEST_F(ClientConfig, FilesDecryptToTheExactDocuments) {
    const fs::path folder = MakePackage("pkg");
    ASSERT_TRUE(WriteClientConfig(folder, true));

    const std::string clientText = ReadFile(folder / "config/client.txt");
    const std::string cacheText = ReadFile(folder / "config/cache.json");
    // The encrypted text contains no '=' characters and no line breaks.
    EXPECT_EQ(clientText.find_first_of("=\r\n"), std::string::npos);
    EXPECT_EQ(IndependentDecrypt(kPrefix, clientText), kExpectedClient);
    EXPECT_EQ(IndependentDecrypt(kPrefix, cacheText), kExpectedCache);
    EXPECT_EQ(Parse(IndependentDecrypt(kPrefix, cacheText))["Netbar"],
              Parse(IndependentDecrypt(kPrefix, clientText))["Netbar"]);
    EXPECT_TRUE(boxes_.boxes().empty());
    // Only the two files: no temporary file is left behind.
    EXPECT_EQ(Names(folder / "config"), (std::vector<std::string>{"cache.json", "client.txt"}));
}

TEST_F(ClientConfig, RepeatedCallsGiveIdenticalBytesAndReplaceOldContent) {
    const fs::path folder = MakePackage("pkg");
    // A longer client.txt exists beforehand. The decrypted result equals the expected document, so
    // none of the old 5000 bytes remain as a tail.
    WriteFile(folder / "config/client.txt", std::string(5000, 'x'));
    ASSERT_TRUE(WriteClientConfig(folder, false));
    const std::string firstClient = ReadFile(folder / "config/client.txt");
    const std::string firstCache = ReadFile(folder / "config/cache.json");
    // A second call with the same state and prefix must give identical bytes.
    ASSERT_TRUE(WriteClientConfig(folder, false));
    EXPECT_EQ(ReadFile(folder / "config/client.txt"), firstClient);
    EXPECT_EQ(ReadFile(folder / "config/cache.json"), firstCache);
    EXPECT_EQ(IndependentDecrypt(kPrefix, firstClient), kExpectedClient);
}

// Empty name and channel and a zero count still produce every member, with empty strings and 0
// instead of missing keys.
TEST_F(ClientConfig, EmptyCafeRecordStillWritesEveryMember) {
    RuntimeState::Instance().Update([](RuntimeStateData& state) {
        state.barName.clear();
        state.barCount = 0;
        state.channelNumber.clear();
    });
    const fs::path folder = MakePackage("pkg");
    ASSERT_TRUE(WriteClientConfig(folder, false));
    const Json::Value client = Parse(IndependentDecrypt(kPrefix, ReadFile(folder / "config/client.txt")));
    EXPECT_EQ(client["Install"]["ChannelNumber"], "");
    EXPECT_EQ(client["Install"]["Type"], 2);
    EXPECT_EQ(client["Install"]["AdditionField"], 1);
    EXPECT_EQ(client["Netbar"]["EndTime"], "");
    EXPECT_EQ(client["Netbar"]["Count"], 0);
    EXPECT_EQ(client["Netbar"]["Name"], "");
}

TEST_F(ClientConfig, FailurePolicies) {
    enum class Setup { NoConfigFolder, ClientBlocked, CacheBlocked, FolderNameTooLong, BadPrefix };
    struct Case {
        const char* label;
        Setup setup;
        bool interactive;
        bool folderStays;
        std::vector<std::string> boxTexts;
    };
    // folderStays is true only where cache.json fails, and client.txt is already complete in that
    // folder. Every other failure removes the package folder. Non-interactive calls show no box.
    const std::vector<Case> cases = {
        {"no config, interactive", Setup::NoConfigFolder, true, false, {"配置client.txt失败"}},
        {"no config, timer", Setup::NoConfigFolder, false, false, {}},
        {"client.txt is a folder, interactive", Setup::ClientBlocked, true, false, {"配置client.txt失败"}},
        {"name too long, interactive", Setup::FolderNameTooLong, true, false, {"配置client.txt失败"}},
        {"cache.json is a folder, timer", Setup::CacheBlocked, false, true, {"配置cache.json失败"}},
        {"cache.json is a folder, interactive", Setup::CacheBlocked, true, true, {"配置cache.json失败"}},
        {"bad prefix, interactive", Setup::BadPrefix, true, false, {"<prefix error>"}},
        {"bad prefix, timer", Setup::BadPrefix, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::MessageBoxRecorder boxes;
        fs::path folder = MakePackage("pkg");
        switch (c.setup) {
            case Setup::NoConfigFolder:
                fs::remove_all(folder / "config");
                break;
            case Setup::ClientBlocked:
                // A folder in place of client.txt makes its write fail. The inner folder keeps the
                // path from being a plain empty directory.
                fs::create_directories(folder / "config/client.txt/inside");
                break;
            case Setup::CacheBlocked:
                fs::create_directories(folder / "config/cache.json");
                break;
            case Setup::FolderNameTooLong:
                // A single name of 300 characters is longer than common file systems allow for one
                // name, so nothing can be created under it.
                folder = temp_ / std::string(300, 'n');
                break;
            case Setup::BadPrefix:
                // The box text for this case is whatever PassPrefix reports as its error for this
                // prefix, read after the failed call.
                WriteFile(temp_ / "install.json", "{ \"pass_prefix\" : \"ABC\" }\n");
                break;
        }

        EXPECT_FALSE(WriteClientConfig(folder, c.interactive));

        std::error_code missing;
        // The error_code overload returns false instead of throwing, for example under the
        // overlong name.
        EXPECT_EQ(fs::exists(folder, missing), c.folderStays);
        if (c.folderStays) {
            EXPECT_EQ(IndependentDecrypt(kPrefix, ReadFile(folder / "config/client.txt")), kExpectedClient);
        }
        std::vector<std::string> expectedTexts = c.boxTexts;
        if (!expectedTexts.empty() && expectedTexts[0] == "<prefix error>") {
            expectedTexts[0] = PassPrefix().error;
            EXPECT_FALSE(expectedTexts[0].empty());
        }
        EXPECT_EQ(boxes.texts(), expectedTexts);
        for (const test::RecordedBox& box : boxes.boxes()) {
            EXPECT_EQ(box.caption, "错误");
            // Configuration boxes have no owner window.
            EXPECT_EQ(box.owner, nullptr);
        }
        std::error_code error;
        // Cleanup between cases: each case may have changed the package folder or install.json, so
        // both are put back.
        fs::remove_all(temp_ / "pkg", error);
        WriteFile(temp_ / "install.json", std::string("{ \"pass_prefix\" : \"") + kPrefix + "\" }\n");
    }
}

TEST_F(ClientConfig, RefreshWritesIntoTheInstalledFolderSilently) {
    const fs::path installed = temp_ / "clients" / "ZORorada";

    // No package generated yet: nothing is created and nothing is shown.
    RefreshInstalledClientConfig();
    // A refresh with no installed client must not create the client folder.
    EXPECT_FALSE(fs::exists(temp_ / "clients"));

    // A package without a config folder is left alone.
    fs::create_directories(installed);
    RefreshInstalledClientConfig();
    // ZORorada exists but has no config folder, so nothing is written into it.
    EXPECT_TRUE(fs::is_empty(installed));

    // cache.json blocked: client.txt is written, nothing is deleted, nothing is shown.
    fs::create_directories(installed / "config/cache.json");
    RefreshInstalledClientConfig();
    EXPECT_EQ(IndependentDecrypt(kPrefix, ReadFile(installed / "config/client.txt")), kExpectedClient);
    // The folder blocking cache.json is not deleted by the refresh.
    EXPECT_TRUE(fs::is_directory(installed / "config/cache.json"));

    fs::remove(installed / "config/cache.json");
    // Once the block is gone, the next refresh writes cache.json too, still without any box.
    RefreshInstalledClientConfig();
    EXPECT_EQ(IndependentDecrypt(kPrefix, ReadFile(installed / "config/cache.json")), kExpectedCache);
    EXPECT_TRUE(boxes_.boxes().empty());
}

// The refresh reads the runtime state at the moment of the call, so port and address changed after
// SetUp appear in the file.
TEST_F(ClientConfig, RefreshTakesTheStateOfTheMoment) {
    const fs::path installed = temp_ / "clients" / "ZORorada";
    fs::create_directories(installed / "config");
    RuntimeState::Instance().Update([](RuntimeStateData& state) {
        state.port = 9123;
        state.lanIp = "10.0.0.7";
    });
    RefreshInstalledClientConfig();
    const Json::Value client = Parse(IndependentDecrypt(kPrefix, ReadFile(installed / "config/client.txt")));
    EXPECT_EQ(client["Install"]["bar_server_port"], 9123);
    EXPECT_EQ(client["Install"]["bar_server_ip"], "10.0.0.7");
}

}  // namespace
}  // namespace qj
