/*
 * Turns a server profile into latency candidates and probes them. listPingCandidates starts from
 * the profile's own address, then, when its configuration decodes, replaces that with candidates
 * from distinct proxy outbounds, each carrying a configuration holding only that outbound.
 * PingProfile probes a single candidate directly and hands several to bestPingAmong.
 */
#include "vpn/ping_profile.h"

#include <set>

#include "core/strings.h"

namespace orvo::vpn {

namespace {

// Outbounds that route locally or drop traffic reach no server, so they are never measured; one
// with a blank protocol is skipped too.
bool isPingableProtocol(const json& outbound) {
  std::string protocol = ToLowerASCII(TrimSpace(StringOr(outbound, "protocol")));
  return !protocol.empty() && protocol != "dns" && protocol != "freedom" && protocol != "loopback" &&
         protocol != "blackhole";
}

}  // namespace

std::vector<json> listPingableOutbounds(const NormalizedConfig& cfg) {
  std::vector<json> out;
  std::set<std::string> seen;
  for (const auto& ob : cfg.Outbounds) {
    if (!ob.is_object() || !isPingableProtocol(ob)) continue;
    std::string key = TrimSpace(StringOr(ob, "tag"));
    // An untagged outbound gets a key from the count kept so far, e.g. "#2" after two, so untagged
    // outbounds are not collapsed into one.
    if (key.empty()) key = "#" + std::to_string(out.size());
    if (!seen.insert(key).second) continue;  // the same tag is measured once
    out.push_back(ob);
  }
  return out;
}

std::optional<pingCandidate> candidateFromOutbound(const json& outbound) {
  json copy;
  try {
    // A deep copy through a dump and parse round trip; if that throws, the top-level members are
    // copied one by one instead.
    copy = json::parse(outbound.dump());
  } catch (const std::exception&) {
    copy = json::object();
    for (auto it = outbound.begin(); it != outbound.end(); ++it) copy[it.key()] = it.value();
  }
  // An untagged outbound is tagged "proxy", so the single-outbound configuration always names its
  // outbound.
  if (TrimSpace(StringOr(copy, "tag")).empty()) copy["tag"] = "proxy";
  ServerProfile endpoint;
  auto settings = copy.find("settings");
  extractXrayEndpoint(settings != copy.end() ? &*settings : nullptr, &endpoint);
  json wrapped = json::object();
  wrapped["outbounds"] = json::array({copy});
  std::string raw;
  try {
    raw = wrapped.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return pingCandidate{endpoint.Address, static_cast<int>(endpoint.Port), std::move(raw)};
}

std::vector<pingCandidate> listPingCandidates(const ServerProfile& profile) {
  std::vector<pingCandidate> profileLevel;
  if (!TrimSpace(profile.Address).empty()) {
    profileLevel.push_back({profile.Address, static_cast<int>(profile.Port), profile.Raw});
  }
  if (profile.Raw.empty()) return profileLevel;
  auto cfg = DecodeNormalizedConfig(profile.Raw);
  if (!cfg) return profileLevel;
  auto outbounds = listPingableOutbounds(*cfg);
  if (outbounds.empty()) return profileLevel;
  // With one outbound, gaps in its endpoint are filled from the profile, e.g. a port of 0 takes
  // the profile's port.
  if (outbounds.size() == 1) {
    auto c = candidateFromOutbound(outbounds.front());
    if (!c) return profileLevel;
    if (c->Address.empty()) c->Address = profile.Address;
    if (c->Port == 0) c->Port = static_cast<int>(profile.Port);
    return {*c};
  }
  // With several outbounds the profile-level candidate is dropped, and an outbound whose
  // configuration cannot be serialised is skipped.
  std::vector<pingCandidate> out;
  for (const auto& ob : outbounds) {
    if (auto c = candidateFromOutbound(ob)) out.push_back(std::move(*c));
  }
  return out;
}

PingResult PingProfile(const ServerProfile* profile, std::string_view method,
                       const applog::AppLogger* logger) {
  if (profile == nullptr) return {};
  auto candidates = listPingCandidates(*profile);
  if (candidates.empty()) return {};
  if (candidates.size() == 1) {
    const auto& c = candidates.front();
    return pingOneCandidate(c.Address, c.Port, c.Raw, method, logger);
  }
  return bestPingAmong(candidates, method, logger);
}

}  // namespace orvo::vpn
