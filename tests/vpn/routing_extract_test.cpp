/*
 * Tests that the three extractors split an Xray-style config's routing rules into plain text lines
 * by outbound (direct, block, proxy), and that the direct and block lines, fed back through the
 * apply helpers, rebuild the same matchers.
 */
#include "vpn/routing_extract.h"

#include <gtest/gtest.h>

#include "vpn/routing_apply.h"

namespace orvo::vpn {
namespace {

using Lines = std::vector<std::string>;

// One config covers every tolerance case at once: an upper-case "DIRECT" tag, a domain given as a
// string instead of an array, a number and an empty string among the ip entries, a separate
// geosite field, a balancer rule with no outboundTag, and an entry that is not an object.
const char* kFourRules = R"({
  "outbounds": [{"protocol": "vless", "tag": "proxy"}, {"protocol": "freedom", "tag": "direct"}],
  "routing": {"rules": [
    {"type": "field", "domain": ["geosite:cn", " domain:a.ru "], "outboundTag": "DIRECT"},
    {"type": "field", "ip": ["geoip:private", "10.0.0.0/8"], "port": "80", "outboundTag": "block"},
    {"type": "field", "domain": "full:x.com", "ip": [5, "", "1.2.3.4"], "geosite": ["netflix"], "outboundTag": "proxy"},
    {"type": "field", "domain": ["keyword:balanced"], "balancerTag": "b"},
    "not a rule"
  ]}
})";

TEST(RoutingExtract, SplitsRulesByOutboundTag) {
  // Going by the expectations, entries are trimmed, ip entries get an "ip:" prefix and geosite
  // entries a "geosite:" prefix, the number and empty ip are dropped, the balancer rule counts as
  // proxy, and the string entry adds nothing.
  EXPECT_EQ(ExtractDirectRules(kFourRules), (Lines{"geosite:cn", "domain:a.ru"}));
  EXPECT_EQ(ExtractBlockRules(kFourRules), (Lines{"ip:geoip:private", "ip:10.0.0.0/8"}));
  EXPECT_EQ(ExtractProxyRules(kFourRules),
            (Lines{"full:x.com", "ip:1.2.3.4", "geosite:netflix", "keyword:balanced"}));
}

TEST(RoutingExtract, AnythingUnusableGivesNoLines) {
  // Each input fails in a different way: empty, not JSON, not an object, no protocol, routing that
  // is an array, and no routing at all. Every extractor must return an empty list rather than
  // fail.
  for (const char* raw : {"", "not json", "[1,2]", R"({"outbounds": [{"tag": "x"}]})",
                          R"({"outbounds": [{"protocol": "vless"}], "routing": []})",
                          R"({"outbounds": [{"protocol": "vless"}]})"}) {
    EXPECT_TRUE(ExtractDirectRules(raw).empty()) << raw;
    EXPECT_TRUE(ExtractProxyRules(raw).empty()) << raw;
    EXPECT_TRUE(ExtractBlockRules(raw).empty()) << raw;
  }
}

TEST(RoutingExtract, ExtractedLinesApplyToTheSameMatchers) {
  Lines direct = ExtractDirectRules(kFourRules);
  Lines block = ExtractBlockRules(kFourRules);
  json cfg = json::parse(kFourRules);
  // Block lines are applied second, yet the expected layout puts them first. Each matcher sits in
  // its own rule: the two block ip rules at indexes 0 and 1, with their "ip:" prefix removed, then
  // the two direct domain rules at 2 and 3.
  applyXrayCustomRouting(cfg, direct);
  applyXrayBlockRouting(cfg, block);
  const json& rules = cfg["routing"]["rules"];
  EXPECT_EQ(rules[0]["ip"], json::array({"geoip:private"}));
  EXPECT_EQ(rules[1]["ip"], json::array({"10.0.0.0/8"}));
  EXPECT_EQ(rules[2]["domain"], json::array({"geosite:cn"}));
  EXPECT_EQ(rules[3]["domain"], json::array({"domain:a.ru"}));
}

}  // namespace
}  // namespace orvo::vpn
