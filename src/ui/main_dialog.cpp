/*
 * Builds the main window's controls at fixed dialog-unit positions and keeps them in an
 * id-to-widget table that the service control and job scheduler reach through the dialog's
 * interface methods. Button clicks are forwarded to the service control or the scheduler, and
 * timer ticks to the scheduler. Background jobs report back through Post, which queues the message
 * onto the dialog's thread, where HandleMessage passes job status on to the scheduler. Closing
 * hides the window to the tray.
 */
#include "ui/main_dialog.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "app/control_ids.h"
#include "app/service_control.h"
#include "settings/app_settings.h"
#include "tasks/job_status.h"
#include "ui/about_dialog.h"
#include "ui/app_icon.h"
#include "ui/dialog_units.h"
#include "ui/ipv4_edit.h"
#include "ui/tray_icon.h"

namespace qj {
namespace {

// Byte limits for the key and folder text, applied both as the edits' length limit and as the cut
// in NarrowText.
constexpr int kKeyMaxBytes = 127;
constexpr int kFolderMaxBytes = 1023;

QString FromNarrow(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// The field's text in the process's narrow encoding, cut to `maxBytes` as a fixed buffer would.
std::string NarrowText(const QLineEdit* edit, int maxBytes) {
    QByteArray bytes = edit->text().toLocal8Bit();
    // setMaxLength counts characters, so text whose narrow encoding takes several bytes per
    // character can still exceed the limit and is cut here.
    if (bytes.size() > maxBytes) {
        bytes.truncate(maxBytes);
    }
    return bytes.toStdString();
}

// Demos and end-to-end tests shrink the job timers' periods by QJLANHUB_TIMER_SCALE (a factor
// between 0 and 1); the program's own periods apply otherwise.
std::chrono::milliseconds ScaledPeriod(std::chrono::milliseconds period) {
    // Read once per process; a missing, zero, negative, unparsable or above-one value gives 1.0,
    // the unscaled period.
    static const double scale = [] {
        const char* text = std::getenv("QJLANHUB_TIMER_SCALE");
        const double value = text != nullptr ? std::atof(text) : 1.0;
        return value > 0.0 && value <= 1.0 ? value : 1.0;
    }();
    // For example 60000 ms at 0.01 becomes 600 ms, while 50 ms at 0.001 would round down to 0 and
    // is raised to 1 ms.
    return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(period.count() * scale)));
}

QLabel* AddLabel(QWidget* parent, const QString& text, const QRect& geometry) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    return label;
}

}  // namespace

// service_ and scheduler_ receive the dialog before BuildControls runs, so the widget pointers are
// still null at that point.
RIVUruDavIvi::RIVUruDavIvi(IJobPoster& poster, QWidget* parent) : QDialog(parent), service_(*this), scheduler_(*this, poster) {
    setWindowTitle(QStringLiteral("岚雀加速器网吧管理工具"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(Dlu(248, 178));
    BuildControls();

    // The about item sits in the window's context menu: the window manager owns the title bar.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& where) {
        // The menu lives on the stack and exec blocks until it closes, so the about action is
        // created and connected afresh for each request.
        QMenu menu(this);
        QAction* about = menu.addAction(QStringLiteral("关于 QJLanHub(&A)..."));
        connect(about, &QAction::triggered, this, &RIVUruDavIvi::ShowAbout);
        menu.exec(mapToGlobal(where));
    });

    tray_ = new CTrayIcon(this);
    connect(tray_, &CTrayIcon::ShowWithoutActivating, this, [this] {
        // The attribute is set only around this one show, so later shows activate the window as
        // usual.
        setAttribute(Qt::WA_ShowWithoutActivating, true);
        show();
        setAttribute(Qt::WA_ShowWithoutActivating, false);
    });
    connect(tray_, &CTrayIcon::ShowAndActivate, this, [this] {
        show();
        raise();
        activateWindow();
    });
    // "退出" ends the process at once: nothing is stopped, saved or removed.
    connect(tray_, &CTrayIcon::ExitRequested, this, [] { _exit(0); });
}

RIVUruDavIvi::~RIVUruDavIvi() = default;

QPushButton* RIVUruDavIvi::AddButton(int id, const QString& text, const QRect& geometry) {
    auto* button = new QPushButton(text, this);
    button->setGeometry(geometry);
    button->setAutoDefault(false);  // Enter ends the dialog instead of pressing a button
    // Registering the id lets EnableControl and Control reach the button.
    controls_.insert(id, button);
    return button;
}

void RIVUruDavIvi::BuildControls() {
    auto* frame = new QGroupBox(this);
    frame->setGeometry(DluRect(14, 4, 222, 101));
    // The frame is registered under an id too, so it can be enabled or disabled like any other
    // control.
    controls_.insert(IDC_INPUT_FRAME, frame);

    AddLabel(this, QStringLiteral("本机内网ip:"), DluRect(23, 22, 44, 8));
    AddLabel(this, QStringLiteral("配置端口："), DluRect(23, 43, 44, 8));
    AddLabel(this, QStringLiteral("网吧密钥："), DluRect(23, 64, 44, 8));
    AddLabel(this, QStringLiteral("客户端目录："), DluRect(23, 85, 46, 8));

    address_ = new CIpv4Edit(this);
    address_->setGeometry(DluRect(69, 19, 100, 15));
    controls_.insert(IDC_LAN_ADDRESS, address_);

    QPushButton* generate = AddButton(IDC_GENERATE_CLIENT, QStringLiteral("生成客户端"), DluRect(13, 117, 53, 14));
    QPushButton* stop = AddButton(IDC_STOP_SERVICE, QStringLiteral("停止服务"), DluRect(103, 117, 53, 14));
    QPushButton* start = AddButton(IDC_START_SERVICE, QStringLiteral("开始服务"), DluRect(184, 117, 53, 14));

    port_ = new QLineEdit(this);
    port_->setGeometry(DluRect(69, 40, 45, 14));
    // Digits only, and possibly empty; the number itself is read by PortValue, not checked here.
    port_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), port_));
    controls_.insert(IDC_PORT, port_);

    key_ = new QLineEdit(this);
    key_->setGeometry(DluRect(69, 60, 124, 14));
    key_->setMaxLength(kKeyMaxBytes);
    controls_.insert(IDC_BAR_KEY, key_);

    status_ = new QLabel(this);
    status_->setGeometry(DluRect(13, 162, 224, 11));
    status_->setStyleSheet(QStringLiteral("color: rgb(0, 0, 250);"));
    controls_.insert(IDC_STATUS_LINE, status_);

    folder_ = new QLineEdit(this);
    folder_->setGeometry(DluRect(69, 82, 140, 14));
    folder_->setMaxLength(kFolderMaxBytes);
    controls_.insert(IDC_CLIENT_DIR, folder_);

    QPushButton* browse = AddButton(IDC_BROWSE, QStringLiteral("浏览"), DluRect(211, 82, 23, 14));

    progress_ = new QLabel(this);
    progress_->setGeometry(DluRect(13, 145, 224, 11));
    progress_->setStyleSheet(QStringLiteral("color: rgb(250, 0, 0);"));
    controls_.insert(IDC_PROGRESS_LINE, progress_);

    // Tab order: address, generate, stop, start, port, key, folder, browse.
    QWidget* order[] = {address_->FieldEdit(0), address_->FieldEdit(1), address_->FieldEdit(2), address_->FieldEdit(3),
                        generate, stop, start, port_, key_, folder_, browse};
    // Chains each widget to the next; the four address fields lead, so tabbing walks through them
    // before the buttons.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        setTabOrder(order[i], order[i + 1]);
    }

    connect(start, &QPushButton::clicked, this, &RIVUruDavIvi::OnStartService);
    connect(stop, &QPushButton::clicked, this, &RIVUruDavIvi::OnStopService);
    connect(browse, &QPushButton::clicked, this, &RIVUruDavIvi::OnBrowse);
    connect(generate, &QPushButton::clicked, this, &RIVUruDavIvi::OnGenerateClient);
}

void RIVUruDavIvi::OnInitDialog() {
    setWindowIcon(ProgramIcon());
    // Stop and generate begin disabled before any stored settings are looked at.
    EnableControl(IDC_STOP_SERVICE, false);
    EnableControl(IDC_GENERATE_CLIENT, false);
    SetStatusText("服务尚未运行");

    std::string ip;
    std::string key;
    std::string dir;
    int port = 0;
    // Without stored settings the form stays empty and no start is attempted; with them, the
    // fields are filled first so that the start works with the stored values.
    if (LoadSettings(ip, port, key, dir)) {
        address_->SetAddressText(FromNarrow(ip));
        port_->setText(QString::number(port));
        key_->setText(FromNarrow(key));
        folder_->setText(FromNarrow(dir));
        OnStartService();
    }
    setFocus();
    tray_->Show();
    // The timers start whether or not the service was started above.
    scheduler_.StartTimers();
}

void RIVUruDavIvi::OnStartService() {
    service_.OnStartService();
}

void RIVUruDavIvi::OnStopService() {
    service_.OnStopService();
}

void RIVUruDavIvi::OnBrowse() {
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("请选择客户端生成目录"));
    // An empty result means the chooser was cancelled, and the old folder is kept.
    if (!folder.isEmpty()) {
        folder_->setText(folder);
        service_.ReadClientDir();
    }
}

void RIVUruDavIvi::OnGenerateClient() {
    scheduler_.OnGenerateClient();
}

void RIVUruDavIvi::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

bool RIVUruDavIvi::TimerRunning(int id) const {
    const QTimer* timer = timers_.value(id, nullptr);
    // An id never passed to SetTimer, or one stopped by KillTimer, reads as not running.
    return timer != nullptr && timer->isActive();
}

void RIVUruDavIvi::Post(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    // Callable from any thread: the queued call runs HandleMessage later on the dialog's thread,
    // with the three values captured by copy.
    QMetaObject::invokeMethod(
        this, [this, msg, wParam, lParam] { HandleMessage(msg, wParam, lParam); }, Qt::QueuedConnection);
}

void RIVUruDavIvi::HandleMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (msg == WM_JOB_STATUS) {
        scheduler_.OnJobStatus(wParam, lParam);
    }
}

std::array<std::uint8_t, 4> RIVUruDavIvi::AddressFields() const {
    std::array<std::uint8_t, 4> fields{};
    for (int i = 0; i < 4; ++i) {
        // Field already maps out-of-range text to 0, so the cast to a byte never wraps; a blank
        // field gives 0.
        fields[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(address_->Field(i));
    }
    return fields;
}

int RIVUruDavIvi::PortValue() const {
    // The text goes through UTF-8; because the validator allows only digits, that equals its ASCII
    // form.
    return ReadSignedInt(port_->text().toStdString());
}

std::string RIVUruDavIvi::BarKeyText() const {
    return NarrowText(key_, kKeyMaxBytes);
}

std::string RIVUruDavIvi::ClientDirText() const {
    return NarrowText(folder_, kFolderMaxBytes);
}

void RIVUruDavIvi::SetStatusText(const std::string& text) {
    status_->setText(FromNarrow(text));
}

void RIVUruDavIvi::EnableControl(int id, bool enable) {
    // An id with no registered control is ignored.
    if (QWidget* control = controls_.value(id, nullptr)) {
        control->setEnabled(enable);
    }
}

void RIVUruDavIvi::SetTimer(int id, std::chrono::milliseconds period) {
    period = ScaledPeriod(period);
    // operator[] inserts a null slot on first use, so each id gets one timer and one connection;
    // later calls only restart it with the new period, e.g. SetTimer(5, 1000 ms) twice leaves one
    // timer ticking every (scaled) second.
    QTimer*& timer = timers_[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] { scheduler_.OnTimer(id); });
    }
    timer->start(period);
}

void RIVUruDavIvi::KillTimer(int id) {
    if (QTimer* timer = timers_.value(id, nullptr)) {
        // The timer object is kept, so a later SetTimer for the same id reuses it.
        timer->stop();
    }
}

void RIVUruDavIvi::SetProgressText(const std::string& text) {
    progress_->setText(FromNarrow(text));
}

void RIVUruDavIvi::closeEvent(QCloseEvent* event) {
    // Closing only hides the window; the program goes on in the tray.
    event->ignore();
    hide();
}

void RIVUruDavIvi::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // accept and reject both emit finished, which InitInstance connects to quitting the
        // application, so Enter or Escape ends the event loop, unlike the close button.
        accept();
        return;
    case Qt::Key_Escape:
        reject();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

}  // namespace qj
