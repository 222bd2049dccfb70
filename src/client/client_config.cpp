#include "client/client_config.h"

#include <json/value.h>

#include "client/client_package.h"
#include "platform/message_box.h"
#include "service/pass_cipher.h"
#include "settings/file_replace.h"
#include "settings/install_settings.h"
#include "util/folder_ops.h"
#include "util/styled_json.h"
#include "util/text_encoding.h"

namespace qj {
namespace {

// The client folder's name inside the operator's client directory.

// Values the guest-side client expects for this kind of installation.
constexpr int kInstallType = 2;
constexpr int kAdditionField = 1;

Json::Value NetbarObject(const RuntimeStateData& state) {
    Json::Value netbar(Json::objectValue);
    netbar["Count"] = state.barCount;
    netbar["EndTime"] = "";
    netbar["Id"] = state.barKey;
    netbar["Name"] = AnsiToUtf8(state.barName);
    return netbar;
}

std::filesystem::path ConfigFile(const std::filesystem::path& folder, const char* name) {
    return folder / "config" / name;
}

// Replaces `file` whole with the encrypted `document`, so that a guest PC never reads half of
// it. An empty ciphertext means the encryption failed; it counts as a failed write.
bool WriteEncrypted(const std::filesystem::path& file, const CPassCipher& cipher, const std::string& document) {
    const std::string text = cipher.Encrypt(document);
    return !text.empty() && ReplaceFileContents(file, text);
}

void ShowError(const std::string& utf8Text) {
    ShowMessageBox(nullptr, Utf8ToAnsi(utf8Text), Utf8ToAnsi("错误"));
}

}  // namespace

std::string BuildClientDocument(const RuntimeStateData& state) {
    Json::Value install(Json::objectValue);
    install["ChannelNumber"] = state.channelNumber;
    install["Type"] = kInstallType;
    install["AdditionField"] = kAdditionField;
    install["bar_server_ip"] = state.lanIp;
    install["bar_server_port"] = state.port;
    Json::Value root(Json::objectValue);
    root["Install"] = install;
    root["Netbar"] = NetbarObject(state);
    return WriteStyledJson(root);
}

std::string BuildCacheDocument(const RuntimeStateData& state) {
    Json::Value root(Json::objectValue);
    root["Netbar"] = NetbarObject(state);
    return WriteStyledJson(root);
}

bool WriteClientConfig(const std::filesystem::path& folder, bool interactive) {
    const RuntimeStateData state = RuntimeState::Instance().Snapshot();
    // Without a valid prefix the guest PCs could not read the files: the package is as useless
    // as one whose client.txt cannot be written, and the operator learns which setting is wrong.
    const InstallSetting prefix = PassPrefix();
    if (!prefix.ok()) {
        DeleteDirectoryTree(folder);
        if (interactive) {
            ShowError(prefix.error);
        }
        return false;
    }
    const CPassCipher cipher(prefix.value);
    if (!WriteEncrypted(ConfigFile(folder, "client.txt"), cipher, BuildClientDocument(state))) {
        DeleteDirectoryTree(folder);
        if (interactive) {
            ShowError("配置client.txt失败");
        }
        return false;
    }
    if (!WriteEncrypted(ConfigFile(folder, "cache.json"), cipher, BuildCacheDocument(state))) {
        ShowError("配置cache.json失败");
        return false;
    }
    return true;
}

void RefreshInstalledClientConfig() {
    const RuntimeStateData state = RuntimeState::Instance().Snapshot();
    // An empty client directory would make the folder relative to wherever the process runs.
    if (state.clientDir.empty()) {
        return;
    }
    const InstallSetting prefix = PassPrefix();
    if (!prefix.ok()) {
        return;
    }
    const std::filesystem::path folder = std::filesystem::path(AnsiToUtf8(state.clientDir)) / kInstalledClientFolder;
    const CPassCipher cipher(prefix.value);
    if (WriteEncrypted(ConfigFile(folder, "client.txt"), cipher, BuildClientDocument(state))) {
        WriteEncrypted(ConfigFile(folder, "cache.json"), cipher, BuildCacheDocument(state));
    }
}

}  // namespace qj
