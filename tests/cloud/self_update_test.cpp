/*
 * Tests RunSelfUpdateAt end to end. The program posts a version query, downloads the offered file
 * when the version differs from its own, and accepts it only when signed by the publisher key set
 * carried in the files. It then moves the old file aside under a QJL name ending ".old", records
 * that name for pending deletion, moves the new file in, runs the hand-over hook and starts the
 * new copy. Each failing step leaves the program folder as it was. The program is a copy of
 * /bin/sh with ELF sections added for the key set and the version.
 */
#include "cloud/self_update.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/runtime_state.h"
#include "cloud/management_api.h"
#include "cloud/update_signature.h"
#include "platform/pending_deletion.h"
#include "settings/install_settings.h"
#include "settings/version_info.h"
#include "support/message_box_recorder.h"
#include "support/release_files.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"
#include "tasks/job_status.h"
#include "util/thread_random.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::StandInServer;
using test::TestSigningKey;
using test::WriteFile;

// A small real program: the swapped-in copy is run to show that it still starts.
const fs::path kSampleProgram = "/bin/sh";
// Byte size of the version section written into each test executable.
constexpr std::size_t kVersionSectionSize = 512;
constexpr char kRunningVersion[] = "1.0.0.8";
constexpr char kReleasePath[] = "/files/release.bin";

// Collects posted messages.
class RecordingWindow : public WindowHandle {
public:
    // Guarded by mutex_ so that posting and reading the list can happen from different threads.
    void Post(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard guard(mutex_);
        posts_.push_back({msg, wParam, lParam});
    }
    struct Message {
        unsigned msg;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        bool operator==(const Message&) const = default;
    };
    std::vector<Message> posts() const {
        std::lock_guard guard(mutex_);
        return posts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Message> posts_;
};

// Names of the direct entries of `folder`, files and directories alike.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class SelfUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        RuntimeState::Instance().ResetForTesting();
        SetInstallSettingsFile(test::WriteInstallJson(dir_.path(), server_));
        fs::create_directory(programDir_);
        // The installed program is the only entry in programDir_; ExpectInstalledProgramUntouched
        // relies on that.
        program_ = programDir_ / "QJLanHub";
        // The installed copy carries the running version and is signed by publisher_.
        MakeExecutable(program_, kRunningVersion, &publisher_);
        installedBytes_ = ReadFile(program_);
        fs::create_directory(dir_ / "served");
        // The hook records an event, so a test can see it ran and that it came before the start of
        // the new copy.
        SetHandoverHook([this] { events_.push_back("release locks"); });
    }

    void TearDown() override {
        SetHandoverHook({});
        SetInstallSettingsFile({});
        RuntimeState::Instance().ResetForTesting();
    }

    // Writes a copy of the sample program at `file` carrying the publisher's key set and
    // `version` (none when empty), signed by `signer` (unsigned when null).
    void MakeExecutable(const fs::path& file, const std::string& version, const TestSigningKey* signer) {
        fs::copy_file(kSampleProgram, file, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(test::SetElfSection(file, kPublisherKeySection,
                                        test::KeySectionBytes({publisher_.KeyLine()}, kPublisherKeySectionSize)));
        if (!version.empty()) {
            ASSERT_TRUE(test::SetElfSection(file, kVersionSection,
                                            test::VersionSectionBytes(version, kVersionSectionSize)));
        }
        if (signer != nullptr) {
            signer->SignFile(file);
        }
    }

    // Serves `bytes` at `path` and answers the version query with `version` and its address;
    // the route, for further scripting.
    test::ScriptedRoute& OfferRelease(const std::string& bytes, const std::string& version,
                                      const std::string& path = kReleasePath) {
        // Each served file is named after the last part of `path`, so distinct paths keep distinct
        // files.
        const fs::path served = dir_ / "served" / fs::path(path).filename();
        WriteFile(served, bytes);
        AnswerVersionQuery(R"({"code":200,"msg":"ok","data":{"url":")" + server_.Url(path) +
                           R"(","version":")" + version + R"("}})");
        return server_.Route("GET", path).File(served);
    }

    // A signed release of `version` by `signer`.
    std::string Release(const std::string& version, const TestSigningKey* signer) {
        // Every call rewrites the same "build" file and reads it back at once, so each call's
        // bytes are independent of the previous one's.
        const fs::path file = dir_ / "served" / "build";
        MakeExecutable(file, version, signer);
        return ReadFile(file);
    }

    void AnswerVersionQuery(const std::string& reply, int status = 200) {
        server_.Route("POST", VERSION_PATH).Reply(status, reply);
    }

    // moveIn defaults to RenameWithoutReplacing; a test passes its own step to make that move
    // fail.
    SelfUpdateResult Run(RenameStep moveIn = RenameWithoutReplacing) {
        SelfUpdateSetup setup;
        setup.programPath = program_;
        setup.moveIn = std::move(moveIn);
        setup.startAndExit = [this](const fs::path& path) {
            events_.push_back("start " + path.filename().string());
            // The new copy is run for real: it must be in place and executable.
            startedExitCode_ = test::RunProgram(path.string(), {"-c", "exit 7"});
        };
        return RunSelfUpdateAt(setup);
    }

    int Downloads() const {
        int count = 0;
        for (const test::RecordedRequest& request : server_.Requests()) {
            // Only GET requests count; the version query is a POST.
            count += request.method == "GET" ? 1 : 0;
        }
        return count;
    }

    // The program folder as it was before the check, nothing added, nothing scheduled.
    void ExpectInstalledProgramUntouched() {
        EXPECT_EQ(ReadFile(program_), installedBytes_);
        EXPECT_EQ(Names(programDir_), std::set<std::string>{"QJLanHub"});
        // Nothing is scheduled for deletion in the folder.
        EXPECT_TRUE(ListPendingDeletions(programDir_).empty());
        EXPECT_TRUE(events_.empty()) << "no hand-over";
    }

    test::TempDir dir_;
    StandInServer server_;
    TestSigningKey publisher_;
    TestSigningKey other_;
    fs::path programDir_ = dir_ / "program";
    fs::path program_;
    std::string installedBytes_;
    std::vector<std::string> events_;
    int startedExitCode_ = -1;
};

TEST_F(SelfUpdateTest, TheRunningVersionDownloadsNothing) {
    RuntimeState::Instance().Update([](RuntimeStateData& state) { state.channelNumber = "渠道7"; });
    OfferRelease(Release("1.0.0.9", &publisher_), kRunningVersion);

    EXPECT_EQ(Run(), SelfUpdateResult::UpToDate);

    ExpectInstalledProgramUntouched();
    EXPECT_EQ(Downloads(), 0);
    const std::vector<test::RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, VERSION_PATH);
    EXPECT_EQ(requests[0].body,
              "{\n"
              "   \"af\" : 0,\n"
              "   \"cn\" : \"渠道7\",\n"
              "   \"ct\" : 2,\n"
              "   \"cv\" : \"1.0.0.8\",\n"
              "   \"ft\" : \"exe\",\n"
              "   \"gray\" : 0,\n"
              "   \"mac\" : \"646C8033B210\"\n"
              "}\n");
}

TEST_F(SelfUpdateTest, AnotherVersionBySamePublisherIsSwappedInAndStarted) {
    const std::string release = Release("1.0.0.7", &publisher_);  // older counts too: versions are not ordered
    OfferRelease(release, "1.0.0.7");

    EXPECT_EQ(Run(), SelfUpdateResult::HandedOver);

    EXPECT_EQ(ReadFile(program_), release);
    std::wstring version;
    EXPECT_TRUE(GetFileVersion(program_, version));
    EXPECT_EQ(version, L"1.0.0.7");
    // The new file gets the same permission bits as the old one.
    EXPECT_EQ(fs::status(program_).permissions(), fs::status(kSampleProgram).permissions())
        << "the new file runs with the old one's permission bits";

    const std::vector<std::string> pending = ListPendingDeletions(programDir_);
    ASSERT_EQ(pending.size(), 1u);
    // The moved-aside name is "QJL", four hex digits and ".old": 3 + 4 + 4 = 11 characters.
    EXPECT_EQ(pending[0].substr(0, 3), "QJL");
    EXPECT_EQ(pending[0].size(), 3u + 4u + 4u);
    EXPECT_EQ(pending[0].substr(7), ".old");
    EXPECT_EQ(ReadFile(programDir_ / pending[0]), installedBytes_);
    EXPECT_EQ(Names(programDir_),
              (std::set<std::string>{"QJLanHub", pending[0], kPendingDeletionListName}));

    EXPECT_EQ(events_, (std::vector<std::string>{"release locks", "start QJLanHub"}));
    EXPECT_EQ(startedExitCode_, 7);
}

TEST_F(SelfUpdateTest, AnEmptyServerVersionOrAnUnreadableOwnVersionReplacesTheProgram) {
    OfferRelease(Release("1.0.0.8", &publisher_), "");
    EXPECT_EQ(Run(), SelfUpdateResult::HandedOver);

    // The program now carries no version at all; the server names the same one it ran before.
    MakeExecutable(program_, "", &publisher_);
    for (const std::string& name : ListPendingDeletions(programDir_)) {
        fs::remove(programDir_ / name);
        WithdrawPendingDeletion(programDir_ / name, programDir_);
    }
    events_.clear();
    OfferRelease(Release("1.0.0.8", &publisher_), "1.0.0.8");
    EXPECT_EQ(Run(), SelfUpdateResult::HandedOver);
    const std::vector<test::RecordedRequest> requests = server_.Requests();
    // One POST and one GET per run; requests[2] is the second run's query, sent with an empty
    // "cv".
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_NE(requests[2].body.find("\"cv\" : \"\""), std::string::npos);
}

TEST_F(SelfUpdateTest, DownloadsFailingTheCheckAreDeletedAndNothingChanges) {
    const std::string signedRelease = Release("1.0.0.9", &publisher_);
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t cutOffAfter = 0;  // the transfer breaks off after this many bytes
        int status = 200;
    };
    // Every case downloads once (checked below) and is rejected after the download: wrong key, no
    // signature, 40 bytes missing, a transfer cut off halfway, or a 404.
    const std::vector<Case> cases = {
        {"signed by another key", Release("1.0.0.9", &other_)},
        {"unsigned", Release("1.0.0.9", nullptr)},
        {"stored truncated", signedRelease.substr(0, signedRelease.size() - 40)},
        {"cut off in transfer", signedRelease, signedRelease.size() / 2},
        {"answered 404", "", 0, 404},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh path per case keeps an earlier case's served file from being reused.
        test::ScriptedRoute& route = OfferRelease(c.bytes, "1.0.0.9", "/files/case" + std::to_string(++index));
        if (c.cutOffAfter != 0) {
            route.CutOffAfter(c.cutOffAfter);
        }
        if (c.status != 200) {
            route.Reply(c.status, "not here");
        }
        const int downloadsBefore = Downloads();

        EXPECT_EQ(Run(), SelfUpdateResult::Failed);

        EXPECT_EQ(Downloads(), downloadsBefore + 1);
        ExpectInstalledProgramUntouched();
    }
}

TEST_F(SelfUpdateTest, RepliesWithoutAUsableAddressEndTheCheckSilently) {
    test::MessageBoxRecorder boxes;
    OfferRelease(Release("1.0.0.9", &publisher_), "1.0.0.9");
    struct Case {
        const char* name;
        std::string reply;
        int status = 200;
    };
    const std::string url = server_.Url(kReleasePath);
    for (const Case& c : std::vector<Case>{
             {"status 500", R"({"code":200,"data":{"url":")" + url + R"("}})", 500},
             {"not JSON", "<html>"},
             {"code not 200", R"({"code":201,"data":{"url":")" + url + R"(","version":"2"}})"},
             {"code 200 without data", R"({"code":200})"},
             {"empty url", R"({"code":200,"data":{"url":"","version":"2"}})"},
             {"url of the wrong kind", R"({"code":200,"data":{"url":["x"],"version":"2"}})"},
             {"version of the wrong kind", R"({"code":200,"data":{"url":")" + url + R"(","version":{}}})"},
         }) {
        SCOPED_TRACE(c.name);
        AnswerVersionQuery(c.reply, c.status);
        EXPECT_EQ(Run(), SelfUpdateResult::Failed);
        ExpectInstalledProgramUntouched();
    }
    EXPECT_EQ(Downloads(), 0);
    // None of these failures shows a message box.
    EXPECT_TRUE(boxes.texts().empty());
}

// No free name for the moved-aside file: every name the check can draw is taken.
TEST_F(SelfUpdateTest, AProgramFileThatCannotBeMovedAsideStaysInstalled) {
    OfferRelease(Release("1.0.0.9", &publisher_), "1.0.0.9");
    // The names come from the generator seeded with the time in seconds: take every name the
    // seeds of the next minute give.
    const auto now = static_cast<unsigned>(std::time(nullptr));
    std::set<std::string> taken;
    // The seeds run from one second before now up to 59 seconds after, ten draws each, so every
    // name a check started in that window could draw is already taken.
    for (unsigned seed = now - 1; seed < now + 60; ++seed) {
        SeedThreadRandom(seed);
        for (int i = 0; i < 10; ++i) {
            char name[16];
            // The same format the check uses for the moved-aside name.
            std::snprintf(name, sizeof name, "QJL%04X.old", static_cast<unsigned>(NextThreadRandom()));
            taken.insert(name);
        }
    }
    for (const std::string& name : taken) {
        WriteFile(programDir_ / name, "someone else's");
    }
    std::set<std::string> expected = taken;
    expected.insert("QJLanHub");

    EXPECT_EQ(Run(), SelfUpdateResult::Failed);

    EXPECT_EQ(ReadFile(program_), installedBytes_);
    // The folder gains nothing: no downloaded file is left behind.
    EXPECT_EQ(Names(programDir_), expected) << "no download left";
    EXPECT_TRUE(events_.empty());
}

// Moved aside, but its deletion cannot be recorded (a folder stands where the list belongs).
TEST_F(SelfUpdateTest, AMovedAsideFileThatCannotBeScheduledIsMovedBack) {
    OfferRelease(Release("1.0.0.9", &publisher_), "1.0.0.9");
    // A directory under the list's name makes recording the deletion fail after the move aside, so
    // the old file is moved back.
    fs::create_directory(programDir_ / kPendingDeletionListName);

    EXPECT_EQ(Run(), SelfUpdateResult::Failed);

    EXPECT_EQ(ReadFile(program_), installedBytes_);
    EXPECT_EQ(Names(programDir_), (std::set<std::string>{"QJLanHub", kPendingDeletionListName}));
    EXPECT_TRUE(events_.empty());
}

TEST_F(SelfUpdateTest, ANewFileThatCannotBeMovedInLeavesTheOldOneInstalledAndUnscheduled) {
    OfferRelease(Release("1.0.0.9", &publisher_), "1.0.0.9");
    int moveInAttempts = 0;

    EXPECT_EQ(Run([&](const fs::path&, const fs::path&) {
                  ++moveInAttempts;
                  // A non-zero errno value makes the move-in fail on the first and only attempt.
                  return EACCES;
              }),
              SelfUpdateResult::Failed);

    EXPECT_EQ(moveInAttempts, 1);
    EXPECT_EQ(ReadFile(program_), installedBytes_);
    EXPECT_TRUE(ListPendingDeletions(programDir_).empty()) << "the old file must survive the next start";
    const std::set<std::string> names = Names(programDir_);
    // After the deletion is withdrawn, the list file may remain or be gone; both are accepted.
    EXPECT_TRUE(names == std::set<std::string>{"QJLanHub"} ||
                names == (std::set<std::string>{"QJLanHub", kPendingDeletionListName}));
    EXPECT_TRUE(events_.empty());
}

TEST_F(SelfUpdateTest, DownloadsLeftByEarlierChecksAreRemovedAtTheNextCheck) {
    // Only a file named with exactly 32 upper-case hex digits plus ".exe" is removed. Lower-case
    // digits, 31 digits, other names and a directory with a matching name are all kept.
    const std::string leftover = "0123456789ABCDEF0123456789ABCDEF.exe";
    const std::vector<std::string> kept = {"0123456789abcdef0123456789abcdef.exe", "0123456789ABCDEF0123456789ABCDE.exe",
                                           "notes.exe", "temp.exe"};
    WriteFile(programDir_ / leftover, "half a download");
    for (const std::string& name : kept) {
        WriteFile(programDir_ / name, "not ours");
    }
    fs::create_directory(programDir_ / "FEDCBA9876543210FEDCBA9876543210.exe");
    OfferRelease(Release("1.0.0.9", &publisher_), kRunningVersion);

    EXPECT_EQ(Run(), SelfUpdateResult::UpToDate);

    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("QJLanHub");
    expected.insert("FEDCBA9876543210FEDCBA9876543210.exe");
    EXPECT_EQ(Names(programDir_), expected);
}

TEST_F(SelfUpdateTest, TheJobReportsItsBeginningAndEnd) {
    AnswerVersionQuery(R"({"code":500})");
    RecordingWindow window;

    // The job posts WM_JOB_STATUS for JOB_SELF_UPDATE twice, first JOB_BEGINS and then JOB_ENDED.
    SelfUpdateJob(&window);

    using Message = RecordingWindow::Message;
    EXPECT_EQ(window.posts(), (std::vector<Message>{{WM_JOB_STATUS, JOB_SELF_UPDATE, JOB_BEGINS},
                                                     {WM_JOB_STATUS, JOB_SELF_UPDATE, JOB_ENDED}}));
    // It checked the running test program, which carries no version table.
    const std::vector<test::RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("\"cv\" : \"\""), std::string::npos);
    // With a reply code of 500, RunSelfUpdate returns false.
    EXPECT_FALSE(RunSelfUpdate());
}

}  // namespace
}  // namespace qj
