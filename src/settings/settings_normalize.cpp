/*
 * Maps each settings field onto its small set of allowed values, falling back to a fixed default
 * for anything unrecognised. normalize applies these rules field by field to build a fresh record.
 */
#include <set>

#include "core/strings.h"
#include "settings/settings.h"

namespace orvo::settings {

// Splits on "+", trims each piece and records whether "tun" or "proxy" appeared; order and repeats
// do not matter, so " proxy + tun " gives "tun+proxy" and "foo" gives "tun".
std::string NormalizeVPNMode(std::string_view mode) {
  bool tun = false, proxy = false;
  for (const auto& piece : Split(mode, "+")) {
    std::string_view p = TrimSpaceView(piece);
    tun = tun || p == "tun";
    proxy = proxy || p == "proxy";
  }
  if (tun && proxy) return "tun+proxy";
  if (proxy) return "proxy";
  return "tun";
}

std::string NormalizeTunStack(std::string_view stack) {
  std::string_view s = TrimSpaceView(stack);
  if (s == "mixed" || s == "gvisor" || s == "system") return std::string(s);
  return "gvisor";
}

std::string NormalizePreferredIP(std::string_view ip) {
  std::string_view s = TrimSpaceView(ip);
  if (s == "auto" || s == "ipv4" || s == "ipv6") return std::string(s);
  return "ipv4";
}

std::string normalizeLocale(std::string_view locale) {
  std::string l = ToLowerASCII(TrimSpaceView(locale));
  if (l == "ru" || l == "en") return l;
  return {};
}

// Neither trims nor lower-cases: " disabled" falls back to "provider", while "custom" maps to
// "custom_direct".
std::string normalizeRoutingMode(std::string_view mode) {
  if (mode == "provider" || mode == "disabled" || mode == "custom_direct" || mode == "custom_proxy") {
    return std::string(mode);
  }
  if (mode == "custom") return "custom_direct";
  return "provider";
}

std::string normalizeAppRoutingMode(std::string_view mode) {
  if (mode == "proxy" || mode == "direct") return std::string(mode);
  return "disabled";
}

// Trims keys and values, drops empty ones and repeats within a list while keeping first-seen
// order; e.g. {" a ": ["x", " x", ""]} becomes {"a": ["x"]}. When two raw keys trim to the same
// key, the later one in map order replaces the earlier list.
std::optional<CollapsedMap> NormalizeCollapsedSources(const std::optional<CollapsedMap>& m) {
  if (!m || m->empty()) return std::nullopt;
  CollapsedMap out;
  for (const auto& [rawKey, list] : *m) {
    std::string key = TrimSpace(rawKey);
    if (key.empty()) continue;
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const auto& raw : list) {
      std::string v = TrimSpace(raw);
      if (v.empty() || !seen.insert(v).second) continue;
      kept.push_back(std::move(v));
    }
    if (!kept.empty()) out[key] = std::move(kept);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Data normalize(const Data& d) {
  Data n;
  n.Mode = NormalizeVPNMode(d.Mode);
  // Any index below -1 collapses to -1, no selection.
  n.SelectedIndex = d.SelectedIndex >= -1 ? d.SelectedIndex : -1;
  n.ProviderID = TrimSpace(d.ProviderID);
  n.Locale = normalizeLocale(d.Locale);
  if (n.Locale.empty()) n.Locale = "ru";
  n.RoutingMode = normalizeRoutingMode(d.RoutingMode);
  n.AppRoutingMode = normalizeAppRoutingMode(d.AppRoutingMode);
  n.TunStack = NormalizeTunStack(d.TunStack);
  n.PreferredIP = NormalizePreferredIP(d.PreferredIP);
  n.CollapsedSources = NormalizeCollapsedSources(d.CollapsedSources);
  n.LogsErrorsOnly = d.LogsErrorsOnly.value_or(true);
  return n;
}

}  // namespace orvo::settings
