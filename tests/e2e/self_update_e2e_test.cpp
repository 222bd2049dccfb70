// The self-update with real processes: a copy of the built QJLanHub, given a test publisher key
// and signed with the release tool, updates itself from the stand-in server.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/management_api.h"
#include "cloud/update_signature.h"
#include "platform/handover.h"
#include "platform/instance_lock.h"
#include "platform/pending_deletion.h"
#include "settings/version_info.h"
#include "support/processes.h"
#include "support/program_under_test.h"
#include "support/release_files.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"
#include "util/text_encoding.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProcessesRunning;
using test::ProgramUnderTest;
using test::ReadFile;

constexpr char kReleasePath[] = "/files/QJLanHub";
// The first self-update check comes 0.6 s after the window opened instead of a minute.
constexpr char kTimerScale[] = "0.01";
constexpr auto kLimit = 30s;

// Ends, at the end of a test, processes that are not the test's children (the copy started by
// a self-update is the child of the copy it replaced).
class Reaper {
public:
    ~Reaper() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            WaitForProcessEnd(pid, 10s);
        }
    }
    void Add(pid_t pid) { pids_.push_back(pid); }

private:
    std::vector<pid_t> pids_;
};

// True when another process holds the instance lock `name`.
bool HeldElsewhere(const std::string& name) {
    bool alreadyExisted = false;
    const std::unique_ptr<NamedInstanceLock> lock = NamedInstanceLock::Acquire(name, alreadyExisted);
    return lock == nullptr && alreadyExisted;
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class SelfUpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::BuiltProgram().empty()) << "the tests were built without QJLanHub";
        publisher_.WritePrivatePem(dir_ / "publisher.pem");
        other_.WritePrivatePem(dir_ / "other.pem");
        std::wstring version;
        ASSERT_TRUE(GetFileVersion(test::BuiltProgram(), version));
        builtVersion_ = WideToUtf8(version);
        newVersion_ = test::OtherVersion(builtVersion_);
        installJson_ = test::WriteInstallJson(dir_.path(), server_);
    }

    // Signs `file` with the release tool and the key in `pem`; true on success.
    static bool SignWithTool(const fs::path& file, const fs::path& pem) {
        return test::RunProgram(QJ_SIGN_RELEASE_BINARY, {"--key", pem.string(), file.string()}) == 0;
    }

    // Gives `file` the test publisher's key set and, with `pem`, signs it.
    void Prepare(const fs::path& file, const char* pem) {
        ASSERT_TRUE(test::SetElfSection(file, kPublisherKeySection,
                                        test::KeySectionBytes({publisher_.KeyLine()}, kPublisherKeySectionSize)));
        if (pem != nullptr) {
            ASSERT_TRUE(SignWithTool(file, dir_ / pem));
        }
    }

    // A private installation of the built program, signed by the test publisher.
    std::unique_ptr<ProgramUnderTest> Install() {
        auto program = std::make_unique<ProgramUnderTest>(installJson_);
        Prepare(program->Program(), "publisher.pem");
        return program;
    }

    // A release of the built program with the version table saying newVersion_, signed with
    // `pem` (unsigned when null), offered by the server as its newest version.
    fs::path OfferRelease(const char* pem) {
        const fs::path release = dir_ / "release";
        fs::copy_file(test::BuiltProgram(), release, fs::copy_options::overwrite_existing);
        test::ReplaceVersion(release, builtVersion_, newVersion_);
        Prepare(release, pem);
        server_.Route("GET", kReleasePath).File(release);
        server_.Route("POST", VERSION_PATH)
            .Reply(200, R"({"code":200,"msg":"","data":{"url":")" + server_.Url(kReleasePath) +
                            R"(","version":")" + newVersion_ + R"("}})");
        return release;
    }

    bool Start(ProgramUnderTest& program) { return program.Start({{"QJLANHUB_TIMER_SCALE", kTimerScale}}); }

    // True when a version query reported `version` as the running one.
    bool QueriedWith(const std::string& version) const {
        for (const test::RecordedRequest& request : server_.Requests()) {
            if (request.path == VERSION_PATH &&
                request.body.find("\"cv\" : \"" + version + "\"") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    bool Downloaded() const {
        for (const test::RecordedRequest& request : server_.Requests()) {
            if (request.method == "GET" && request.path == kReleasePath) {
                return true;
            }
        }
        return false;
    }

    test::TempDir dir_;
    test::StandInServer server_;
    test::TestSigningKey publisher_;
    test::TestSigningKey other_;
    fs::path installJson_;
    std::string builtVersion_;
    std::string newVersion_;
};

TEST_F(SelfUpdateEndToEnd, ASignedReleaseReplacesTheRunningProgramAndTheNewCopyTakesOver) {
    Reaper reaper;
    const std::unique_ptr<ProgramUnderTest> program = Install();
    const fs::path release = OfferRelease("publisher.pem");
    ASSERT_TRUE(Start(*program));
    const pid_t oldPid = program->Pid();

    EXPECT_EQ(program->WaitForExit(kLimit), 0) << "the old copy ends after the hand-over\n" << program->ErrorOutput();
    // The new copy runs its own first check, reporting the new version.
    ASSERT_TRUE(ProgramUnderTest::WaitUntil([&] { return QueriedWith(newVersion_); }, kLimit))
        << program->ErrorOutput();
    EXPECT_TRUE(QueriedWith(builtVersion_));

    const std::vector<pid_t> running = ProcessesRunning(program->Program());
    for (const pid_t pid : running) {
        reaper.Add(pid);
    }
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(running[0], oldPid);
    EXPECT_EQ(ReadFile(program->Program()), ReadFile(release));
    // The moved-aside old file was deleted when the new copy worked off the pending deletions.
    const std::set<std::string> names = Names(program->Folder());
    EXPECT_TRUE(names == (std::set<std::string>{"QJLanHub", "install.json"}) ||
                names == (std::set<std::string>{"QJLanHub", "install.json", kPendingDeletionListName}))
        << testing::PrintToString(names);
    EXPECT_TRUE(ListPendingDeletions(program->Folder()).empty());

    // The new copy holds both instance locks, and they go with it.
    EXPECT_TRUE(HeldElsewhere("QJLanHub"));
    EXPECT_TRUE(HeldElsewhere("win32program"));
    ::kill(running[0], SIGKILL);
    ASSERT_TRUE(WaitForProcessEnd(running[0], 10s));
    EXPECT_FALSE(HeldElsewhere("QJLanHub"));
    EXPECT_FALSE(HeldElsewhere("win32program"));
    EXPECT_EQ(program->Boxes(), "") << "the self-update shows nothing";
}

// Releases that must not be installed: the program keeps running from its installed file, which
// is unchanged, and no download stays behind.
TEST_F(SelfUpdateEndToEnd, ARefusedOrFailedSwapLeavesTheInstalledProgramRunning) {
    struct Case {
        const char* name;
        const char* pem;
        bool blockDeletionList;  // a folder where the pending-deletion list belongs: the move aside fails
    };
    for (const Case& c : std::vector<Case>{{"signed by another key", "other.pem", false},
                                           {"unsigned", nullptr, false},
                                           {"old file cannot be scheduled for deletion", "publisher.pem", true}}) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ProgramUnderTest> program = Install();
        const std::string installed = ReadFile(program->Program());
        if (c.blockDeletionList) {
            fs::create_directory(program->Folder() / kPendingDeletionListName);
        }
        std::set<std::string> expected = Names(program->Folder());
        OfferRelease(c.pem);
        ASSERT_TRUE(Start(*program));

        ASSERT_TRUE(ProgramUnderTest::WaitUntil([&] { return Downloaded(); }, kLimit)) << program->ErrorOutput();
        // The download file exists from the first byte received until the check deletes it; the
        // check is over once the folder has looked as before for a good while. A swap would end
        // the process; a download left behind would never let the folder settle.
        auto settledSince = std::chrono::steady_clock::now();
        const bool settled = ProgramUnderTest::WaitUntil(
            [&] {
                if (!program->Running() || Names(program->Folder()) != expected) {
                    settledSince = std::chrono::steady_clock::now();
                    return false;
                }
                return std::chrono::steady_clock::now() - settledSince >= 1500ms;
            },
            kLimit);
        ASSERT_TRUE(program->Running()) << program->ErrorOutput();
        EXPECT_TRUE(settled) << testing::PrintToString(Names(program->Folder()));
        EXPECT_EQ(ReadFile(program->Program()), installed);
        EXPECT_EQ(ProcessesRunning(program->Program()), std::vector<pid_t>{program->Pid()});
        EXPECT_TRUE(HeldElsewhere("QJLanHub")) << "the locks stay with the running copy";
        EXPECT_EQ(program->Boxes(), "");
        program->Kill();
    }
}

}  // namespace
}  // namespace qj
