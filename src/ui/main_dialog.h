#pragma once
// The program's main window: the operator's form, status lines, buttons, tray icon and timers.

#include <QDialog>
#include <QHash>
#include <memory>

#include "app/job_scheduler.h"
#include "app/service_control.h"
#include "app/service_dialog.h"
#include "platform/window_handle.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace qj {

class CIpv4Edit;
class CTrayIcon;

// The main dialog. It implements what the service start/stop and the job scheduling need of a
// dialog, and the window handle that background jobs post their status to.
class RIVUruDavIvi : public QDialog, public IServiceDialog, public IJobScheduleView, public WindowHandle {
    Q_OBJECT
public:
    // Builds the window; `poster` takes the background jobs and must outlive the dialog.
    explicit RIVUruDavIvi(IJobPoster& poster, QWidget* parent = nullptr);
    ~RIVUruDavIvi() override;

    // Fills the form from the stored settings and starts the service with them (before the
    // window is shown), adds the tray icon and sets the job timers.
    void OnInitDialog();

    // The buttons' handlers.
    void OnStartService();
    void OnStopService();
    void OnBrowse();
    void OnGenerateClient();

    // Shows the about box modally.
    void ShowAbout();

    // The control with the given id, or null (for tests and the screenshot script).
    QWidget* Control(int id) const { return controls_.value(id, nullptr); }

    // The address field, the tray wrapper and the running timers (for tests).
    CIpv4Edit* AddressEdit() const { return address_; }
    CTrayIcon* Tray() const { return tray_; }
    bool TimerRunning(int id) const;

    // WindowHandle: queues the message for the UI thread.
    void Post(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;

    // IServiceDialog
    std::array<std::uint8_t, 4> AddressFields() const override;
    int PortValue() const override;
    std::string BarKeyText() const override;
    std::string ClientDirText() const override;
    WindowHandle* MessageBoxOwner() override { return this; }
    void SetStatusText(const std::string& text) override;
    void EnableControl(int id, bool enable) override;

    // IJobScheduleView
    void SetTimer(int id, std::chrono::milliseconds period) override;
    void KillTimer(int id) override;
    void SetProgressText(const std::string& text) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    void HandleMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
    QPushButton* AddButton(int id, const QString& text, const QRect& geometry);

    CServiceControl service_;
    CJobScheduler scheduler_;
    QHash<int, QWidget*> controls_;
    QHash<int, QTimer*> timers_;
    CIpv4Edit* address_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* key_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* progress_ = nullptr;
    CTrayIcon* tray_ = nullptr;
};

}  // namespace qj
