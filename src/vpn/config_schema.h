// The one way every part of the tunnel engine decodes a provider's engine
// configuration. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace orvo::vpn {

struct NormalizedConfig {
  std::string Engine;           // "xray" is the only one recognised
  json Raw;                     // the whole decoded object; unknown members survive
  std::vector<json> Outbounds;  // the object members of "outbounds", in order
};

Result<NormalizedConfig> DecodeNormalizedConfig(std::string_view raw);

// "xray" when some outbound has a non-blank text "protocol", else "".
std::string detectConfigEngine(const std::vector<json>& outbounds);

// Integers, truncated floats and base-10 texts; anything else (and an
// absent value) gives 0. So "443", 443 and 443.9 all give 443.
int64_t intOf(const json* v);
int64_t intOf(const json& v);
// The member `key` of obj read with intOf (0 when obj is not an object).
int64_t intOf(const json& obj, std::string_view key);

}  // namespace orvo::vpn
