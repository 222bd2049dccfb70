/*
 * Builds the about box by hand at fixed dialog-unit positions, with no layout, and closes it
 * through accept when OK is clicked.
 */
#include "ui/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "ui/app_icon.h"
#include "ui/dialog_units.h"

namespace qj {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("关于 QJLanHub"));
    setWindowIcon(ProgramIcon());
    // With two pixels per unit this is 340 by 124 pixels; the fixed size keeps the absolute
    // geometry below from being stretched.
    setFixedSize(Dlu(170, 62));

    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    icon->setGeometry(DluRect(14, 14, 21, 20));

    auto* name = new QLabel(QStringLiteral("QJLanHub，1.0 版"), this);
    name->setObjectName(QStringLiteral("aboutName"));
    name->setGeometry(DluRect(42, 14, 114, 8));

    auto* note = new QLabel(QStringLiteral("网吧微服务端：为局域网内的客户端提供认证与更新"), this);
    note->setObjectName(QStringLiteral("aboutNote"));
    note->setGeometry(DluRect(42, 26, 124, 8));

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("aboutOk"));
    ok->setDefault(true);
    ok->setGeometry(DluRect(113, 41, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace qj
