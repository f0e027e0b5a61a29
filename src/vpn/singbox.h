// The TUN bridge's configuration: a virtual interface whose traffic goes to
// the proxy engine's local SOCKS inbound, with the user's per-application
// rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "vpn/routing_opts.h"

namespace orvo::vpn {

inline constexpr const char* kTunInterfaceName = "orvo-tun";
inline constexpr const char* kTunAddressV4 = "172.19.0.1/30";
inline constexpr const char* kTunAddressV6 = "fdfe:dcba:9876::1/126";

// JSON indented by two spaces, members in ascending name order. The only
// error is "invalid socks port %d".
Result<std::string> BuildSingBoxBridgeConfig(int socksPort, const RoutingOptions& opts);

// Adds the per-application rules (and, in proxy mode, final "direct").
void applyBridgeAppRouting(json& cfg, const RoutingOptions& opts);

// Zero, one or two route rules: "process_name" then "process_path".
std::vector<json> singboxAppRules(const std::vector<std::string>& lines, const std::string& outbound);

enum class AppRuleKind { None, Name, Path, PathName };
struct AppRule {
  AppRuleKind kind = AppRuleKind::None;
  std::string value;
};
// "name:x", "path:x", "path-name:x", a bare name, or a Windows path such as
// C:\Apps\x.exe (taken whole as a path).
AppRule parseAppRuleLine(std::string_view line);

// The last path element; backslashes count as separators.
std::string fileBaseName(std::string_view path);

// The copy in the data directory, "sing-box.json" (plain JSON, mode 0600),
// replaced whole at every TUN start. The engine reads its own temporary copy.
Status writeSingboxConfig(std::string_view data);

}  // namespace orvo::vpn
