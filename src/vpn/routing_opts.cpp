/*
 * Predicates over the user's routing choices and the rule-list normaliser used by the stored rule
 * files. A custom mode whose rule list is empty counts as not in use.
 */
#include "vpn/routing_opts.h"

#include "core/strings.h"

namespace orvo::vpn {

bool RoutingOptions::DisableAllRules() const { return Mode == "disabled"; }
// An empty list turns the mode off: Mode "custom_direct" with no DirectRules gives false.
bool RoutingOptions::UseCustomDirect() const { return Mode == "custom_direct" && !DirectRules.empty(); }
bool RoutingOptions::UseCustomProxy() const { return Mode == "custom_proxy" && !ProxyRules.empty(); }
bool RoutingOptions::UseBlock() const { return !BlockRules.empty(); }
bool RoutingOptions::UseAppDirect() const { return AppMode == "direct" && !AppRules.empty(); }
bool RoutingOptions::UseAppProxy() const { return AppMode == "proxy" && !AppRules.empty(); }

std::string RoutingOptions::TunStackValue() const {
  std::string v = TrimSpace(TunStack);
  // Trimmed but not case-folded: " system " gives "system", while "System" gives "gvisor".
  if (v == "mixed" || v == "gvisor" || v == "system") return v;
  return "gvisor";
}

std::string RoutingOptions::PreferredIPValue() const {
  std::string v = TrimSpace(PreferredIP);
  if (v == "auto" || v == "ipv4" || v == "ipv6") return v;
  return "ipv4";
}

std::vector<std::string> normalizeRoutingRules(const std::vector<std::string>& rules) {
  std::vector<std::string> out;
  out.reserve(rules.size());
  for (const auto& r : rules) {
    // Only surrounding spaces are removed; "  a.com " is stored as "a.com", and a line of spaces
    // is dropped.
    std::string_view t = TrimSpaceView(r);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

}  // namespace orvo::vpn
