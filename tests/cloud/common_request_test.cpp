/*
 * Checks BuildCommonRequestBody, which makes the JSON body of the version query from the file
 * type, the version and the channel number held in RuntimeState. The other members have fixed
 * values. WriteStyledJson prints the keys in sorted order, which fixes the exact bytes compared.
 */
#include <gtest/gtest.h>

#include "app/state/runtime_state.h"
#include "cloud/common_request.h"
#include "util/styled_json.h"

namespace qj {
namespace {

TEST(CommonRequestBody, StyledBytesOfTheVersionQuery) {
    // RuntimeState is a process-wide singleton, so it is reset before and after to keep the
    // channel number out of other tests.
    RuntimeState::Instance().ResetForTesting();
    RuntimeState::Instance().Update([](RuntimeStateData& state) { state.channelNumber = "渠道7"; });
    EXPECT_EQ(WriteStyledJson(BuildCommonRequestBody("exe", "1.0.0.8")),
              "{\n"
              "   \"af\" : 0,\n"
              "   \"cn\" : \"渠道7\",\n"
              "   \"ct\" : 2,\n"
              "   \"cv\" : \"1.0.0.8\",\n"
              "   \"ft\" : \"exe\",\n"
              "   \"gray\" : 0,\n"
              "   \"mac\" : \"646C8033B210\"\n"
              "}\n");
    RuntimeState::Instance().ResetForTesting();
}

TEST(CommonRequestBody, EmptyChannelAndVersionBeforeTheFirstStart) {
    RuntimeState::Instance().ResetForTesting();
    const Json::Value body = BuildCommonRequestBody("7z", "");
    EXPECT_EQ(body["cn"].asString(), "");
    EXPECT_EQ(body["cv"].asString(), "");
    EXPECT_EQ(body["ft"].asString(), "7z");
    // The body never gains an is_new_wb member, even with an empty channel and version.
    EXPECT_FALSE(body.isMember("is_new_wb"));
}

}  // namespace
}  // namespace qj
