/*
 * Builds management-server addresses, POSTs a request body and returns the reply as text, and
 * reads the reply's JSON through ReplyReader. Parse keeps the parsed tree in one Shared block.
 * Every reader made by Object() points into that tree and shares its ok flag, so one failed read
 * anywhere marks the whole reply. Callers can do all their reads and then check ok() once.
 */
#include "cloud/management_api.h"

#include <json/reader.h>

#include "cloud/http_client.h"

namespace qj {

InstallSetting ManagementUrl(ManagementServer server, std::string_view path) {
    // A settings problem is returned unchanged, with nothing appended.
    InstallSetting setting = server == ManagementServer::Main ? MainServer() : UpdateServer();
    if (setting.ok()) {
        setting.value.append(path);
    }
    return setting;
}

std::optional<std::string> PostForReply(const std::string& url, const std::string& body, std::uint32_t& status) {
    char* buffer = nullptr;
    std::int32_t length = 0;
    status = 0;
    const bool ok = CHttpClient::Request(&buffer, &length, url.c_str(), body.c_str(),
                                         static_cast<std::int32_t>(body.size()), 1, nullptr, 0, &status, nullptr);
    // A failed request may still have left a buffer, so it is freed on this path too; FreeBuffer
    // ignores null.
    if (!ok || buffer == nullptr) {
        CHttpClient::FreeBuffer(buffer);
        return std::nullopt;
    }
    // The reported length is used rather than the terminating zero, so a body containing zero
    // bytes is copied whole.
    std::string reply(buffer, static_cast<std::size_t>(length));
    CHttpClient::FreeBuffer(buffer);
    return reply;
}

ReplyReader::ReplyReader(std::shared_ptr<Shared> shared, const Json::Value* value)
    : shared_(std::move(shared)), value_(value) {}

ReplyReader ReplyReader::Parse(std::string_view body) {
    auto shared = std::make_shared<Shared>();
    Json::Reader reader;
    const bool parsed = reader.parse(body.data(), body.data() + body.size(), shared->root, false);
    // For example the text [1] parses but is not ok, while the text null is ok and reads as an
    // empty object.
    shared->ok = parsed && (shared->root.isObject() || shared->root.isNull());
    const Json::Value* root = &shared->root;
    return ReplyReader(std::move(shared), root);
}

bool ReplyReader::ok() const {
    return shared_->ok;
}

void ReplyReader::Fail() const {
    shared_->ok = false;
}

const Json::Value* ReplyReader::Member(const char* name) const {
    if (!shared_->ok) {
        return nullptr;
    }
    // A null value (the top level, or a reader that Object() made over a missing member) gives
    // null members instead of failing, so its reads return 0 or empty text.
    if (value_->isNull()) {
        return &Json::Value::nullSingleton();
    }
    if (!value_->isObject()) {
        Fail();
        return nullptr;
    }
    const Json::Value* member = value_->find(name, name + std::char_traits<char>::length(name));
    return member != nullptr ? member : &Json::Value::nullSingleton();
}

std::string ReplyReader::Text(const char* name) const {
    const Json::Value* member = Member(name);
    if (member == nullptr) {
        return {};
    }
    try {
        return member->asString();
    } catch (const Json::Exception&) {
        Fail();
        return {};
    }
}

std::int32_t ReplyReader::Int(const char* name) const {
    const Json::Value* member = Member(name);
    if (member == nullptr) {
        return 0;
    }
    try {
        return member->asInt();
    } catch (const Json::Exception&) {
        Fail();
        return 0;
    }
}

ReplyReader ReplyReader::Object(const char* name) const {
    const Json::Value* member = Member(name);
    if (member == nullptr) {
        return ReplyReader(shared_, &Json::Value::nullSingleton());
    }
    if (!member->isObject() && !member->isNull()) {
        Fail();
        return ReplyReader(shared_, &Json::Value::nullSingleton());
    }
    return ReplyReader(shared_, member);
}

}  // namespace qj
