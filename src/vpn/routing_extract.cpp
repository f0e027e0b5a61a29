/*
 * Reads an engine configuration's routing rules back out as rule lines, sorting each rule by its
 * outbound tag into direct, block or everything else. The lines use the forms xrayRuleFromLine
 * reads: domains as they are and "ip:" for addresses, plus "geosite:" entries.
 */
#include "vpn/routing_extract.h"

#include "core/strings.h"
#include "vpn/config_schema.h"

namespace orvo::vpn {

namespace {

enum class Pick { Direct, Proxy, Block };

std::vector<std::string> extract(std::string_view raw, Pick pick) {
  std::vector<std::string> lines;
  if (raw.empty()) return lines;
  auto cfg = DecodeNormalizedConfig(raw);
  // Only configurations the schema decoder accepts as the "xray" engine are read; any other engine
  // gives no lines.
  if (!cfg || cfg->Engine != "xray") return lines;
  auto routing = cfg->Raw.find("routing");
  if (routing == cfg->Raw.end() || !routing->is_object()) return lines;
  auto rules = routing->find("rules");
  if (rules == routing->end() || !rules->is_array()) return lines;
  for (const auto& rule : *rules) {
    if (!rule.is_object()) continue;
    std::string tag;
    if (auto t = rule.find("outboundTag"); t != rule.end() && t->is_string()) {
      tag = ToLowerASCII(TrimSpaceView(t->get_ref<const std::string&>()));
    }
    // The tag is compared lowered and trimmed, so " Direct " counts as direct, and a rule with no
    // tag or a non-text tag falls to Proxy.
    Pick kind = tag == "direct" ? Pick::Direct : tag == "block" ? Pick::Block : Pick::Proxy;
    if (kind == pick) xrayMatchersToLines(rule, lines);
  }
  return lines;
}

const json* member(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  // A null result means the key is absent, which anyStringSlice reads as no entries.
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::vector<std::string> anyStringSlice(const json* v) {
  std::vector<std::string> out;
  if (v == nullptr) return out;
  auto add = [&out](const json& e) {
    if (!e.is_string()) return;
    std::string_view s = TrimSpaceView(e.get_ref<const std::string&>());
    if (!s.empty()) out.emplace_back(s);
  };
  if (v->is_array()) {
    for (const auto& e : *v) add(e);
  } else {
    // A single text is taken as a one-element list.
    add(*v);
  }
  return out;
}

void xrayMatchersToLines(const json& rule, std::vector<std::string>& out) {
  for (auto& d : anyStringSlice(member(rule, "domain"))) out.push_back(std::move(d));
  // The "ip:" prefix lets the line parse back into an ip rule through xrayRuleFromLine.
  for (const auto& ip : anyStringSlice(member(rule, "ip"))) out.push_back("ip:" + ip);
  for (const auto& g : anyStringSlice(member(rule, "geosite"))) out.push_back("geosite:" + g);
}

std::vector<std::string> ExtractDirectRules(std::string_view raw) { return extract(raw, Pick::Direct); }
std::vector<std::string> ExtractProxyRules(std::string_view raw) { return extract(raw, Pick::Proxy); }
std::vector<std::string> ExtractBlockRules(std::string_view raw) { return extract(raw, Pick::Block); }

}  // namespace orvo::vpn
