/*
 * Checks that a decoded engine configuration has an outbound able to carry traffic.
 * ValidateRuntimeConfig decodes through DecodeNormalizedConfig, compares the engine when one is
 * expected, and hands over to validateXrayConfig. That function stops at the first outbound whose
 * protocol is not auxiliary, which passes when its settings are an object and it is wireguard or
 * has an address and a positive port where hasXrayEndpoint looks.
 */
#include "vpn/config_validate.h"

#include "core/strings.h"
#include "vpn/routing_apply.h"

namespace orvo::vpn {

namespace {

bool endpointIn(const json& obj) {
  auto addr = obj.find("address");
  if (addr == obj.end() || !addr->is_string() || IsBlank(addr->get_ref<const std::string&>())) return false;
  // intOf accepts "443" as well as 443; a zero, negative or unparsable port fails.
  return intOf(obj, "port") > 0;
}

// The first member of a non-empty array of which it is an object, or null.
const json* firstObjectOf(const json& settings, std::string_view key) {
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_array() || it->empty() || !it->front().is_object()) return nullptr;
  return &it->front();
}

}  // namespace

bool hasXrayEndpoint(const json& settings) {
  if (!settings.is_object()) return false;
  if (const json* v = firstObjectOf(settings, "vnext")) return endpointIn(*v);
  if (const json* s = firstObjectOf(settings, "servers")) return endpointIn(*s);
  return endpointIn(settings);
}

Status validateXrayConfig(const NormalizedConfig& cfg) {
  for (const auto& ob : cfg.Outbounds) {
    std::string protocol;
    if (auto p = ob.find("protocol"); p != ob.end() && p->is_string()) {
      protocol = ToLowerASCII(TrimSpaceView(p->get_ref<const std::string&>()));
    }
    if (isXrayAuxProtocol(protocol)) continue;
    auto settings = ob.find("settings");
    if (settings == ob.end() || !settings->is_object()) {
      return Failf("xray outbound {} has empty settings", protocol);
    }
    // Wireguard passes on object settings alone, without the endpoint check.
    if (protocol == "wireguard") return Ok();
    if (!hasXrayEndpoint(*settings)) return Failf("xray outbound {} has no endpoint", protocol);
    // Once one non-auxiliary outbound has been judged, the later outbounds are not examined.
    return Ok();
  }
  return Fail("xray config has no usable outbound");
}

Status ValidateRuntimeConfig(std::string_view raw, std::string_view expectedEngine) {
  auto cfg = DecodeNormalizedConfig(raw);
  if (!cfg) return std::unexpected(cfg.error());
  if (!expectedEngine.empty() && expectedEngine != cfg->Engine) {
    return Failf("config engine mismatch: expected {}, got {}", expectedEngine, cfg->Engine);
  }
  return validateXrayConfig(*cfg);
}

}  // namespace orvo::vpn
