#pragma once
// Ids of the main dialog's controls, shared by the service logic and the dialog.

namespace qj {

inline constexpr int IDC_LAN_ADDRESS = 1000;      // IPv4 address control
inline constexpr int IDC_GENERATE_CLIENT = 1003;  // "生成客户端" button
inline constexpr int IDC_STOP_SERVICE = 1004;     // "停止服务" button
inline constexpr int IDC_START_SERVICE = 1005;    // "开始服务" button
inline constexpr int IDC_PORT = 1006;             // port field, digits only
inline constexpr int IDC_BAR_KEY = 1007;          // café key field
inline constexpr int IDC_STATUS_LINE = 1010;      // service status line (blue)
inline constexpr int IDC_INPUT_FRAME = 1011;      // group box around the inputs
inline constexpr int IDC_PROGRESS_LINE = 1012;    // job progress line (red)
inline constexpr int IDC_ADDRESS_LABEL = 1013;    // "本机内网ip:"
inline constexpr int IDC_PORT_LABEL = 1014;       // "配置端口："
inline constexpr int IDC_BAR_KEY_LABEL = 1015;    // "网吧密钥："
inline constexpr int IDC_CLIENT_DIR = 1018;       // client folder field
inline constexpr int IDC_BROWSE = 1019;           // "浏览" button

}  // namespace qj
