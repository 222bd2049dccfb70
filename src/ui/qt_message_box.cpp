#include "ui/qt_message_box.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include "platform/message_box.h"
#include "platform/window_handle.h"

namespace qj {
namespace {

void RunBox(WindowHandle* owner, const QString& text, const QString& caption) {
    QWidget* parent = dynamic_cast<QWidget*>(owner);
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace

void InstallQtMessageBoxPresenter() {
    // Unattended runs (end-to-end tests, demos) name a file in QJLANHUB_BOX_LOG: boxes are then
    // appended to it as "caption: text" lines instead of waiting for someone to press OK.
    if (const char* log = std::getenv("QJLANHUB_BOX_LOG"); log != nullptr && *log != '\0') {
        const std::string file = log;
        SetMessageBoxPresenter([file](WindowHandle*, const std::string& text, const std::string& caption) {
            static std::mutex mutex;
            std::lock_guard lock(mutex);
            if (std::FILE* out = std::fopen(file.c_str(), "a")) {
                std::fprintf(out, "%s: %s\n", caption.c_str(), text.c_str());
                std::fclose(out);
            }
        });
        return;
    }
    SetMessageBoxPresenter([](WindowHandle* owner, const std::string& text, const std::string& caption) {
        // Texts come in the process's narrow encoding.
        const QString qtText = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
        const QString qtCaption = QString::fromLocal8Bit(caption.data(), static_cast<qsizetype>(caption.size()));
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            return;
        }
        if (QThread::currentThread() == app->thread()) {
            RunBox(owner, qtText, qtCaption);
        } else {
            QMetaObject::invokeMethod(
                app, [owner, qtText, qtCaption] { RunBox(owner, qtText, qtCaption); }, Qt::BlockingQueuedConnection);
        }
    });
}

}  // namespace qj
