#pragma once
// The about box.

#include <QDialog>

namespace qj {

// "关于 QJLanHub": the icon, the program's name and version, and an OK button.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace qj
