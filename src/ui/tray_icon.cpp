/*
 * Builds a tray icon whose two-item menu and double-click are turned into three signals for the
 * main window; the icon appears only after Show, and only where a tray exists.
 */
#include "ui/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "ui/app_icon.h"

namespace qj {

CTrayIcon::CTrayIcon(QObject* parent) : QObject(parent), menu_(new QMenu()) {
    menu_->setTitle(QStringLiteral("提醒"));
    QAction* exit = menu_->addAction(QStringLiteral("退出"));
    exit->setObjectName(QStringLiteral("trayExit"));
    QAction* show = menu_->addAction(QStringLiteral("显示主界面"));
    show->setObjectName(QStringLiteral("trayShow"));
    connect(exit, &QAction::triggered, this, &CTrayIcon::ExitRequested);
    connect(show, &QAction::triggered, this, &CTrayIcon::ShowAndActivate);

    icon_ = new QSystemTrayIcon(ProgramIcon(), this);
    icon_->setToolTip(QStringLiteral("单击右键显示菜单"));
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Single clicks and other activations do nothing; the menu opens on right click because it
        // is set as the icon's context menu.
        if (reason == QSystemTrayIcon::DoubleClick) {
            emit ShowWithoutActivating();
        }
    });
}

CTrayIcon::~CTrayIcon() {
    delete menu_;  // a context menu has no parent object
}

void CTrayIcon::Show() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        icon_->show();
    }
}

}  // namespace qj
