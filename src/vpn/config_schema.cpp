/*
 * Decodes an engine configuration into a NormalizedConfig and reads loosely typed integers from
 * JSON. Decoding keeps the object members of "outbounds", requires at least one, and names the
 * engine from them before storing the whole object. intOf accepts integers, floats and base-10
 * text, and saturates at the int64 limits instead of overflowing.
 */
#include "vpn/config_schema.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/strings.h"

namespace orvo::vpn {

Result<NormalizedConfig> DecodeNormalizedConfig(std::string_view raw) {
  // Empty input gets its own message before the JSON decoder sees it.
  if (raw.empty()) return Fail("empty config");
  auto decoded = DecodeJSON(raw);
  if (!decoded) return std::unexpected(decoded.error());
  if (!decoded->is_object()) {
    return Failf("json: cannot unmarshal {} into a configuration object", decoded->type_name());
  }
  NormalizedConfig cfg;
  auto it = decoded->find("outbounds");
  if (it != decoded->end() && it->is_array()) {
    for (const auto& ob : *it) {
      if (ob.is_object()) cfg.Outbounds.push_back(ob);
    }
  }
  // Reached when "outbounds" is missing, is not an array, or holds no objects.
  if (cfg.Outbounds.empty()) return Fail("config has no outbounds");
  cfg.Engine = detectConfigEngine(cfg.Outbounds);
  if (cfg.Engine.empty()) return Fail("unknown config engine");
  cfg.Raw = std::move(*decoded);
  return cfg;
}

std::string detectConfigEngine(const std::vector<json>& outbounds) {
  for (const auto& ob : outbounds) {
    auto it = ob.find("protocol");
    if (it != ob.end() && it->is_string() && !IsBlank(it->get_ref<const std::string&>())) return "xray";
  }
  return "";
}

namespace {
int64_t parseInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t out = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  // Partial or failed parses give 0: "12ab", "+" alone and out-of-range text such as
  // "99999999999999999999" all return 0, with no clamping.
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return 0;
  return out;
}
}  // namespace

int64_t intOf(const json* v) {
  if (v == nullptr) return 0;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned()) {
      auto u = v->get<uint64_t>();
      // Unsigned values above the int64 maximum clamp to that maximum.
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? std::numeric_limits<int64_t>::max()
                 : static_cast<int64_t>(u);
    }
    return v->get<int64_t>();
  }
  if (v->is_number_float()) {
    double d = std::trunc(v->get<double>());
    if (!std::isfinite(d)) return 0;
    // 9.2233720368547758e18 is 2^63; at or beyond it the cast would overflow, so the result
    // saturates instead.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  if (v->is_string()) return parseInt(TrimSpaceView(v->get_ref<const std::string&>()));
  return 0;
}

int64_t intOf(const json& v) { return intOf(&v); }

int64_t intOf(const json& obj, std::string_view key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  return it == obj.end() ? 0 : intOf(&*it);
}

}  // namespace orvo::vpn
