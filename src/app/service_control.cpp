#include "app/service_control.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/control_ids.h"
#include "app/state/runtime_state.h"
#include "client/client_config.h"
#include "cloud/bar_info.h"
#include "platform/message_box.h"
#include "service/http_auth_server.h"
#include "service/udp_responder.h"
#include "settings/app_settings.h"
#include "settings/autorun.h"
#include "util/folder_ops.h"
#include "util/text_encoding.h"

namespace qj {
namespace {

// Texts are kept in UTF-8 here and shown in the process's narrow encoding.
constexpr char kErrorCaption[] = "错误";
constexpr char kBadPort[] = "不合法的端口值";
constexpr char kClientDirEmpty[] = "客户端目录为空";
constexpr char kClientDirMissing[] = "客户端目录不存在";
constexpr char kUdpFailed[] = "udp服务启动失败........";
constexpr char kHttpFailed[] = "http服务启动失败........";
constexpr char kRunning[] = "服务运行中........";
constexpr char kStopped[] = "服务尚未运行";

// The controls the start and stop switch, in the order they are switched.
constexpr int kSwitchedControls[] = {IDC_START_SERVICE, IDC_STOP_SERVICE, IDC_GENERATE_CLIENT,
                                     IDC_LAN_ADDRESS,   IDC_PORT,         IDC_BAR_KEY,
                                     IDC_CLIENT_DIR,    IDC_BROWSE};

std::string FormatAddress(const std::array<std::uint8_t, 4>& fields) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", fields[0], fields[1], fields[2], fields[3]);
    return text;
}

// Only A-Z change: the key may hold bytes of other scripts, which must stay as typed.
std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string CutTo(std::string text, std::size_t maxBytes) {
    if (text.size() > maxBytes) {
        text.resize(maxBytes);
    }
    return text;
}

}  // namespace

void CServiceControl::OnStartService() {
    // Registered on every start, a failing one included, so that the program comes back with
    // the session whatever the operator typed.
    RegisterAutorun();

    // The inputs go into the runtime state before any check: the job timers work from what
    // the operator entered last, accepted or not.
    const std::string lanIp = FormatAddress(dialog_.AddressFields());
    const int port = dialog_.PortValue();
    const std::string barKey = LowerAscii(CutTo(dialog_.BarKeyText(), BAR_KEY_MAX_BYTES));
    RuntimeState::Instance().Update([&](RuntimeStateData& state) {
        state.lanIp = lanIp;
        state.port = port;
        state.barKey = barKey;
    });
    ReadClientDir();
    const std::string clientDir = RuntimeState::Instance().Snapshot().clientDir;

    if (port < 1 || port > 65535) {
        ShowError(kBadPort);
        return;
    }
    if (clientDir.empty()) {
        ShowError(kClientDirEmpty);
        return;
    }
    // An existing file passes too: the folder is only needed once a package is installed.
    if (!PathExists(std::filesystem::path(AnsiToUtf8(clientDir)))) {
        ShowError(kClientDirMissing);
        return;
    }

    const auto servicePort = static_cast<std::uint16_t>(port);
    CUdpResponder& udp = CUdpResponder::GetInstance();
    CAuthHttpServer& http = CAuthHttpServer::GetInstance();
    if (!udp.Start(lanIp, servicePort)) {
        dialog_.SetStatusText(Utf8ToAnsi(kUdpFailed));
        return;
    }
    if (!http.Start(lanIp, servicePort)) {
        udp.Stop();
        dialog_.SetStatusText(Utf8ToAnsi(kHttpFailed));
        return;
    }
    // The query has shown its own box when it fails; the status line keeps its text.
    if (!QueryBarInfo(barKey, RuntimeState::Instance())) {
        udp.Stop();
        http.Stop();
        return;
    }

    SaveSettings(lanIp, port, barKey, clientDir);
    SwitchControls(true);
    dialog_.SetStatusText(Utf8ToAnsi(kRunning));
    RefreshInstalledClientConfig();
}

void CServiceControl::OnStopService() {
    SwitchControls(false);
    CUdpResponder::GetInstance().Stop();
    CAuthHttpServer::GetInstance().Stop();
    dialog_.SetStatusText(Utf8ToAnsi(kStopped));
}

void CServiceControl::ReadClientDir() {
    const std::string clientDir = CutTo(dialog_.ClientDirText(), CLIENT_DIR_MAX_BYTES);
    RuntimeState::Instance().Update([&](RuntimeStateData& state) { state.clientDir = clientDir; });
}

void CServiceControl::SwitchControls(bool running) {
    for (int id : kSwitchedControls) {
        const bool runningState = id == IDC_STOP_SERVICE || id == IDC_GENERATE_CLIENT;
        dialog_.EnableControl(id, running ? runningState : !runningState);
    }
}

void CServiceControl::ShowError(const char* utf8Text) {
    ShowMessageBox(dialog_.MessageBoxOwner(), Utf8ToAnsi(utf8Text), Utf8ToAnsi(kErrorCaption));
}

}  // namespace qj
