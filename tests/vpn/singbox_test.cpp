#include "vpn/singbox.h"

#include <gtest/gtest.h>

namespace orvo::vpn {
namespace {

// On a build error it records a failure and returns null JSON. The caller keeps running, and its
// own comparisons then fail.
json bridge(const RoutingOptions& opts, int port = 10808) {
  auto out = BuildSingBoxBridgeConfig(port, opts);
  EXPECT_TRUE(out) << (out ? "" : out.error().message());
  return out ? json::parse(*out) : json();
}

// The three rules every config begins with, in order: engine processes go direct, traffic is
// sniffed, and DNS is hijacked. Any app rules follow at index 3 onward.
const json kStandardRules = json::parse(R"([
  {"process_name": ["xray.exe", "xray", "sing-box.exe", "sing-box"], "outbound": "direct"},
  {"action": "sniff"},
  {"protocol": "dns", "action": "hijack-dns"}])");

TEST(SingBoxBridge, IPv4ConfigurationWholeAndSorted) {
  auto out = BuildSingBoxBridgeConfig(10808, {.TunStack = "system", .PreferredIP = "ipv4"});
  ASSERT_TRUE(out);
  EXPECT_EQ(json::parse(*out), json::parse(R"({
    "log": {"level": "info", "timestamp": true},
    "dns": {"servers": [{"tag": "dns-proxy", "type": "udp", "server": "8.8.8.8", "detour": "proxy"}],
            "final": "dns-proxy", "strategy": "prefer_ipv4"},
    "inbounds": [{"type": "tun", "tag": "tun-in", "interface_name": "orvo-tun", "address": ["172.19.0.1/30"],
                  "mtu": 1500, "auto_route": true, "strict_route": true, "stack": "system"}],
    "outbounds": [
      {"type": "socks", "tag": "proxy", "server": "127.0.0.1", "server_port": 10808, "version": "5",
       "udp_fragment": true, "domain_resolver": {"server": "dns-proxy", "strategy": "prefer_ipv4"}},
      {"type": "direct", "tag": "direct", "domain_resolver": {"server": "dns-proxy", "strategy": "prefer_ipv4"}}],
    "route": {"auto_detect_interface": true, "final": "proxy",
              "default_domain_resolver": {"server": "dns-proxy", "strategy": "prefer_ipv4"},
              "rules": [
                {"process_name": ["xray.exe", "xray", "sing-box.exe", "sing-box"], "outbound": "direct"},
                {"action": "sniff"}, {"protocol": "dns", "action": "hijack-dns"}]}
  })"));
  // The raw text starts with "dns", so keys are written sorted (dns, inbounds, log, outbounds,
  // route) with two-space indentation, not in the order built.
  EXPECT_EQ(out->substr(0, 10), "{\n  \"dns\":");
}

TEST(SingBoxBridge, AddressFamilyDecidesStrategyAndTunAddresses) {
  json autoCfg = bridge({.PreferredIP = "auto"});
  // "auto" leaves no strategy key anywhere in the document and gives the TUN only its IPv4
  // address.
  EXPECT_EQ(autoCfg.dump().find("strategy"), std::string::npos);
  EXPECT_EQ(autoCfg["inbounds"][0]["address"], json::array({"172.19.0.1/30"}));

  json v6 = bridge({.PreferredIP = "ipv6"});
  // "ipv6" adds an IPv6 TUN address and sets prefer_ipv6 in all four strategy places.
  EXPECT_EQ(v6["inbounds"][0]["address"], json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"}));
  EXPECT_EQ(v6["dns"]["strategy"], "prefer_ipv6");
  EXPECT_EQ(v6["outbounds"][0]["domain_resolver"]["strategy"], "prefer_ipv6");
  EXPECT_EQ(v6["outbounds"][1]["domain_resolver"]["strategy"], "prefer_ipv6");
  EXPECT_EQ(v6["route"]["default_domain_resolver"]["strategy"], "prefer_ipv6");
}

TEST(SingBoxBridge, StackSettingIsExact) {
  // Stack values are case-sensitive ("System" falls back to "gvisor") but are trimmed (" mixed"
  // becomes "mixed").
  EXPECT_EQ(bridge({.TunStack = "System"})["inbounds"][0]["stack"], "gvisor");
  EXPECT_EQ(bridge({.TunStack = "system"})["inbounds"][0]["stack"], "system");
  EXPECT_EQ(bridge({.TunStack = " mixed"})["inbounds"][0]["stack"], "mixed");
}

TEST(SingBoxBridge, PerApplicationProxyModeSendsOnlyListedAppsThroughTheTunnel) {
  // With final set to direct, only the listed apps use the tunnel. Bare names, "name:" lines and
  // the base name of a "path-name:" line merge into one process_name rule, where the repeated
  // chrome.exe appears once. The "path:" line becomes a separate process_path rule that follows
  // it.
  json cfg = bridge(
      {.AppMode = "proxy",
       .AppRules = {"name:chrome.exe", R"(path:C:\Apps\x.exe)", R"(path-name:D:\y\z.exe)", "chrome.exe"}});
  json want = kStandardRules;
  want.push_back(json::parse(R"({"process_name": ["chrome.exe", "z.exe"], "outbound": "proxy"})"));
  want.push_back(json{{"process_path", {R"(C:\Apps\x.exe)"}}, {"outbound", "proxy"}});
  EXPECT_EQ(cfg["route"]["rules"], want);
  EXPECT_EQ(cfg["route"]["final"], "direct");
}

TEST(SingBoxBridge, AppRulesApplyOnlyInTheirModeWithALine) {
  // Lines that are all blank add no rule and leave final at "proxy". In "disabled" mode the list
  // is ignored.
  json blank = bridge({.AppMode = "direct", .AppRules = {" ", ""}});
  EXPECT_EQ(blank["route"]["rules"], kStandardRules);
  EXPECT_EQ(blank["route"]["final"], "proxy");
  json disabled = bridge({.AppMode = "disabled", .AppRules = {"chrome.exe"}});
  EXPECT_EQ(disabled["route"]["rules"], kStandardRules);
  json direct =
      bridge({.AppMode = "direct", .AppRules = {"path:/usr/bin/curl", "path:/usr/bin/curl", "Telegram"}});
  EXPECT_EQ(direct["route"]["rules"][3],
            json::parse(R"({"process_name": ["Telegram"], "outbound": "direct"})"));
  EXPECT_EQ(direct["route"]["rules"][4],
            json::parse(R"({"process_path": ["/usr/bin/curl", "/usr/bin/curl"], "outbound": "direct"})"));
  EXPECT_EQ(direct["route"]["final"], "proxy");
}

TEST(SingBoxBridge, InvalidSocksPort) {
  // Zero and negative ports are rejected, and the message echoes the value.
  for (int port : {0, -1}) {
    auto out = BuildSingBoxBridgeConfig(port, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "invalid socks port " + std::to_string(port));
  }
}

TEST(AppRuleLine, KindsAndValues) {
  struct Case {
    std::string line;
    AppRuleKind kind;
    std::string value;
  } cases[] = {
      {"  chrome.exe ", AppRuleKind::Name, "chrome.exe"},
      {"name: chrome.exe", AppRuleKind::Name, "chrome.exe"},
      {" PATH : /opt/app/bin", AppRuleKind::Path, "/opt/app/bin"},
      {"Path-Name:D:\\y\\z.exe", AppRuleKind::PathName, "D:\\y\\z.exe"},
      {"exe:steam", AppRuleKind::Name, "steam"},
      {"path:", AppRuleKind::Path, ""},
      {"   ", AppRuleKind::None, ""},
      // A drive letter is a Windows path, not a kind word.
      {R"(C:\Apps\x.exe)", AppRuleKind::Path, R"(C:\Apps\x.exe)"},
      {"d:/games/y.exe", AppRuleKind::Path, "d:/games/y.exe"},
      {"c:steam", AppRuleKind::Name, "steam"},
      {"ab:\\x", AppRuleKind::Name, "\\x"},
      {"1:\\x", AppRuleKind::Name, "\\x"},
  };
  for (const auto& c : cases) {
    AppRule r = parseAppRuleLine(c.line);
    EXPECT_EQ(r.kind, c.kind) << c.line;
    EXPECT_EQ(r.value, c.value) << c.line;
  }
  // A bare drive-letter path, with no kind word, produces a process_path rule.
  EXPECT_EQ(singboxAppRules({R"(C:\Apps\x.exe)"}, "direct"),
            (std::vector<json>{json{{"process_path", {R"(C:\Apps\x.exe)"}}, {"outbound", "direct"}}}));
}

TEST(AppRuleLine, FileBaseName) {
  struct Case {
    std::string in, want;
  } cases[] = {{R"(C:\Apps\x.exe)", "x.exe"},
               {"/usr/bin/curl/", "curl"},
               {"  z.exe ", "z.exe"},
               {"\\\\//", ""},
               {"", ""},
               {"a/b\\c", "c"}};
  for (const auto& c : cases) EXPECT_EQ(fileBaseName(c.in), c.want) << c.in;
  // A path-name line reducing to nothing is skipped.
  EXPECT_TRUE(singboxAppRules({"path-name:\\"}, "proxy").empty());
}

}  // namespace
}  // namespace orvo::vpn
