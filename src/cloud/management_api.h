#pragma once
// What the program sends to the management servers and how it reads their replies.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

#include "settings/install_settings.h"

namespace qj {

// The calls, relative to a server's base address.
inline constexpr char BAR_INFO_PATH[] = "/api/v1/new_mgr/get_bar_info";   // main server
inline constexpr char VERSION_PATH[] = "/api/v1/new_mgr/version";         // main server
inline constexpr char UPDATE_CHECK_PATH[] = "/api/v1/client/update_check";  // update server

// Which base address a call goes to.
enum class ManagementServer {
    Main,    // "main_server": bar information, program version
    Update,  // "update_server": client package check
};

// The full address of `path` on `server`, or the settings problem that prevents it.
InstallSetting ManagementUrl(ManagementServer server, std::string_view path);

// POSTs the JSON text `body` to `url` and returns the reply's body; nothing when no body came
// back (no connection, TLS failure, a final status outside 100-399, an empty body). `status`
// receives the final HTTP status, 0 without a reply.
std::optional<std::string> PostForReply(const std::string& url, const std::string& body, std::uint32_t& status);

// Reads members of a management-server reply with the rules every caller shares: a missing
// member reads as 0 or empty text, a number or boolean read as text gives its JSON text, a
// floating value read as an integer is truncated, a top-level null reads as an empty object.
// A member of the wrong kind (or a lookup inside something that is not an object) marks the
// whole reply unparsable; readers made by Object() share that mark with their parent.
class ReplyReader {
public:
    // Parses `body` (comments allowed); the reader is not ok when it does not parse or its
    // top level is neither an object nor null.
    static ReplyReader Parse(std::string_view body);

    // True while the reply parsed and every member read so far could be converted.
    bool ok() const;

    // The member `name` as text; empty when missing or unconvertible.
    std::string Text(const char* name) const;

    // The member `name` as a signed 32-bit integer; 0 when missing or unconvertible.
    std::int32_t Int(const char* name) const;

    // A reader over the member `name`, which must be an object or missing.
    ReplyReader Object(const char* name) const;

private:
    struct Shared {
        Json::Value root;
        bool ok = true;
    };
    ReplyReader(std::shared_ptr<Shared> shared, const Json::Value* value);

    // The member `name` of this reader's value; null when missing, nullptr after a failure.
    const Json::Value* Member(const char* name) const;
    void Fail() const;

    std::shared_ptr<Shared> shared_;
    const Json::Value* value_;
};

}  // namespace qj
