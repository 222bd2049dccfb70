#pragma once
// The request body that the version query and the client update check share.

#include <string>

#include <json/value.h>

namespace qj {

// The device id the management server expects in every request.
inline constexpr char kRequestMac[] = "646C8033B210";

// {"af": 0, "cn": channel number of the runtime state, "ct": 2, "cv": `currentVersion`,
// "ft": `fileType`, "gray": 0, "mac": kRequestMac}; `fileType` is "exe" or "7z",
// `currentVersion` UTF-8 text or empty. Write it with WriteStyledJson.
Json::Value BuildCommonRequestBody(const std::string& fileType, const std::string& currentVersion);

}  // namespace qj
