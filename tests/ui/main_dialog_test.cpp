/*
 * Drives the main dialog RIVUruDavIvi through its controls and checks texts, enabled states,
 * timers, message boxes and the services it starts. MainDialogTest gives every test a new home
 * folder, an install settings file built from server_, which answers the bar-info request, a
 * recorder of message boxes and a poster that only records jobs. TearDown stops the UDP and HTTP
 * singletons the dialog may have started. Most tests call OnInitDialog first, which the tests show
 * loading the settings file and starting the job timers. The last two tests check the about box
 * and CIpv4Edit on their own.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <string>
#include <vector>

#include "app/control_ids.h"
#include "app/state/runtime_state.h"
#include "cloud/management_api.h"
#include "platform/process_locale.h"
#include "service/http_auth_server.h"
#include "service/udp_responder.h"
#include "settings/app_settings.h"
#include "settings/install_settings.h"
#include "support/guest_peer.h"
#include "support/message_box_recorder.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"
#include "support/user_environment.h"
#include "tasks/job_status.h"
#include "ui/about_dialog.h"
#include "ui/ipv4_edit.h"
#include "ui/main_dialog.h"
#include "ui/tray_icon.h"

#include "qt_test_app.h"

namespace qj {
namespace {

namespace fs = std::filesystem;

// The answer to "abc" under "qjlanh000" + "cafe01" (independent vectors of the cipher tests).
constexpr char kPrefix[] = "qjlanh000";
// Checked both as the UDP reply, where a terminating NUL follows it, and as the HTTP body, where
// none does.
constexpr char kAnswer[] = "SZV0";
// Body served for each POST to BAR_INFO_PATH during a test: a success record with code 200 and a
// result object.
constexpr char kGoodRecord[] =
    R"({"code":200,"msg":"ok","data":{"result":{"bar_name":"星光网吧","bar_count":35,"channel_number":"7"}}})";

// Satisfies IJobPoster without running anything: each call appends a label to posts and reports
// success, so a test can compare the exact sequence of requested jobs.
class NoPoster : public IJobPoster {
public:
    bool PostSelfUpdate() override {
        posts.push_back("update");
        return true;
    }
    bool PostClientPackage(bool interactive) override {
        posts.push_back(interactive ? "package interactive" : "package silent");
        return true;
    }
    std::vector<std::string> posts;
};

class MainDialogTest : public ::testing::Test {
protected:
    // Runs once for the suite, so the process locale is set and the shared application object
    // exists before any dialog is built.
    static void SetUpTestSuite() {
        InitProcessLocale();
        test::TestApp();
    }

    // Runs after the members are constructed, so HOME already points at env_'s empty folder;
    // clientDir_ is created under it so tests that need an existing client folder have one.
    void SetUp() override {
        RuntimeState::Instance().ResetForTesting();
        server_.Route("POST", BAR_INFO_PATH).Reply(200, kGoodRecord);
        test::InstallJsonOptions options;
        options.passPrefix = kPrefix;
        // The settings file is written into install_ from server_ and kPrefix, then registered so
        // the dialog reads that file.
        SetInstallSettingsFile(test::WriteInstallJson(install_.path(), server_, options));
        clientDir_ = env_.home() / "clients";
        fs::create_directories(clientDir_);
    }

    // The UDP responder and HTTP server are process-wide singletons; stopping them here keeps a
    // service started by one test from answering in the next.
    void TearDown() override {
        CUdpResponder::GetInstance().Stop();
        CAuthHttpServer::GetInstance().Stop();
        RuntimeState::Instance().ResetForTesting();
    }

    bool Enabled(RIVUruDavIvi& dialog, int id) { return dialog.Control(id)->isEnabled(); }
    // Reads the control as a label, then as a line edit, and otherwise as a push button.
    QString Text(RIVUruDavIvi& dialog, int id) {
        QWidget* control = dialog.Control(id);
        if (auto* label = qobject_cast<QLabel*>(control)) {
            return label->text();
        }
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            return edit->text();
        }
        return qobject_cast<QPushButton*>(control)->text();
    }

    // Declared first, so HOME is redirected before the other members are built and restored only
    // after they are destroyed.
    test::UserEnvironment env_;
    test::TempDir install_;
    test::StandInServer server_;
    test::MessageBoxRecorder boxes_;
    NoPoster poster_;
    fs::path clientDir_;
};

TEST_F(MainDialogTest, FirstRunOpensStoppedWithAnEmptySettingsFile) {
    RIVUruDavIvi dialog(poster_);
    dialog.OnInitDialog();
    EXPECT_EQ(Text(dialog, IDC_STATUS_LINE), QStringLiteral("服务尚未运行"));
    EXPECT_FALSE(Enabled(dialog, IDC_STOP_SERVICE));
    EXPECT_FALSE(Enabled(dialog, IDC_GENERATE_CLIENT));
    EXPECT_TRUE(Enabled(dialog, IDC_START_SERVICE));
    EXPECT_EQ(Text(dialog, IDC_PORT), QString());
    EXPECT_EQ(Text(dialog, IDC_BAR_KEY), QString());
    // With XDG_DOCUMENTS_DIR unset, the settings file is placed under home/Documents and created
    // empty on first run.
    const fs::path settings = env_.home() / "Documents" / "cache.json";
    ASSERT_TRUE(fs::exists(settings));
    EXPECT_EQ(fs::file_size(settings), 0u);
    EXPECT_TRUE(boxes_.boxes().empty());
    EXPECT_TRUE(server_.Requests().empty());
    // The four job timers run from the start.
    for (const int timer : {1000, 1001, 1002, 1003}) {
        EXPECT_TRUE(dialog.TimerRunning(timer)) << timer;
    }
}

TEST_F(MainDialogTest, TextsAndGeometryOfTheForm) {
    RIVUruDavIvi dialog(poster_);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("岚雀加速器网吧管理工具"));
    EXPECT_EQ(Text(dialog, IDC_GENERATE_CLIENT), QStringLiteral("生成客户端"));
    EXPECT_EQ(Text(dialog, IDC_STOP_SERVICE), QStringLiteral("停止服务"));
    EXPECT_EQ(Text(dialog, IDC_START_SERVICE), QStringLiteral("开始服务"));
    EXPECT_EQ(Text(dialog, IDC_BROWSE), QStringLiteral("浏览"));
    std::vector<QString> labels;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        labels.push_back(label->text());
    }
    for (const QString& expected : {QStringLiteral("本机内网ip:"), QStringLiteral("配置端口："),
                                    QStringLiteral("网吧密钥："), QStringLiteral("客户端目录：")}) {
        EXPECT_NE(std::find(labels.begin(), labels.end(), expected), labels.end()) << expected.toStdString();
    }
    // The port field takes digits only.
    auto* port = qobject_cast<QLineEdit*>(dialog.Control(IDC_PORT));
    // Non-digits are dropped as they are typed: 80a-0 leaves 800.
    QTest::keyClicks(port, "80a-0");
    EXPECT_EQ(port->text(), QStringLiteral("800"));
    // The tab order runs address, generate, stop, start, port, key, folder, browse.
    QWidget* expected[] = {dialog.Control(IDC_GENERATE_CLIENT), dialog.Control(IDC_STOP_SERVICE),
                           dialog.Control(IDC_START_SERVICE), dialog.Control(IDC_PORT), dialog.Control(IDC_BAR_KEY),
                           dialog.Control(IDC_CLIENT_DIR), dialog.Control(IDC_BROWSE)};
    // The walk starts at the fourth address field and, at each step, skips widgets without tab
    // focus, such as labels, until it reaches the next tab stop.
    QWidget* at = dialog.AddressEdit()->FieldEdit(3);
    for (QWidget* next : expected) {
        QWidget* tabStop = at->nextInFocusChain();
        while (!(tabStop->focusPolicy() & Qt::TabFocus)) {
            tabStop = tabStop->nextInFocusChain();
        }
        EXPECT_EQ(tabStop, next);
        at = next;
    }
}

TEST_F(MainDialogTest, StoredSettingsStartTheServiceBeforeTheWindowShows) {
    // Settings are saved before the dialog exists so that OnInitDialog finds them; a free port
    // avoids clashing with other listeners.
    const std::uint16_t port = test::FreePort();
    SaveSettings("127.0.0.1", port, "cafe01", clientDir_.string());
    RIVUruDavIvi dialog(poster_);
    dialog.OnInitDialog();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(Text(dialog, IDC_STATUS_LINE), QStringLiteral("服务运行中........"));
    EXPECT_EQ(Text(dialog, IDC_PORT), QString::number(port));
    EXPECT_EQ(Text(dialog, IDC_CLIENT_DIR), QString::fromStdString(clientDir_.string()));
    EXPECT_FALSE(Enabled(dialog, IDC_START_SERVICE));
    EXPECT_TRUE(Enabled(dialog, IDC_STOP_SERVICE));
    // One exchange with each responder shows both answer with the key from the saved settings.
    EXPECT_EQ(test::UdpExchange(port, "abc"), std::string(kAnswer) + '\0');
    test::HttpGuest guest(port);
    const auto reply = guest.Post("/auth", "abc");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, kAnswer);
}

TEST_F(MainDialogTest, AFailingStoredStartShowsItsBoxFirstAndStaysStopped) {
    // The folder below clientDir_ does not exist, so the stored start fails and leaves exactly one
    // box, owned by the dialog.
    SaveSettings("127.0.0.1", 8000, "cafe01", (clientDir_ / "missing").string());
    RIVUruDavIvi dialog(poster_);
    dialog.OnInitDialog();
    const auto boxes = boxes_.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "客户端目录不存在");
    EXPECT_EQ(boxes[0].caption, "错误");
    EXPECT_EQ(boxes[0].owner, static_cast<WindowHandle*>(&dialog));
    EXPECT_TRUE(Enabled(dialog, IDC_START_SERVICE));
    EXPECT_EQ(Text(dialog, IDC_STATUS_LINE), QStringLiteral("服务尚未运行"));
}

TEST_F(MainDialogTest, StartAndStopThroughTheButtons) {
    RIVUruDavIvi dialog(poster_);
    dialog.OnInitDialog();
    dialog.show();
    const std::uint16_t port = test::FreePort();
    dialog.AddressEdit()->SetAddressText(QStringLiteral("127.0.0.1"));
    qobject_cast<QLineEdit*>(dialog.Control(IDC_PORT))->setText(QString::number(port));
    qobject_cast<QLineEdit*>(dialog.Control(IDC_BAR_KEY))->setText(QStringLiteral("CAFE01"));
    qobject_cast<QLineEdit*>(dialog.Control(IDC_CLIENT_DIR))->setText(QString::fromStdString(clientDir_.string()));

    // Starting uses the four fields just filled; afterwards every input and the start button are
    // disabled.
    QTest::mouseClick(qobject_cast<QPushButton*>(dialog.Control(IDC_START_SERVICE)), Qt::LeftButton);
    EXPECT_EQ(Text(dialog, IDC_STATUS_LINE), QStringLiteral("服务运行中........"));
    for (const int id : {IDC_START_SERVICE, IDC_LAN_ADDRESS, IDC_PORT, IDC_BAR_KEY, IDC_CLIENT_DIR, IDC_BROWSE}) {
        EXPECT_FALSE(Enabled(dialog, id)) << id;
    }
    EXPECT_TRUE(Enabled(dialog, IDC_STOP_SERVICE));
    EXPECT_TRUE(Enabled(dialog, IDC_GENERATE_CLIENT));
    // The key is used in lower case while the field keeps what was typed.
    EXPECT_EQ(test::UdpExchange(port, "abc"), std::string(kAnswer) + '\0');
    EXPECT_EQ(Text(dialog, IDC_BAR_KEY), QStringLiteral("CAFE01"));

    QTest::mouseClick(qobject_cast<QPushButton*>(dialog.Control(IDC_STOP_SERVICE)), Qt::LeftButton);
    EXPECT_EQ(Text(dialog, IDC_STATUS_LINE), QStringLiteral("服务尚未运行"));
    EXPECT_TRUE(Enabled(dialog, IDC_START_SERVICE));
    EXPECT_FALSE(Enabled(dialog, IDC_STOP_SERVICE));
    // No reply within 200 ms shows the UDP responder has stopped.
    EXPECT_FALSE(test::UdpExchange(port, "abc", std::chrono::milliseconds(200)).has_value());
}

TEST_F(MainDialogTest, BrowseSetsTheFolderAndTheRuntimeState) {
    RIVUruDavIvi dialog(poster_);
    dialog.OnInitDialog();
    dialog.show();
    const QString chosen = QString::fromStdString(clientDir_.string());
    // OnBrowse blocks in the modal browser, so a zero-delay timer makes the choice from inside
    // that event loop; a failed ASSERT here only leaves the lambda.
    QTimer::singleShot(0, [&] {
        // The folder browser is the modal widget now; choose the folder in it.
        auto* browser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(browser, nullptr);
        EXPECT_EQ(browser->windowTitle(), QStringLiteral("请选择客户端生成目录"));
        browser->setDirectory(chosen);
        browser->selectFile(chosen);
        static_cast<QDialog*>(browser)->accept();
    });
    dialog.OnBrowse();
    EXPECT_EQ(Text(dialog, IDC_CLIENT_DIR), chosen);
    // Choosing a folder also updates the shared runtime state, not just the field.
    EXPECT_EQ(RuntimeState::Instance().Snapshot().clientDir, clientDir_.string());
}

TEST_F(MainDialogTest, CloseHidesAndTheTrayMenuOffersExitThenShow) {
    RIVUruDavIvi dialog(poster_);
    dialog.OnInitDialog();
    dialog.show();
    // Waiting for exposure makes close act on a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    // Closing only hides, so the dialog stays alive for the tray's show action to bring it back.
    const QList<QAction*> actions = dialog.Tray()->Menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("退出"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("显示主界面"));
    actions[1]->trigger();
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(MainDialogTest, JobStatusMessagesArriveOnTheUiThread) {
    RIVUruDavIvi dialog(poster_);
    dialog.OnInitDialog();
    // JobStatusScope posts a begin and an end message from a thread other than the UI thread.
    std::thread worker([&dialog] {
        JobStatusScope scope(&dialog, JOB_SELF_UPDATE);
    });
    worker.join();
    // Posted messages are queued, never handled inline on the worker.
    EXPECT_EQ(Text(dialog, IDC_PROGRESS_LINE), QString());
    // Handling both queued messages, begin then end, leaves generate enabled and the progress line
    // empty again.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Enabled(dialog, IDC_GENERATE_CLIENT));
    EXPECT_EQ(Text(dialog, IDC_PROGRESS_LINE), QString());

    // A lone begin message, with no end after it, keeps the job in progress: generate is disabled
    // and the progress text is shown.
    dialog.Post(WM_JOB_STATUS, JOB_CLIENT_PACKAGE, JOB_BEGINS);
    QCoreApplication::processEvents();
    EXPECT_FALSE(Enabled(dialog, IDC_GENERATE_CLIENT));
    EXPECT_EQ(Text(dialog, IDC_PROGRESS_LINE), QStringLiteral("岚雀加速器客户端更新中，请稍后..."));
}

TEST_F(MainDialogTest, GenerateButtonPostsAnInteractivePackageJob) {
    RIVUruDavIvi dialog(poster_);
    dialog.OnInitDialog();
    // Generate is disabled after OnInitDialog, as the first-run test shows, so it is enabled
    // directly before the click.
    dialog.EnableControl(IDC_GENERATE_CLIENT, true);
    QTest::mouseClick(qobject_cast<QPushButton*>(dialog.Control(IDC_GENERATE_CLIENT)), Qt::LeftButton);
    EXPECT_EQ(poster_.posts, (std::vector<std::string>{"package interactive"}));
    EXPECT_FALSE(dialog.TimerRunning(1003));
}

TEST_F(MainDialogTest, EnterAndEscEndTheDialogFromAnyField) {
    // A new dialog for each key, so a finish caused by one key cannot count for another.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        RIVUruDavIvi dialog(poster_);
        dialog.OnInitDialog();
        dialog.show();
        int finished = 0;
        QObject::connect(&dialog, &QDialog::finished, [&finished] { ++finished; });
        // From a text field and from a focused button alike: no button takes the key.
        QTest::keyClick(dialog.Control(IDC_PORT), key);
        QTest::keyClick(dialog.Control(IDC_START_SERVICE), key);
        // A start triggered by either key would change the status line or, on failure, record a
        // box.
        EXPECT_GE(finished, 1) << key;
        EXPECT_EQ(Text(dialog, IDC_STATUS_LINE), QStringLiteral("服务尚未运行")) << key;
        EXPECT_TRUE(boxes_.boxes().empty()) << "a start ran on " << key;
    }
}

TEST(AboutBox, TextsAndButton) {
    // Outside the fixture, the application object must be made here before any widget.
    test::TestApp();
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于 QJLanHub"));
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("aboutName"))->text(), QStringLiteral("QJLanHub，1.0 版"));
    auto* ok = about.findChild<QPushButton*>(QStringLiteral("aboutOk"));
    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    EXPECT_TRUE(ok->isDefault());
}

TEST(Ipv4Edit, ParsesDottedTextAndReadsBlankFieldsAsZero) {
    test::TestApp();
    CIpv4Edit edit;
    edit.SetAddressText(QStringLiteral("192.168.0.5"));
    EXPECT_EQ(edit.Field(0), 192);
    EXPECT_EQ(edit.Field(3), 5);
    edit.FieldEdit(2)->clear();
    EXPECT_EQ(edit.Field(2), 0);
    // An out-of-range first octet leaves that field empty instead of holding 300, and typing 999
    // into it is not accepted as typed.
    edit.SetAddressText(QStringLiteral("300.1.1.1"));
    EXPECT_EQ(edit.FieldEdit(0)->text(), QString());
    QTest::keyClicks(edit.FieldEdit(0), "999");
    EXPECT_NE(edit.FieldEdit(0)->text(), QStringLiteral("999"));
}

}  // namespace
}  // namespace qj
