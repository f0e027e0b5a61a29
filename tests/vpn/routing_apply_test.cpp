/*
 * Tests the edits made to an xray configuration held as JSON: turning rule lines into routing
 * rules, custom direct and custom proxy routing, disabled routing, block lists, choosing the
 * primary outbound tag, and adding missing direct or block outbounds. Each test parses a
 * configuration, applies one or more edits in place, and compares the resulting outbounds or
 * routing with expected JSON.
 */
#include "vpn/routing_apply.h"

#include <gtest/gtest.h>

namespace orvo::vpn {
namespace {

json cfgWith(std::string_view text) { return json::parse(text); }

// A minimal server configuration with a tagged proxy, a direct outbound and one server routing
// rule; the custom and disabled edits are expected to discard that rule.
const char* kServer = R"({
  "outbounds": [
    {"protocol": "vless", "tag": "proxy", "settings": {"vnext": [{"address": "a.example", "port": 443}]}},
    {"protocol": "freedom", "tag": "direct"}
  ],
  "routing": {"domainStrategy": "IPOnDemand", "rules": [
    {"type": "field", "domain": ["geosite:private"], "outboundTag": "direct"}
  ]}
})";

TEST(RoutingRuleLine, IPPrefixInAnyCaseMakesAnIPRuleEverythingElseADomainRule) {
  struct Case {
    std::string line;
    std::string matcher, entry;
  } cases[] = {
      {"IP:1.2.3.4", "ip", "1.2.3.4"},    {"ip: 10.0.0.0/8 ", "ip", "10.0.0.0/8"},
      {"ip:geoip:ru", "ip", "geoip:ru"},  {"1.2.3.4", "domain", "1.2.3.4"},
      {"geoip:ru", "domain", "geoip:ru"}, {"domain:example.com", "domain", "domain:example.com"},
      {"ipv6:x", "domain", "ipv6:x"},
  };
  for (const auto& c : cases) {
    auto rule = xrayRuleFromLine(c.line, "direct");
    ASSERT_TRUE(rule) << c.line;
    EXPECT_EQ(*rule,
              (json{{"type", "field"}, {"outboundTag", "direct"}, {c.matcher, json::array({c.entry})}}))
        << c.line;
  }
  // A blank line gives no rule.
  EXPECT_FALSE(xrayRuleFromLine("  ", "direct"));
}

TEST(RoutingApply, CustomDirectSendsListedDestinationsDirectThenCatchAllToPrimary) {
  json cfg = cfgWith(kServer);
  // The empty entry makes no rule. The listed destinations go direct, in order, and a final
  // tcp,udp catch-all sends the rest to the primary tag "proxy".
  applyXrayCustomRouting(cfg, {"geosite:category", "", "ip:10.0.0.0/8"});
  json want = json::parse(R"({"domainStrategy": "AsIs", "rules": [
    {"type": "field", "domain": ["geosite:category"], "outboundTag": "direct"},
    {"type": "field", "ip": ["10.0.0.0/8"], "outboundTag": "direct"},
    {"type": "field", "network": "tcp,udp", "outboundTag": "proxy"}
  ]})");
  EXPECT_EQ(cfg["routing"], want);
  EXPECT_EQ(cfg["outbounds"].size(), 2u) << "the existing direct outbound is reused";
}

TEST(RoutingApply, CustomProxyAddsDirectOutboundAndCatchAllGoesDirect) {
  // The non-object "junk" outbound is gone from the result. Because no direct outbound exists, a
  // freedom outbound tagged direct with UseIP is appended.
  json cfg = cfgWith(R"({"outbounds": [{"protocol": "trojan", "tag": "tr", "settings": {}}, "junk"]})");
  applyXrayCustomProxyRouting(cfg, {"keyword:shop"});
  EXPECT_EQ(cfg["outbounds"], json::parse(R"([
    {"protocol": "trojan", "tag": "tr", "settings": {}},
    {"protocol": "freedom", "tag": "direct", "settings": {"domainStrategy": "UseIP"}}])"));
  // In proxy mode the listed destinations go to the primary outbound "tr" and the catch-all goes
  // direct.
  EXPECT_EQ(cfg["routing"]["rules"], json::parse(R"([
    {"type": "field", "domain": ["keyword:shop"], "outboundTag": "tr"},
    {"type": "field", "network": "tcp,udp", "outboundTag": "direct"}])"));
}

TEST(RoutingApply, DisabledDiscardsServerRulesForOneCatchAll) {
  json cfg = cfgWith(kServer);
  applyXrayDisabledRouting(cfg);
  EXPECT_EQ(cfg["routing"], json::parse(R"({"domainStrategy": "AsIs",
    "rules": [{"type": "field", "network": "tcp,udp", "outboundTag": "proxy"}]})"));
}

TEST(RoutingApply, PrimaryTagSkipsAuxiliaryAndUntaggedOutbounds) {
  struct Case {
    const char* outbounds;
    std::string want;
  } cases[] = {
      {R"([{"protocol": "freedom", "tag": "direct"}, {"protocol": " VMess ", "tag": " main "}])", "main"},
      {R"([{"protocol": "vless"}, {"protocol": "trojan", "tag": "  "}])", "proxy"},
      {R"([{"protocol": "blackhole", "tag": "b"}, {"protocol": "dns", "tag": "d"}, 7])", "proxy"},
      {R"([{"protocol": "vless", "tag": 5}, {"protocol": "shadowsocks", "tag": "ss"}])", "ss"},
      {R"("not a list")", "proxy"},
  };
  for (const auto& c : cases) {
    json cfg{{"outbounds", json::parse(c.outbounds)}};
    EXPECT_EQ(firstXrayPrimaryOutboundTag(cfg), c.want) << c.outbounds;
  }
}

TEST(RoutingApply, BlockRulesGoFirstAndTheBlockOutboundIsAddedOnce) {
  json cfg = cfgWith(kServer);
  applyXrayBlockRouting(cfg, {"ads.example", "ip:6.6.6.6"});
  // Each call puts its rules ahead of the existing ones, so the second call's rule comes first.
  // The server's own rule stays last, and domainStrategy is left alone.
  applyXrayBlockRouting(cfg, {"more.example"});
  auto& rules = cfg["routing"]["rules"];
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0]["domain"], json::array({"more.example"}));
  EXPECT_EQ(rules[1]["domain"], json::array({"ads.example"}));
  EXPECT_EQ(rules[2]["ip"], json::array({"6.6.6.6"}));
  EXPECT_EQ(rules[3]["outboundTag"], "direct") << "the server's own rule follows";
  EXPECT_EQ(cfg["routing"]["domainStrategy"], "IPOnDemand");
  int blocks = 0;
  // Counts the outbounds tagged block, to show that the second call did not add another.
  for (const auto& ob : cfg["outbounds"]) blocks += ob.value("tag", "") == "block";
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(cfg["outbounds"].back(),
            json::parse(R"({"protocol": "blackhole", "tag": "block", "settings": {}})"));
}

TEST(RoutingApply, BlockWithoutRoutingStartsFreshAndEmptyListChangesNothing) {
  json cfg = cfgWith(R"({"outbounds": [{"protocol": "vless", "tag": "p"}], "routing": {"rules": "bad"}})");
  json before = cfg;
  // A list of only blank entries changes nothing at all, even with a malformed rules member
  // present.
  applyXrayBlockRouting(cfg, {"", "  "});
  EXPECT_EQ(cfg, before);
  cfg.erase("routing");
  // With no routing object, the block edit creates one with domainStrategy AsIs.
  applyXrayBlockRouting(cfg, {"x.com"});
  EXPECT_EQ(cfg["routing"]["domainStrategy"], "AsIs");
  EXPECT_EQ(cfg["routing"]["rules"].size(), 1u);
}

TEST(RoutingApply, EnsuringAnOutboundMatchesTrimmedTagCaseSensitively) {
  json cfg = cfgWith(R"({"outbounds": [{"protocol": "freedom", "tag": " direct "}]})");
  // The tag " direct " matches after trimming, so no outbound is added.
  ensureXrayDirectOutbound(cfg);
  EXPECT_EQ(cfg["outbounds"].size(), 1u);
  cfg = cfgWith(R"({"outbounds": [{"protocol": "freedom", "tag": "Direct"}]})");
  // "Direct" does not match because the comparison is case-sensitive, so a second outbound is
  // added.
  ensureXrayDirectOutbound(cfg);
  EXPECT_EQ(cfg["outbounds"].size(), 2u);
  cfg = json::object();
  // A configuration with no outbounds member gets an array holding only the block outbound.
  ensureXrayBlockOutbound(cfg);
  EXPECT_EQ(cfg["outbounds"].size(), 1u);
}

}  // namespace
}  // namespace orvo::vpn
