/*
 * Builds the TUN bridge configuration as JSON: a DNS server and a proxy outbound that both go
 * through the engine's local SOCKS port, a direct outbound, and route rules that exempt the engine
 * processes and hijack DNS. The per-application rules are appended afterwards by
 * applyBridgeAppRouting, which turns each user line into a process name or path through
 * parseAppRuleLine and fileBaseName. writeSingboxConfig stores the finished text in the data
 * directory.
 */
#include "vpn/singbox.h"

#include <algorithm>

#include "core/strings.h"
#include "storage/files.h"
#include "storage/storage.h"

namespace orvo::vpn {

namespace {

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Outbounds and the route default resolve names through the "dns-proxy" server; the strategy key
// is left out when the family is "auto".
json resolverRef(const std::string& strategy) {
  json r{{"server", "dns-proxy"}};
  if (!strategy.empty()) r["strategy"] = strategy;
  return r;
}

}  // namespace

Result<std::string> BuildSingBoxBridgeConfig(int socksPort, const RoutingOptions& opts) {
  // A port of zero or below is refused before anything is built.
  if (socksPort < 1) return Failf("invalid socks port {}", socksPort);
  std::string family = opts.PreferredIPValue();
  // "auto" gives no strategy, "ipv6" gives prefer_ipv6, and "ipv4" (also the result for any
  // unknown value) gives prefer_ipv4.
  std::string strategy = family == "auto" ? "" : family == "ipv6" ? "prefer_ipv6" : "prefer_ipv4";

  json cfg;
  cfg["log"] = json{{"level", "info"}, {"timestamp", true}};

  // The only DNS server detours through the "proxy" outbound, so queries leave through the
  // engine's SOCKS port; strategy is added only when one was chosen.
  json dns{{"servers",
            json::array(
                {json{{"tag", "dns-proxy"}, {"type", "udp"}, {"server", "8.8.8.8"}, {"detour", "proxy"}}})},
           {"final", "dns-proxy"}};
  if (!strategy.empty()) dns["strategy"] = strategy;
  cfg["dns"] = std::move(dns);

  json address = json::array({kTunAddressV4});
  // The IPv6 address is added only for the "ipv6" preference; "auto" and "ipv4" give an IPv4-only
  // interface.
  if (family == "ipv6") address.push_back(kTunAddressV6);
  cfg["inbounds"] = json::array({json{{"type", "tun"},
                                      {"tag", "tun-in"},
                                      {"interface_name", kTunInterfaceName},
                                      {"address", std::move(address)},
                                      {"mtu", 1500},
                                      {"auto_route", true},
                                      {"strict_route", true},
                                      {"stack", opts.TunStackValue()}}});

  cfg["outbounds"] =
      json::array({json{{"type", "socks"},
                        {"tag", "proxy"},
                        {"server", "127.0.0.1"},
                        {"server_port", socksPort},
                        {"version", "5"},
                        {"udp_fragment", true},
                        {"domain_resolver", resolverRef(strategy)}},
                   json{{"type", "direct"}, {"tag", "direct"}, {"domain_resolver", resolverRef(strategy)}}});

  // The engines' own traffic must never loop back into the tunnel.
  json rules = json::array({
      json{{"process_name", json::array({"xray.exe", "xray", "sing-box.exe", "sing-box"})},
           {"outbound", "direct"}},
      json{{"action", "sniff"}},
      json{{"protocol", "dns"}, {"action", "hijack-dns"}},
  });
  // Traffic matching no rule goes to "proxy"; the engine exemption stays first, ahead of sniffing
  // and the DNS hijack.
  cfg["route"] = json{{"auto_detect_interface", true},
                      {"final", "proxy"},
                      {"default_domain_resolver", resolverRef(strategy)},
                      {"rules", std::move(rules)}};

  // App rules are appended after the fixed rules, so the engine exemption and the DNS hijack still
  // come before them.
  applyBridgeAppRouting(cfg, opts);
  return EncodeJSONIndent(cfg);
}

void applyBridgeAppRouting(json& cfg, const RoutingOptions& opts) {
  bool direct = opts.UseAppDirect();
  bool proxy = opts.UseAppProxy();
  // The "disabled" mode, an unknown mode or an empty list leaves the configuration unchanged.
  if (!direct && !proxy) return;
  json& route = cfg["route"];
  json& rules = route["rules"];
  if (!rules.is_array()) rules = json::array();
  for (auto& r : singboxAppRules(opts.AppRules, direct ? "direct" : "proxy")) rules.push_back(std::move(r));
  // In proxy mode the listed applications go to the proxy and everything else goes direct; in
  // direct mode final stays "proxy".
  if (proxy) route["final"] = "direct";
}

std::vector<json> singboxAppRules(const std::vector<std::string>& lines, const std::string& outbound) {
  std::vector<std::string> names;
  std::vector<std::string> paths;
  for (const auto& line : lines) {
    AppRule rule = parseAppRuleLine(line);
    if (rule.value.empty()) continue;
    if (rule.kind == AppRuleKind::Path) {
      paths.push_back(std::move(rule.value));
      continue;
    }
    // A path-name line keeps only its last element: "path-name:C:\Apps\x.exe" adds the name
    // "x.exe".
    std::string name = rule.kind == AppRuleKind::PathName ? fileBaseName(rule.value) : std::move(rule.value);
    // Names are deduplicated by exact text, while paths are kept as given, duplicates included.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
  }
  std::vector<json> out;
  // Empty groups give no rule, so an all-blank list yields nothing to append.
  if (!names.empty()) out.push_back(json{{"process_name", std::move(names)}, {"outbound", outbound}});
  if (!paths.empty()) out.push_back(json{{"process_path", std::move(paths)}, {"outbound", outbound}});
  return out;
}

AppRule parseAppRuleLine(std::string_view line) {
  line = TrimSpaceView(line);
  if (line.empty()) return {};
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return {AppRuleKind::Name, std::string(line)};
  // A drive letter ("C:\Apps\x.exe", "d:/games/y.exe") is a Windows path, not
  // a kind word; read as "c" it would leave a name that matches nothing.
  if (colon == 1 && isASCIILetter(line[0]) && line.size() > 2 && (line[2] == '\\' || line[2] == '/')) {
    // This needs a letter, a colon and a separator: "d:/games/y.exe" is a path, while "d:" alone
    // falls through and becomes a Name with an empty value.
    return {AppRuleKind::Path, std::string(line)};
  }
  std::string kind = ToLowerASCII(TrimSpaceView(line.substr(0, colon)));
  std::string value = TrimSpace(line.substr(colon + 1));
  if (kind == "path") return {AppRuleKind::Path, std::move(value)};
  if (kind == "path-name") return {AppRuleKind::PathName, std::move(value)};
  // Any other kind word, "name" included, gives a Name holding the text after the colon: "foo:bar"
  // gives the name "bar".
  return {AppRuleKind::Name, std::move(value)};
}

std::string fileBaseName(std::string_view path) {
  std::string p = TrimSpace(path);
  // Backslashes become slashes and trailing separators are stripped first, so "C:\Apps\x.exe\"
  // gives "x.exe" and "///" gives the empty string.
  std::replace(p.begin(), p.end(), '\\', '/');
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) return "";
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

Status writeSingboxConfig(std::string_view data) {
  std::string path = storage::DataPath("sing-box.json");
  // The directory is created (mode 0700) before the atomic write, which needs it to exist.
  if (Status st = storage::mkdirAll(storage::dirName(path), 0700); !st) return st;
  return storage::writeFileAtomic(path, data);
}

}  // namespace orvo::vpn
