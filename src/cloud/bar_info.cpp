/*
 * Asks the main management server for a café's record: the café key goes into a styled JSON body,
 * the body is posted, and the reply's code is read first, then bar_name, bar_count and
 * channel_number under data.result. Each failure, whether the URL, the request, parsing or a code
 * other than 200, shows one error box and returns false. The RuntimeState overload runs the
 * BarInfo query and copies the three fields into the state only when it succeeded.
 */
#include "cloud/bar_info.h"

#include <json/value.h>

#include "app/state/runtime_state.h"
#include "cloud/management_api.h"
#include "platform/message_box.h"
#include "util/styled_json.h"
#include "util/text_encoding.h"

namespace qj {
namespace {

constexpr char kCaption[] = "错误";
constexpr char kRequestFailed[] = "请求特权信息失败，请检查网络连接 ";
constexpr char kUnparsable[] = "参数解析失败";

void ShowError(const std::string& text) {
    ShowMessageBox(nullptr, text, Utf8ToAnsi(kCaption));
}

}  // namespace

bool QueryBarInfo(std::string barKey, BarInfo& info) {
    const InstallSetting url = ManagementUrl(ManagementServer::Main, BAR_INFO_PATH);
    if (!url.ok()) {
        ShowError(url.error);
        return false;
    }

    Json::Value request(Json::objectValue);
    request["net_bar_id"] = barKey;
    const std::string body = WriteStyledJson(request);

    std::uint32_t status = 0;
    const std::optional<std::string> reply = PostForReply(url.value, body, status);
    if (!reply) {
        // The number from PostForReply is appended to the text, so the operator sees it with the
        // failure.
        ShowError(Utf8ToAnsi(kRequestFailed) + std::to_string(status));
        return false;
    }

    const ReplyReader reader = ReplyReader::Parse(*reply);
    const std::int32_t code = reader.Int("code");
    if (!reader.ok()) {
        ShowError(Utf8ToAnsi(kUnparsable));
        return false;
    }
    // A refusal shows the server's own msg text in the narrow encoding; a msg that cannot be read
    // as text falls back to the parse-failure message.
    if (code != 200) {
        const std::string message = reader.Text("msg");
        if (!reader.ok()) {
            ShowError(Utf8ToAnsi(kUnparsable));
            return false;
        }
        ShowError(Utf8ToAnsi(message));
        return false;
    }

    const ReplyReader result = reader.Object("data").Object("result");
    // Filled locally and moved into `info` only at the end, so a failed read leaves the caller's
    // record as it was.
    BarInfo read;
    read.barName = Utf8ToAnsi(result.Text("bar_name"));
    read.barCount = result.Int("bar_count");
    read.channelNumber = result.Text("channel_number");
    if (!reader.ok()) {
        ShowError(Utf8ToAnsi(kUnparsable));
        return false;
    }
    info = std::move(read);
    return true;
}

bool QueryBarInfo(std::string barKey, RuntimeState& state) {
    BarInfo info;
    if (!QueryBarInfo(std::move(barKey), info)) {
        return false;
    }
    state.Update([&info](RuntimeStateData& data) {
        data.barName = std::move(info.barName);
        data.barCount = info.barCount;
        data.channelNumber = std::move(info.channelNumber);
    });
    return true;
}

}  // namespace qj
