/*
 * Builds the engine's routing section from the user's rule lines and makes sure the outbounds
 * those rules name exist. Each apply function leaves a configuration that is not an object
 * untouched. The disabled, custom direct and custom proxy modes replace "routing" whole, while
 * block mode puts its rules in front of the existing ones. The catch-all target comes from
 * firstXrayPrimaryOutboundTag, which skips auxiliary protocols. The "direct" and "block" outbounds
 * are appended through ensureOutbound only when no outbound already carries that tag.
 */
#include "vpn/routing_apply.h"

#include "core/strings.h"

namespace orvo::vpn {

namespace {

// Matches every TCP and UDP flow; placed last, it sends whatever the earlier rules did not catch
// to tag.
json catchAllRule(const std::string& tag) {
  return json{{"type", "field"}, {"network", "tcp,udp"}, {"outboundTag", tag}};
}

std::vector<json> rulesFromLines(const std::vector<std::string>& lines, const std::string& tag) {
  std::vector<json> rules;
  rules.reserve(lines.size() + 1);
  for (const auto& line : lines) {
    // Blank lines give no rule, so the result can be shorter than lines; the extra reserved slot
    // leaves room for a catch-all the caller may append.
    if (auto rule = xrayRuleFromLine(line, tag)) rules.push_back(std::move(*rule));
  }
  return rules;
}

// Keeps the object outbounds; appends `standard` unless one is tagged `tag`.
void ensureOutbound(json& cfg, std::string_view tag, const json& standard) {
  if (!cfg.is_object()) return;
  json kept = json::array();
  if (auto it = cfg.find("outbounds"); it != cfg.end() && it->is_array()) {
    for (const auto& ob : *it) {
      if (!ob.is_object()) continue;
      auto t = ob.find("tag");
      // An existing outbound with this tag (compared after trimming) leaves the whole array as it
      // was, non-object entries included.
      if (t != ob.end() && t->is_string() && TrimSpaceView(t->get_ref<const std::string&>()) == tag) return;
      kept.push_back(ob);
    }
  }
  // Reached only when no tag matched: non-object entries are dropped, and a missing or non-array
  // "outbounds" becomes [standard].
  kept.push_back(standard);
  cfg["outbounds"] = std::move(kept);
}

std::string lowerTrimmedString(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return ToLowerASCII(TrimSpaceView(it->get_ref<const std::string&>()));
}

}  // namespace

bool isXrayAuxProtocol(std::string_view p) {
  // An empty protocol counts as auxiliary, so an outbound without a protocol is never picked as
  // primary.
  return p.empty() || p == "dns" || p == "freedom" || p == "loopback" || p == "blackhole";
}

std::optional<json> xrayRuleFromLine(std::string_view line, const std::string& outboundTag) {
  line = TrimSpaceView(line);
  if (line.empty()) return std::nullopt;
  json rule{{"type", "field"}, {"outboundTag", outboundTag}};
  auto colon = line.find(':');
  if (colon != std::string_view::npos && EqualFoldASCII(line.substr(0, colon), "ip")) {
    rule["ip"] = json::array({std::string(TrimSpaceView(line.substr(colon + 1)))});
  } else {
    rule["domain"] = json::array({std::string(line)});
  }
  return rule;
}

std::string firstXrayPrimaryOutboundTag(const json& cfg) {
  if (!cfg.is_object()) return "proxy";
  auto it = cfg.find("outbounds");
  if (it == cfg.end() || !it->is_array()) return "proxy";
  for (const auto& ob : *it) {
    // The protocol is lowered and trimmed before the aux check, so " Freedom " is skipped like
    // "freedom".
    if (!ob.is_object() || isXrayAuxProtocol(lowerTrimmedString(ob, "protocol"))) continue;
    auto t = ob.find("tag");
    if (t == ob.end() || !t->is_string()) continue;
    std::string_view tag = TrimSpaceView(t->get_ref<const std::string&>());
    if (!tag.empty()) return std::string(tag);
  }
  // Also the result when there are no outbounds or none is a tagged proxy.
  return "proxy";
}

void ensureXrayDirectOutbound(json& cfg) {
  static const json standard{
      {"protocol", "freedom"}, {"tag", "direct"}, {"settings", {{"domainStrategy", "UseIP"}}}};
  ensureOutbound(cfg, "direct", standard);
}

void ensureXrayBlockOutbound(json& cfg) {
  static const json standard{{"protocol", "blackhole"}, {"tag", "block"}, {"settings", json::object()}};
  ensureOutbound(cfg, "block", standard);
}

void applyXrayRulesRouting(json& cfg, const std::vector<std::string>& lines, const std::string& ruleTag,
                           const std::string& catchAllTag) {
  if (!cfg.is_object()) return;
  ensureXrayDirectOutbound(cfg);
  std::vector<json> rules = rulesFromLines(lines, ruleTag);
  rules.push_back(catchAllRule(catchAllTag));
  // Any earlier routing section, its domainStrategy included, is replaced.
  cfg["routing"] = json{{"domainStrategy", "AsIs"}, {"rules", std::move(rules)}};
}

void applyXrayDisabledRouting(json& cfg) {
  if (!cfg.is_object()) return;
  // No direct outbound is added here, since the single rule targets only the primary.
  std::string primary = firstXrayPrimaryOutboundTag(cfg);
  cfg["routing"] = json{{"domainStrategy", "AsIs"}, {"rules", json::array({catchAllRule(primary)})}};
}

void applyXrayCustomRouting(json& cfg, const std::vector<std::string>& lines) {
  // The primary tag is read before the direct outbound is added; as a freedom outbound it could
  // not be chosen anyway.
  applyXrayRulesRouting(cfg, lines, "direct", firstXrayPrimaryOutboundTag(cfg));
}

void applyXrayCustomProxyRouting(json& cfg, const std::vector<std::string>& lines) {
  ensureXrayDirectOutbound(cfg);
  applyXrayRulesRouting(cfg, lines, firstXrayPrimaryOutboundTag(cfg), "direct");
}

void applyXrayBlockRouting(json& cfg, const std::vector<std::string>& lines) {
  if (!cfg.is_object()) return;
  std::vector<json> rules = rulesFromLines(lines, "block");
  // With no usable lines, neither the block outbound nor the routing section is touched.
  if (rules.empty()) return;
  ensureXrayBlockOutbound(cfg);
  json& routing = cfg["routing"];
  // A missing or non-object routing becomes one with domainStrategy "AsIs" before the existing
  // rules are gathered.
  if (!routing.is_object()) routing = json{{"domainStrategy", "AsIs"}};
  if (auto it = routing.find("rules"); it != routing.end() && it->is_array()) {
    // Existing rules are appended after the new block rules, so every block rule comes before
    // them.
    for (auto& r : *it) rules.push_back(std::move(r));
  }
  routing["rules"] = std::move(rules);
}

}  // namespace orvo::vpn
