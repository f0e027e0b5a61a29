/*
 * Rewrites a provider's JSON engine configuration into the form the program runs.
 * normalizeXrayConfig decodes the text and fixes the log level. It then fills or adjusts DNS,
 * ensures a direct outbound, pins the SOCKS and HTTP inbounds to loopback ports and applies the
 * user's routing choice. After that come a default routing table when no choice applies and the
 * block rules last, and the result is re-encoded. Each step edits the same json in place, so later
 * steps see the earlier ones' changes.
 */
#include "vpn/config_normalize.h"

#include <array>

#include "core/strings.h"
#include "vpn/routing_apply.h"

namespace orvo::vpn {

namespace {

// The sniffing destinations every inbound ends up with; the same three as standardSniffing.
constexpr std::array<const char*, 3> kSniffProtocols{"http", "tls", "quic"};

json standardSniffing() {
  return json{{"enabled", true}, {"destOverride", json::array({"http", "tls", "quic"})}};
}

json defaultRoutingRules() {
  return json::array({
      json{{"type", "field"}, {"ip", json::array({"1.1.1.1"})}, {"port", "53"}, {"outboundTag", "direct"}},
      json{{"type", "field"}, {"ip", json::array({"8.8.8.8"})}, {"port", "53"}, {"outboundTag", "direct"}},
  });
}

// A missing or non-text protocol gives "", which matches neither "http" nor "socks", so such
// inbounds pass through untouched.
std::string lowerProtocol(const json& inbound) {
  auto it = inbound.find("protocol");
  if (it == inbound.end() || !it->is_string()) return "";
  return ToLowerASCII(it->get_ref<const std::string&>());
}

bool isNonBlankString(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && !IsBlank(it->get_ref<const std::string&>());
}

void normalizeInbounds(json& cfg, int socksPort, int httpPort) {
  json inbounds = json::array();
  bool sawSocks = false;
  bool sawHTTP = false;
  // Anything other than an array is dropped and replaced by the two default inbounds below.
  if (auto it = cfg.find("inbounds"); it != cfg.end() && it->is_array()) inbounds = std::move(*it);
  for (auto& in : inbounds) {
    if (!in.is_object()) continue;
    std::string protocol = lowerProtocol(in);
    // Every HTTP or SOCKS inbound is pinned, not just the first: two socks inbounds both get
    // socksPort on 127.0.0.1.
    if (protocol == "http") {
      sawHTTP = true;
      in["port"] = httpPort;
      in["listen"] = "127.0.0.1";
      ensureXrayInboundSniffing(in);
    } else if (protocol == "socks") {
      sawSocks = true;
      in["port"] = socksPort;
      in["listen"] = "127.0.0.1";
      ensureXrayInboundSniffing(in);
      ensureXraySocksSettings(in);
    }
  }
  // Added only when no existing inbound had the protocol, so after this the engine has an inbound
  // on each port.
  if (!sawSocks) {
    inbounds.push_back(json{{"tag", "socks"},
                            {"port", socksPort},
                            {"listen", "127.0.0.1"},
                            {"protocol", "socks"},
                            {"settings", {{"auth", "noauth"}, {"udp", true}}},
                            {"sniffing", standardSniffing()}});
  }
  if (!sawHTTP) {
    inbounds.push_back(json{{"tag", "http"},
                            {"port", httpPort},
                            {"listen", "127.0.0.1"},
                            {"protocol", "http"},
                            {"sniffing", standardSniffing()}});
  }
  cfg["inbounds"] = std::move(inbounds);
}

}  // namespace

void ensureXrayInboundSniffing(json& inbound) {
  auto it = inbound.find("sniffing");
  if (it == inbound.end() || !it->is_object()) {
    inbound["sniffing"] = standardSniffing();
    return;
  }
  json& sniffing = *it;
  json dest = json::array();
  // Existing entries are kept, trimmed; blank and non-text ones are dropped.
  if (auto d = sniffing.find("destOverride"); d != sniffing.end() && d->is_array()) {
    for (const auto& e : *d) {
      if (!e.is_string()) continue;
      std::string_view s = TrimSpaceView(e.get_ref<const std::string&>());
      if (!s.empty()) dest.push_back(std::string(s));
    }
  }
  // Missing protocols are appended, compared without regard to case: ["TLS", " foo "] becomes
  // ["TLS", "foo", "http", "quic"].
  for (const char* want : kSniffProtocols) {
    bool present = false;
    for (const auto& e : dest) present = present || EqualFoldASCII(e.get_ref<const std::string&>(), want);
    if (!present) dest.push_back(want);
  }
  sniffing["enabled"] = true;
  sniffing["destOverride"] = std::move(dest);
}

void ensureXraySocksSettings(json& inbound) {
  json& settings = inbound["settings"];
  if (!settings.is_object()) settings = json::object();
  // A non-blank auth set by the provider is kept, while udp is forced on regardless.
  if (!isNonBlankString(settings, "auth")) settings["auth"] = "noauth";
  settings["udp"] = true;
}

void ensureXrayDNS(json& cfg, const RoutingOptions& opts) {
  // A provider's own DNS object is kept whole; only queryStrategy is overwritten.
  json& dns = cfg["dns"];
  if (!dns.is_object()) {
    // googleapis.cn answers like googleapis.com; some providers' apps rely on it.
    dns = json{{"hosts", {{"domain:googleapis.cn", "googleapis.com"}}},
               {"servers", json::array({"1.1.1.1", json{{"address", "1.1.1.1"}, {"port", 53}},
                                        json{{"address", "8.8.8.8"}, {"port", 53}}})}};
  }
  std::string family = opts.PreferredIPValue();
  // Any value other than "auto" or "ipv6" maps to UseIPv4.
  dns["queryStrategy"] = family == "auto" ? "UseIP" : family == "ipv6" ? "UseIPv6" : "UseIPv4";
}

void applyRoutingOptions(json& cfg, const RoutingOptions& opts) {
  // At most one option applies, checked in this order, so disabling all rules wins over both
  // custom lists.
  if (opts.DisableAllRules()) {
    applyXrayDisabledRouting(cfg);
  } else if (opts.UseCustomDirect()) {
    applyXrayCustomRouting(cfg, opts.DirectRules);
  } else if (opts.UseCustomProxy()) {
    applyXrayCustomProxyRouting(cfg, opts.ProxyRules);
  }
}

void ensureXrayDefaultRouting(json& cfg, const RoutingOptions& opts) {
  if (opts.DisableAllRules() || opts.UseCustomDirect() || opts.UseCustomProxy()) return;
  json& routing = cfg["routing"];
  if (routing.is_object()) {
    auto rules = routing.find("rules");
    // A provider's non-empty rule list is left alone. An empty or missing list gets the defaults,
    // and a non-blank domainStrategy is kept.
    if (rules != routing.end() && rules->is_array() && !rules->empty()) return;
  } else {
    routing = json::object();
  }
  if (!isNonBlankString(routing, "domainStrategy")) routing["domainStrategy"] = "IPIfNonMatch";
  routing["rules"] = defaultRoutingRules();
}

Result<std::string> normalizeXrayConfig(std::string_view raw, int socksPort, int httpPort,
                                        const RoutingOptions& opts) {
  auto decoded = DecodeJSON(raw);
  if (!decoded) return std::unexpected(decoded.error());
  json& cfg = *decoded;
  if (!cfg.is_object()) {
    // Arrays, numbers and other non-objects are rejected here, because every step below reads and
    // writes cfg by member name.
    return Failf("json: cannot unmarshal {} into a configuration object", cfg.type_name());
  }
  // Replaces any log settings the provider gave.
  cfg["log"] = json{{"loglevel", "warning"}};
  ensureXrayDNS(cfg, opts);
  ensureXrayDirectOutbound(cfg);
  normalizeInbounds(cfg, socksPort, httpPort);
  applyRoutingOptions(cfg, opts);
  ensureXrayDefaultRouting(cfg, opts);
  // Applied last, on top of whatever routing the steps above produced.
  if (opts.UseBlock()) applyXrayBlockRouting(cfg, opts.BlockRules);
  return EncodeJSONIndent(cfg);
}

}  // namespace orvo::vpn
