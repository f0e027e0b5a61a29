// The user's routing choices for one start of the tunnel, and the rule-list
// normalisation shared by the rule files and the options.
#pragma once

#include <string>
#include <vector>

namespace orvo::vpn {

struct RoutingOptions {
  std::string Mode{};  // "provider" (or anything unknown), "disabled", "custom_direct", "custom_proxy"
  std::vector<std::string> DirectRules{};  // filled only for "custom_direct"
  std::vector<std::string> ProxyRules{};   // filled only for "custom_proxy"
  std::vector<std::string> BlockRules{};   // always filled
  std::string AppMode{};                   // "disabled", "direct", "proxy"
  std::vector<std::string> AppRules{};     // the application list matching AppMode
  std::string TunStack{};                  // requested TUN stack of the bridge
  std::string PreferredIP{};               // address family preference

  // Comparisons are exact: Mode and AppMode are not trimmed or case-folded.
  bool DisableAllRules() const;
  bool UseCustomDirect() const;
  bool UseCustomProxy() const;
  bool UseBlock() const;
  bool UseAppDirect() const;
  bool UseAppProxy() const;
  // "mixed", "gvisor" or "system" (trimmed); anything else gives "gvisor".
  std::string TunStackValue() const;
  // "auto", "ipv4" or "ipv6" (trimmed); anything else gives "ipv4".
  std::string PreferredIPValue() const;
};

// Each line trimmed, empty lines dropped; order and duplicates kept.
std::vector<std::string> normalizeRoutingRules(const std::vector<std::string>& rules);

}  // namespace orvo::vpn
