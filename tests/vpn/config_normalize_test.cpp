/*
 * Tests normalizeXrayConfig, which takes a raw xray configuration, the SOCKS and HTTP ports and
 * routing options and returns normalised configuration text or an error. The normalized helper
 * parses that text back into json so each test can compare whole sections: inbounds rewritten or
 * added, dns kept except for queryStrategy, log replaced, routing rules assembled by mode, and
 * other members passed through. The raw text is also checked for sorted keys with two-space
 * indentation, and failure is expected only for input that is not a JSON object.
 */
#include "vpn/config_normalize.h"

#include <gtest/gtest.h>

namespace orvo::vpn {
namespace {

constexpr int kSocks = 10808;
constexpr int kHTTP = 10809;

// On failure it records a non-fatal failure with the error message and returns a null json, so the
// calling test goes on and fails at its comparisons; the default options select provider mode.
json normalized(std::string_view raw, const RoutingOptions& opts = {.Mode = "provider"}) {
  auto out = normalizeXrayConfig(raw, kSocks, kHTTP, opts);
  EXPECT_TRUE(out) << (out ? "" : out.error().message());
  return out ? json::parse(*out) : json();
}

// Minimal input with one vless outbound and no inbounds, dns, log or routing, so every added
// section shows its defaults.
const char* kBare = R"({"outbounds": [{"protocol": "vless", "tag": "proxy",
  "settings": {"vnext": [{"address": "a.example", "port": 443}]}}]})";

TEST(NormalizeXrayConfig, AddsSocksThenHTTPInboundWhenNoneExist) {
  json cfg = normalized(kBare);
  EXPECT_EQ(cfg["inbounds"], json::parse(R"([
    {"tag": "socks", "port": 10808, "listen": "127.0.0.1", "protocol": "socks",
     "settings": {"auth": "noauth", "udp": true},
     "sniffing": {"enabled": true, "destOverride": ["http", "tls", "quic"]}},
    {"tag": "http", "port": 10809, "listen": "127.0.0.1", "protocol": "http",
     "sniffing": {"enabled": true, "destOverride": ["http", "tls", "quic"]}}])"));
}

// Existing inbounds keep their order: socks inbounds move to kSocks on loopback, other protocols
// and non-object entries stay as they are, and an http inbound is appended because none existed.
TEST(NormalizeXrayConfig, RewritesExistingInboundsInPlace) {
  json cfg = normalized(R"({"outbounds": [{"protocol": "vless"}], "inbounds": [
    {"tag": "in", "protocol": "SOCKS", "listen": "0.0.0.0", "port": 1080,
     "sniffing": {"enabled": false, "destOverride": ["TLS", " fakedns ", "", 7]}},
    {"tag": "api", "protocol": "dokodemo-door", "port": 10085, "listen": "0.0.0.0"},
    {"tag": "second", "protocol": "socks", "port": 1081,
     "settings": {"auth": "password", "accounts": [{"user": "u", "pass": "p"}]}},
    "junk"]})");
  const json& in = cfg["inbounds"];
  ASSERT_EQ(in.size(), 5u) << in.dump();
  EXPECT_EQ(in[0]["port"], kSocks);
  EXPECT_EQ(in[0]["listen"], "127.0.0.1");
  // The protocol is matched without regard to case, but its original spelling is kept.
  EXPECT_EQ(in[0]["protocol"], "SOCKS");
  EXPECT_EQ(in[0]["settings"], json::parse(R"({"auth": "noauth", "udp": true})"));
  // enabled is forced to true; destOverride entries are trimmed, empty strings and non-strings are
  // dropped, and the missing http and quic are appended after the kept entries.
  EXPECT_EQ(in[0]["sniffing"],
            json::parse(R"({"enabled": true, "destOverride": ["TLS", "fakedns", "http", "quic"]})"));
  EXPECT_EQ(in[1], json::parse(
                       R"({"tag": "api", "protocol": "dokodemo-door", "port": 10085, "listen": "0.0.0.0"})"));
  EXPECT_EQ(in[2]["port"], kSocks) << "every socks inbound is moved";
  // Existing password auth and its accounts are kept; only udp is forced on.
  EXPECT_EQ(in[2]["settings"]["auth"], "password");
  EXPECT_EQ(in[2]["settings"]["udp"], true);
  EXPECT_EQ(in[3], "junk");
  EXPECT_EQ(in[4]["protocol"], "http") << "no second socks inbound, one http inbound appended";
}

// The provider's servers and other dns members survive, and queryStrategy comes from PreferredIP:
// auto gives UseIP, ipv6 gives UseIPv6, and ipv4 or any unknown value gives UseIPv4.
TEST(NormalizeXrayConfig, DNSSectionKeptExceptQueryStrategy) {
  const char* withDNS = R"({"outbounds": [{"protocol": "vless"}],
    "dns": {"servers": ["9.9.9.9"], "queryStrategy": "UseIPv6", "tag": "dns-in"}})";
  struct Case {
    std::string family, want;
  } cases[] = {{"auto", "UseIP"}, {"ipv6", "UseIPv6"}, {"ipv4", "UseIPv4"}, {"bogus", "UseIPv4"}};
  for (const auto& c : cases) {
    // These options leave Mode unset, unlike the default argument of normalized.
    json cfg = normalized(withDNS, {.PreferredIP = c.family});
    EXPECT_EQ(cfg["dns"], (json{{"servers", {"9.9.9.9"}}, {"queryStrategy", c.want}, {"tag", "dns-in"}}))
        << c.family;
  }
  // Without a dns section, a default one is created with these servers, one hosts entry and the
  // strategy taken from PreferredIP.
  json fresh = normalized(kBare, {.PreferredIP = "auto"});
  EXPECT_EQ(fresh["dns"]["servers"], json::parse(R"(["1.1.1.1", {"address": "1.1.1.1", "port": 53},
    {"address": "8.8.8.8", "port": 53}])"));
  EXPECT_EQ(fresh["dns"]["hosts"], json::parse(R"({"domain:googleapis.cn": "googleapis.com"})"));
  EXPECT_EQ(fresh["dns"]["queryStrategy"], "UseIP");
}

// In provider mode an empty rule list is filled with direct rules for the default DNS servers on
// port 53 under IPIfNonMatch; disabled mode replaces routing with one catch-all rule to the proxy
// tag under AsIs.
TEST(NormalizeXrayConfig, EmptyServerRulesGetDefaultsOnlyInProviderMode) {
  const char* raw = R"({"outbounds": [{"protocol": "vless", "tag": "proxy"}], "routing": {"rules": []}})";
  json provider = normalized(raw);
  EXPECT_EQ(provider["routing"], json::parse(R"({"domainStrategy": "IPIfNonMatch", "rules": [
    {"type": "field", "ip": ["1.1.1.1"], "port": "53", "outboundTag": "direct"},
    {"type": "field", "ip": ["8.8.8.8"], "port": "53", "outboundTag": "direct"}]})"));

  json disabled = normalized(raw, {.Mode = "disabled"});
  EXPECT_EQ(disabled["routing"], json::parse(R"({"domainStrategy": "AsIs",
    "rules": [{"type": "field", "network": "tcp,udp", "outboundTag": "proxy"}]})"));

  // A rules member that is not an array is still replaced by the two defaults, while the
  // provider's domainStrategy is kept.
  json kept = normalized(
      R"({"outbounds": [{"protocol": "vless"}], "routing": {"domainStrategy": "AsIs", "rules": "x"}})");
  EXPECT_EQ(kept["routing"]["domainStrategy"], "AsIs");
  EXPECT_EQ(kept["routing"]["rules"].size(), 2u);
}

// Only the outbound tags of the resulting rules are compared, in order; wherever block rules are
// given they come first.
TEST(NormalizeXrayConfig, RuleOrderAcrossModes) {
  const char* server = R"({"outbounds": [{"protocol": "vless", "tag": "proxy"}],
    "routing": {"domainStrategy": "IPOnDemand", "rules": [{"type": "field", "domain": ["s.com"], "outboundTag": "direct"}]}})";
  auto tags = [](const json& cfg) {
    std::vector<std::string> out;
    for (const auto& r : cfg["routing"]["rules"]) out.push_back(r["outboundTag"]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(tags(normalized(server, {.Mode = "provider", .BlockRules = {"ads.com"}})),
            (V{"block", "direct"}));
  EXPECT_EQ(tags(normalized(server, {.Mode = "disabled", .BlockRules = {"ads.com"}})), (V{"block", "proxy"}));
  EXPECT_EQ(tags(normalized(
                server,
                {.Mode = "custom_direct", .DirectRules = {"a.ru", "ip:1.1.1.1"}, .BlockRules = {"ads.com"}})),
            (V{"block", "direct", "direct", "proxy"}));
  EXPECT_EQ(tags(normalized(server, {.Mode = "custom_proxy", .ProxyRules = {"x.com"}})),
            (V{"proxy", "direct"}));
  // A custom mode with an empty list keeps the server's own routing.
  json same = normalized(server, {.Mode = "custom_direct"});
  // The comparison covers the whole routing object, so the server's IPOnDemand strategy must be
  // kept as well.
  EXPECT_EQ(same["routing"], json::parse(server)["routing"]);
}

// log is replaced by a warning level alone; policy, outbounds with a non-ASCII escape, fractional
// and negative numbers, and the unknown observatory member all come out equal to the input.
TEST(NormalizeXrayConfig, ReplacesLogAndPassesUntouchedMembersThrough) {
  const char* raw = R"({"log": {"access": "/var/log/x.log", "loglevel": "debug"},
    "policy": {"levels": {"0": {"handshake": 4, "connIdle": 300.5}}},
    "outbounds": [{"protocol": "vmess", "tag": "proxy", "mux": {"enabled": true, "concurrency": -1},
      "streamSettings": {"network": "ws", "wsSettings": {"path": "/\u00fc?ed=2048", "headers": {"Host": "h"}}}},
      {"protocol": "freedom", "tag": "direct"}],
    "observatory": {"subjectSelector": ["proxy"]}})";
  json in = json::parse(raw);
  json cfg = normalized(raw);
  EXPECT_EQ(cfg["log"], json::parse(R"({"loglevel": "warning"})"));
  EXPECT_EQ(cfg["policy"], in["policy"]);
  EXPECT_EQ(cfg["outbounds"], in["outbounds"]);
  EXPECT_EQ(cfg["observatory"], in["observatory"]);
}

// Members are sorted by key at every level and indented by two spaces: a comes before inbounds and
// inbounds before log, and inside the outbound protocol comes before tag.
TEST(NormalizeXrayConfig, WritesSortedMembersIndentedByTwoSpaces) {
  auto out = normalizeXrayConfig(R"({"outbounds": [{"tag": "p", "protocol": "vless"}], "a": 1})", kSocks,
                                 kHTTP, {.Mode = "disabled"});
  ASSERT_TRUE(out);
  // The first 14 characters cover the opening brace, the whole "a" member and the indentation of
  // the next member.
  EXPECT_EQ(out->substr(0, 14), "{\n  \"a\": 1,\n  ");
  EXPECT_LT(out->find("\"inbounds\""), out->find("\"log\""));
  EXPECT_LT(out->find("\"protocol\": \"vless\""), out->find("\"tag\": \"p\""));
}

// Malformed JSON and a top-level array fail; an empty object succeeds even though it has no
// outbounds.
TEST(NormalizeXrayConfig, FailsOnlyOnUndecodableInput) {
  EXPECT_FALSE(normalizeXrayConfig("{", kSocks, kHTTP, {}));
  EXPECT_FALSE(normalizeXrayConfig("[]", kSocks, kHTTP, {}));
  EXPECT_TRUE(normalizeXrayConfig("{}", kSocks, kHTTP, {}));
}

}  // namespace
}  // namespace orvo::vpn
