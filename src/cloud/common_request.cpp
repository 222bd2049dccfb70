/*
 * Builds the shared request object from fixed values, the caller's file type and version, and the
 * channel number read from a runtime-state snapshot at each call.
 */
#include "cloud/common_request.h"

#include "app/state/runtime_state.h"

namespace qj {

Json::Value BuildCommonRequestBody(const std::string& fileType, const std::string& currentVersion) {
    Json::Value body(Json::objectValue);
    body["af"] = 0;
    body["cn"] = RuntimeState::Instance().Snapshot().channelNumber;
    body["ct"] = 2;
    body["cv"] = currentVersion;
    body["ft"] = fileType;
    body["gray"] = 0;
    body["mac"] = kRequestMac;
    return body;
}

}  // namespace qj
