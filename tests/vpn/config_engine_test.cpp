// Every normalised configuration must pass the engine's own configuration
// test. The xray-compatible engine here is Debian's v2ray behind the xray
// command line (engines/xray-v2ray-compat); the check runs in a private
// network namespace so nothing can leave the machine.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/geo_files.h"
#include "vpn/config_normalize.h"
#include "vpn/config_validate.h"

namespace fs = std::filesystem;

namespace orvo::vpn {
namespace {

// Checked with access(X_OK) in SetUp; when the binary is not executable, every test in the fixture
// is skipped rather than failed.
constexpr const char* kV2Ray = "/usr/bin/v2ray";
// ORVO_SOURCE_DIR is a compile-time macro; the path is built once at static initialisation and is
// single-quoted when placed into the shell command.
const std::string kLauncher = std::string(ORVO_SOURCE_DIR) + "/engines/xray-v2ray-compat";

// One raw configuration as a provider ships it, with a label used only in failure messages.
struct ProviderConfig {
  const char* name;
  const char* raw;
};

// Raw provider configurations covering vless, vmess, trojan and shadowsocks outbounds, with and
// without their own log, inbounds, dns, routing, api, stats and policy sections; each is
// normalised under every mode from modes().
const ProviderConfig kProviders[] = {
    {"vless over tls, nothing else", R"({
      "outbounds": [{"protocol": "vless", "tag": "proxy",
        "settings": {"vnext": [{"address": "vless.example.net", "port": 443,
          "users": [{"id": "b831381d-6324-4d53-ad4f-8cda48b30811", "encryption": "none", "flow": ""}]}]},
        "streamSettings": {"network": "tcp", "security": "tls",
          "tlsSettings": {"serverName": "vless.example.net", "allowInsecure": false, "alpn": ["h2", "http/1.1"]}}}]
    })"},
    {"vmess over websocket with its own routing, dns, inbounds and log", R"({
      "log": {"access": "/var/log/provider/access.log", "error": "/var/log/provider/error.log", "loglevel": "debug"},
      "inbounds": [
        {"tag": "socks-in", "protocol": "socks", "listen": "0.0.0.0", "port": 1080,
         "settings": {"auth": "noauth", "udp": false}, "sniffing": {"enabled": false, "destOverride": ["http", "tls"]}},
        {"tag": "http-in", "protocol": "http", "listen": "0.0.0.0", "port": 8080, "settings": {"timeout": 300}}],
      "dns": {"servers": ["https+local://1.1.1.1/dns-query", {"address": "77.88.8.8", "port": 53, "domains": ["geosite:cn"]}],
              "hosts": {"domain:provider.example": "198.51.100.7"}},
      "outbounds": [
        {"protocol": "vmess", "tag": "proxy", "mux": {"enabled": true, "concurrency": 8},
         "settings": {"vnext": [{"address": "vmess.example.net", "port": 8443,
           "users": [{"id": "2f7e1c6a-3c2d-4c59-9c1b-0b7a8f0d9e11", "alterId": 0, "security": "auto"}]}]},
         "streamSettings": {"network": "ws", "security": "tls", "tlsSettings": {"serverName": "cdn.example.net"},
           "wsSettings": {"path": "/ray?ed=2048", "headers": {"Host": "cdn.example.net"}}}},
        {"protocol": "freedom", "tag": "direct", "settings": {}},
        {"protocol": "blackhole", "tag": "block", "settings": {"response": {"type": "http"}}}],
      "routing": {"domainStrategy": "IPIfNonMatch", "rules": [
        {"type": "field", "domain": ["geosite:private", "domain:example.ru"], "outboundTag": "direct"},
        {"type": "field", "ip": ["geoip:private", "geoip:ru"], "outboundTag": "direct"},
        {"type": "field", "domain": ["geosite:category-ads-all"], "outboundTag": "block"},
        {"type": "field", "port": "0-65535", "outboundTag": "proxy"}]},
      "policy": {"levels": {"0": {"handshake": 4, "connIdle": 300}}, "system": {"statsOutboundUplink": true}}
    })"},
    {"trojan over tls with an empty rule list and a debug log", R"({
      "log": {"loglevel": "debug", "access": "/tmp/provider-access.log"},
      "outbounds": [
        {"protocol": "trojan", "tag": "trojan-out",
         "settings": {"servers": [{"address": "trojan.example.net", "port": 443, "password": "s3cret"}]},
         "streamSettings": {"network": "tcp", "security": "tls", "tlsSettings": {"serverName": "trojan.example.net"}}},
        {"protocol": "dns", "tag": "dns-out"}],
      "routing": {"rules": []}
    })"},
    {"shadowsocks with api, stats and a dns section", R"({
      "api": {"tag": "api", "services": ["StatsService"]},
      "stats": {},
      "inbounds": [{"tag": "api", "protocol": "dokodemo-door", "listen": "127.0.0.1", "port": 10085,
                    "settings": {"address": "127.0.0.1"}}],
      "dns": {"servers": ["8.8.8.8", "localhost"], "queryStrategy": "UseIPv4"},
      "outbounds": [
        {"protocol": "shadowsocks", "tag": "ss",
         "settings": {"servers": [{"address": "203.0.113.9", "port": 8388, "method": "chacha20-ietf-poly1305",
                                   "password": "pa55word"}]}},
        {"protocol": "freedom", "tag": "direct"}],
      "routing": {"domainStrategy": "AsIs", "rules": [
        {"type": "field", "inboundTag": ["api"], "outboundTag": "api"},
        {"type": "field", "network": "udp", "port": 443, "outboundTag": "ss"}]}
    })"},
};

// A labelled set of routing options handed to normalizeXrayConfig.
struct Mode {
  const char* name;
  RoutingOptions opts;
};

// Shared block list mixing the domain:, geosite:, ip:geoip: and keyword: prefixes, so block rules
// of each kind reach the engine check.
const std::vector<std::string> kBlock = {"domain:ads.example", "geosite:category-ads-all", "ip:geoip:cn",
                                         "keyword:tracker"};

// Built fresh on each call: six modes covering provider, disabled, custom_direct and custom_proxy,
// with PreferredIP set to ipv4, auto or ipv6 and with or without block rules; the custom_direct
// list mixes prefixed, unprefixed and upper-case-prefixed entries.
std::vector<Mode> modes() {
  return {
      {"provider", {.Mode = "provider", .PreferredIP = "ipv4"}},
      {"provider+block", {.Mode = "provider", .BlockRules = kBlock, .PreferredIP = "auto"}},
      {"disabled+block", {.Mode = "disabled", .BlockRules = kBlock, .PreferredIP = "ipv6"}},
      {"custom_direct",
       {.Mode = "custom_direct",
        .DirectRules = {"geosite:cn", "domain:example.ru", "ip:geoip:ru", "ip:10.0.0.0/8",
                        "full:www.example.org", "keyword:bank", "regexp:^shop[0-9]+\\.example$",
                        "example.com", "IP:2001:db8::/32"}}},
      {"custom_direct+block",
       {.Mode = "custom_direct", .DirectRules = {"geosite:private"}, .BlockRules = kBlock}},
      {"custom_proxy+block",
       {.Mode = "custom_proxy",
        .ProxyRules = {"geosite:netflix", "ip:8.8.4.4/32", "youtube.com", "ip:geoip:private"},
        .BlockRules = kBlock}},
  };
}

// code stays -1 when popen fails or the child does not exit normally; output holds stdout and
// stderr together.
struct Outcome {
  int code = -1;
  std::string output;
};

// Runs cmd through the shell with stderr redirected into stdout, reads until EOF in 4096-byte
// chunks, then takes the wait status from pclose.
Outcome runCommand(const std::string& cmd) {
  Outcome o;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.output.append(buf, n);
  int status = ::pclose(p);
  // A child killed by a signal reports -1, which the tests treat like any non-zero exit.
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

class EngineConfigTest : public ::testing::Test {
 protected:
  // Skips when the engine is missing; otherwise creates a per-process temp directory whose assets
  // folder holds the geo files that generated rules can name.
  void SetUp() override {
    if (::access(kV2Ray, X_OK) != 0) {
      GTEST_SKIP() << "v2ray is not installed (apt-get install v2ray; scripts/test.sh installs it)";
    }
    // The pid suffix keeps test processes running at the same time from sharing a directory.
    dir_ = fs::temp_directory_path() / ("orvo-enginetest-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "assets");
    // The engine resolves geosite: and geoip: entries from these files; the negative test below
    // depends on them being read.
    orvo::testing::WriteValidGeoFiles((dir_ / "assets").string());
  }
  // Removal errors go into ec and are ignored; dir_ is still empty when SetUp skipped before
  // setting it.
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // v2ray's own configuration test through the xray command line of the
  // launcher, inside a private network namespace.
  Outcome engineTest(const std::string& config) {
    // Every call overwrites the same config.json, so calls must not overlap.
    fs::path file = dir_ / "config.json";
    std::ofstream(file, std::ios::trunc) << config;
    std::string assets = (dir_ / "assets").string();
    // unshare -n runs the engine in a network namespace of its own; both XRAY_LOCATION_ASSET and
    // V2RAY_LOCATION_ASSET point at the test assets so either command-line name finds them, and
    // -test only loads and checks the configuration.
    return runCommand("unshare -n env XRAY_LOCATION_ASSET='" + assets + "' V2RAY_LOCATION_ASSET='" + assets +
                      "' '" + kLauncher + "' run -test -config '" + file.string() + "'");
  }

  // Set in SetUp and removed in TearDown.
  fs::path dir_;
};

// For every provider and every mode, the raw config must validate, normalise and then pass the
// engine check; a failure message carries the engine output and the whole normalised
// configuration.
TEST_F(EngineConfigTest, EveryNormalisedProviderConfigPassesTheEngineTest) {
  for (const auto& p : kProviders) {
    // ASSERT stops the test at the first provider whose raw form is rejected, before any of its
    // modes are tried.
    ASSERT_TRUE(ValidateRuntimeConfig(p.raw, "xray")) << p.name;
    for (const auto& m : modes()) {
      // 10808 and 10809 are the SOCKS and HTTP inbound ports handed to the normaliser.
      auto out = normalizeXrayConfig(p.raw, 10808, 10809, m.opts);
      ASSERT_TRUE(out) << p.name << " / " << m.name;
      Outcome r = engineTest(*out);
      EXPECT_EQ(r.code, 0) << p.name << " / " << m.name << "\n" << r.output << "\nconfiguration:\n" << *out;
    }
  }
}

// A custom_direct rule naming a geosite list absent from the assets must make the engine exit
// non-zero and name that list in its output.
TEST_F(EngineConfigTest, EngineRejectsARuleWhoseGeoEntryIsMissing) {
  // Proves the check reads our geo files instead of passing everything.
  RoutingOptions opts{.Mode = "custom_direct", .DirectRules = {"geosite:no-such-list"}};
  // Uses the first, minimal vless provider, so the unknown list is the only questionable entry.
  auto out = normalizeXrayConfig(kProviders[0].raw, 10808, 10809, opts);
  ASSERT_TRUE(out);
  Outcome r = engineTest(*out);
  EXPECT_NE(r.code, 0) << r.output;
  // Finding the list name in the output ties the rejection to the missing entry rather than to
  // some other error.
  EXPECT_NE(r.output.find("no-such-list"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace orvo::vpn
