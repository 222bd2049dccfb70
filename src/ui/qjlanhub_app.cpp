#include "ui/qjlanhub_app.h"

#include <QApplication>

#include <cstdio>

#include "app/executer_job_poster.h"
#include "app/instance_mutex.h"
#include "cloud/self_update.h"
#include "platform/handover.h"
#include "platform/message_box.h"
#include "platform/pending_deletion.h"
#include "platform/process_locale.h"
#include "platform/program_path.h"
#include "tasks/task_executer.h"
#include "ui/main_dialog.h"
#include "ui/qt_message_box.h"

namespace qj {
namespace {

constexpr char kOlderGenerationLock[] = "win32program";
constexpr char kInstanceLock[] = "QJLanHub";
constexpr char kRefusalText[] =
    "检测到旧版本：“岚雀加速器网吧微服务端”，正在运行，请先退出服务或者杀掉进程后，运行新的微端服务程序！";

}  // namespace

int CQJLanHubApp::InitInstance(int& argc, char** argv) {
    InitProcessLocale();
    ProgramPath();  // read before anything can rename the executable
    // A copy started by the self-update waits until the copy it replaces has ended, so that
    // the locks and ports below are free.
    WaitForHandoverPid();

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);  // closing the window only hides it
    InstallQtMessageBoxPresenter();

    if (!CreateInstanceMutex(kOlderGenerationLock)) {
        ShowMessageBox(nullptr, kRefusalText, "提示");
        return 0;
    }
    if (!CreateInstanceMutex(kInstanceLock)) {
        return 0;
    }
    WorkOffPendingDeletions();

    CTaskExecuter::GetInstance()->Init(1, 0, 0);
    SetHandoverHook(&CloseAllInstanceMutexes);

    CExecuterJobPoster poster;
    auto* dialog = new RIVUruDavIvi(poster);  // lives until the process ends; jobs may still post to it
    poster.SetTarget(dialog);
    QObject::connect(dialog, &QDialog::finished, &app, &QCoreApplication::quit);
    dialog->OnInitDialog();
    dialog->show();
    app.exec();
    return 0;
}

}  // namespace qj
