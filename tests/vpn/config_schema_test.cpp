/*
 * Tests DecodeNormalizedConfig and intOf. Decoding reports errors in a fixed order: "empty config"
 * first, then "config has no outbounds" when outbounds is missing, is not an array or holds no
 * objects, then "unknown config engine" when no outbound has a usable protocol. Input that is not
 * a JSON object fails with the decoder's own message. intOf reads numbers, truncating toward zero,
 * and trimmed decimal text, and gives 0 for anything else.
 */
#include "vpn/config_schema.h"

#include <gtest/gtest.h>

namespace orvo::vpn {
namespace {

TEST(DecodeNormalizedConfig, ErrorsInOrder) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "empty config"},
      {R"({"outbounds": ["direct", 5, null]})", "config has no outbounds"},
      {R"({"outbounds": {"protocol": "vless"}})", "config has no outbounds"},
      {R"({"log": {}})", "config has no outbounds"},
      {R"({"outbounds": [{"tag": "x"}, {"protocol": 5}]})", "unknown config engine"},
  };
  for (const auto& c : cases) {
    auto r = DecodeNormalizedConfig(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message(), c.want) << c.in;
  }
}

TEST(DecodeNormalizedConfig, NonObjectsFailWithTheDecodersMessage) {
  for (std::string in : {"[1,2]", "\"text\"", "{bad"}) {
    auto r = DecodeNormalizedConfig(in);
    ASSERT_FALSE(r) << in;
    EXPECT_NE(r.error().message(), "config has no outbounds") << in;
    EXPECT_NE(r.error().message(), "empty config") << in;
  }
}

// An object whose protocol is blank still counts as an outbound; only the non-object "skip" is
// dropped, leaving two, and the engine comes out as xray.
TEST(DecodeNormalizedConfig, KeepsUnknownMembersAndObjectOutbounds) {
  auto r = DecodeNormalizedConfig(
      R"({"zeta": {"x": [1]}, "outbounds": [{"protocol": "  "}, "skip", {"protocol": "freedom"}]})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Engine, "xray");
  EXPECT_EQ(r->Outbounds.size(), 2u);
  EXPECT_EQ(r->Raw["zeta"], json({{"x", {1}}}));
}

// Text with trailing characters, values out of range, booleans, null and arrays all give 0; the
// two-argument form reads the named member and gives 0 when it is absent.
TEST(IntOf, ReadsNumbersAndTexts) {
  struct Case {
    json v;
    int64_t want;
  } cases[] = {
      {443, 443},
      {443.9, 443},
      {-2.7, -2},
      {" 8388 ", 8388},
      {"12abc", 0},
      {"-5", -5},
      {"+7", 7},
      {true, 0},
      {nullptr, 0},
      {json::array(), 0},
      {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(intOf(c.v), c.want) << c.v.dump();
  EXPECT_EQ(intOf(nullptr), 0);
  EXPECT_EQ(intOf(json{{"port", "10808"}}, "port"), 10808);
  EXPECT_EQ(intOf(json{{"port", 1}}, "missing"), 0);
}

}  // namespace
}  // namespace orvo::vpn
