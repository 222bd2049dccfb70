#pragma once
// The icon in the notification area and its menu.

#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace qj {

// Wraps the tray icon: tip "单击右键显示菜单", right-click menu "退出" then "显示主界面".
// Where the desktop has no tray, nothing is shown and the program runs the same.
class CTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit CTrayIcon(QObject* parent = nullptr);
    ~CTrayIcon() override;

    // Adds the icon to the tray; the result is not needed (absence of a tray is not an error).
    void Show();

    // The right-click menu, for tests.
    QMenu* Menu() const { return menu_; }

signals:
    // The icon was double-clicked: show the window without activating it.
    void ShowWithoutActivating();
    // "显示主界面" was chosen: show the window and activate it.
    void ShowAndActivate();
    // "退出" was chosen.
    void ExitRequested();

private:
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
};

}  // namespace qj
