// Server profiles: one runnable server per engine configuration of a
// subscription body, with a few fields derived from it for display,
// latency probing and selection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "applog/app_logger.h"
#include "core/error.h"
#include "core/json.h"

namespace orvo::vpn {

// The page's view of a profile: no provider, no configuration.
struct ServerSummary {
  int Index = 0;
  std::string Name;
  std::string Description;
  std::string Address;
  int64_t Port = 0;
  std::string Engine;
  std::string Protocol;
  std::string Network;
  std::string Security;
  std::string Flow;

  friend bool operator==(const ServerSummary&, const ServerSummary&) = default;
};

struct ServerProfile {
  int Index = 0;           // position in its list, 0-based
  std::string ProviderID;  // set by the caller that owns the list
  std::string Name;        // never empty after parsing
  std::string Description;
  std::string Address;  // of the primary outbound
  int64_t Port = 0;     // 0 when none was found
  std::string Engine;   // "xray"
  std::string Protocol;
  std::string Network;   // "tcp" when the configuration names none
  std::string Security;  // "none" when the configuration names none
  std::string Flow;      // first user's flow, or a server list's cipher
  // The engine configuration exactly as it stood in the body. Never
  // serialised: the JSON forms below leave it out.
  std::string Raw;

  ServerSummary Summary() const;
};

// Profiles in body order with dense indices. Elements that yield no profile
// are skipped with a "profile_skipped" warning; it is an error only when
// none is left.
Result<std::vector<ServerProfile>> ParseProfilesFromBytes(std::string_view body,
                                                          const applog::AppLogger& log = {});

// One configuration to one profile (Index left 0).
Result<ServerProfile> profileFromConfig(std::string_view raw);

// Fills Address, Port and Flow from an outbound's "settings" object
// ("vnext", then "servers", then the object's own members). Null-safe.
void extractXrayEndpoint(const json* settings, ServerProfile* profile);

template <typename BasicJson>
void to_json(BasicJson& j, const ServerSummary& s) {
  j = BasicJson::object();
  j["index"] = s.Index;
  j["name"] = s.Name;
  j["description"] = s.Description;
  j["address"] = s.Address;
  j["port"] = s.Port;
  j["engine"] = s.Engine;
  j["protocol"] = s.Protocol;
  j["network"] = s.Network;
  j["security"] = s.Security;
  j["flow"] = s.Flow;
}

template <typename BasicJson>
void to_json(BasicJson& j, const ServerProfile& p) {
  j = BasicJson::object();
  j["index"] = p.Index;
  j["provider_id"] = p.ProviderID;
  j["name"] = p.Name;
  j["description"] = p.Description;
  j["address"] = p.Address;
  j["port"] = p.Port;
  j["engine"] = p.Engine;
  j["protocol"] = p.Protocol;
  j["network"] = p.Network;
  j["security"] = p.Security;
  j["flow"] = p.Flow;
}

}  // namespace orvo::vpn
