/*
 * Tests ValidateRuntimeConfig against an expected engine name. Outbounds are scanned in order,
 * skipping blank protocols, entries without a protocol and auxiliary ones such as freedom and
 * blackhole. The first remaining outbound alone decides: it needs settings that are an object and
 * an endpoint with a non-empty address and a non-zero port, found in vnext, in servers or in
 * settings itself, while wireguard needs only settings. Decoding errors come first, and an
 * expected engine that differs from the decoded one fails with both names.
 */
#include "vpn/config_validate.h"

#include <gtest/gtest.h>

namespace orvo::vpn {
namespace {

TEST(ValidateRuntimeConfig, FirstProxyOutboundDecides) {
  struct Case {
    const char* name;
    const char* outbounds;
    // Non-empty messages are compared exactly.
    std::string wantErr;  // empty: valid
  } cases[] = {
      {"only auxiliary", R"([{"protocol": "freedom"}, {"protocol": "blackhole"}])",
       "xray config has no usable outbound"},
      {"empty vnext address",
       R"([{"protocol": "VLESS", "settings": {"vnext": [{"address": "", "port": 443}]}}])",
       "xray outbound vless has no endpoint"},
      {"flat form, port as text",
       R"([{"protocol": "vless", "settings": {"address": "a.example", "port": "443"}}])", ""},
      {"servers form",
       R"([{"protocol": "shadowsocks", "settings": {"servers": [{"address": "s", "port": 8388}]}}])", ""},
      {"zero port", R"([{"protocol": "trojan", "settings": {"servers": [{"address": "s", "port": 0}]}}])",
       "xray outbound trojan has no endpoint"},
      {"vnext not objects falls to servers",
       R"([{"protocol": "vmess", "settings": {"vnext": ["x"], "servers": [{"address": "s", "port": 1}]}}])",
       ""},
      {"valid first, broken later",
       R"([{"protocol": "vmess", "settings": {"vnext": [{"address": "v", "port": 1}]}}, {"protocol": "vless"}])",
       ""},
      {"broken first, valid later",
       R"([{"protocol": "vmess"}, {"protocol": "vless", "settings": {"address": "v", "port": 1}}])",
       "xray outbound vmess has empty settings"},
      {"settings not an object", R"([{"protocol": "vmess", "settings": []}])",
       "xray outbound vmess has empty settings"},
      {"wireguard without address", R"([{"protocol": "wireguard", "settings": {"secretKey": "k"}}])", ""},
      {"wireguard without settings", R"([{"protocol": "wireguard"}])",
       "xray outbound wireguard has empty settings"},
      {"blank protocol skipped",
       R"([{"protocol": " "}, {"tag": "x"}, {"protocol": "http", "settings": {"servers": [{"address": "h", "port": 8080}]}}])",
       ""},
  };
  for (const auto& c : cases) {
    // Each case supplies only the outbounds array, which is wrapped into a top-level object here.
    std::string raw = std::string(R"({"outbounds": )") + c.outbounds + "}";
    auto st = ValidateRuntimeConfig(raw, "xray");
    if (c.wantErr.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().message(), c.wantErr) << c.name;
    }
  }
}

// Decoder errors surface unchanged; with an empty engine argument the mismatch check does not run,
// so "unknown config engine" comes from decoding itself.
TEST(ValidateRuntimeConfig, DecodingErrorsAndEngineMismatch) {
  EXPECT_EQ(ValidateRuntimeConfig("", "xray").error().message(), "empty config");
  EXPECT_EQ(ValidateRuntimeConfig(R"({"outbounds": []})", "xray").error().message(),
            "config has no outbounds");
  EXPECT_EQ(ValidateRuntimeConfig(R"({"outbounds": [{"tag": "x"}]})", "").error().message(),
            "unknown config engine");
  // This outbound would fail its own endpoint check, yet the mismatch is what gets reported, so
  // the engine comparison runs before the outbound checks.
  auto st = ValidateRuntimeConfig(R"({"outbounds": [{"protocol": "vless", "settings": {}}]})", "sing-box");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "config engine mismatch: expected sing-box, got xray");
  // No expected engine: only the outbound checks apply.
  EXPECT_EQ(ValidateRuntimeConfig(R"({"outbounds": [{"protocol": "vless", "settings": {}}]})", "")
                .error()
                .message(),
            "xray outbound vless has no endpoint");
}

}  // namespace
}  // namespace orvo::vpn
