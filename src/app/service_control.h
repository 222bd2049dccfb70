#pragma once
// Starting and stopping the key service from the main dialog.

#include "app/service_dialog.h"

namespace qj {

// The handlers behind "开始服务" and "停止服务" and the read of the client folder field. They run
// on the UI thread and touch the dialog only through `dialog`.
class CServiceControl {
public:
    // Works on `dialog`, which must outlive this object.
    explicit CServiceControl(IServiceDialog& dialog) : dialog_(dialog) {}

    // Registers autorun, takes the four inputs into the runtime state, checks them, starts the
    // UDP and HTTP responders, queries the café record, saves the settings, switches the dialog
    // to running and rewrites the installed client's configuration. A failed check, bind or
    // query ends the start there with both responders stopped and the settings file untouched.
    void OnStartService();

    // Switches the dialog to stopped and stops both responders; the runtime state stays.
    void OnStopService();

    // Copies the client folder field (at most CLIENT_DIR_MAX_BYTES bytes) into the runtime state.
    void ReadClientDir();

private:
    // Enables the inputs and "开始服务" and disables the rest when `running` is false, the
    // other way round when it is true.
    void SwitchControls(bool running);

    // An error box owned by the dialog.
    void ShowError(const char* utf8Text);

    IServiceDialog& dialog_;
};

}  // namespace qj
