/*
 * Wraps nlohmann-json so callers get decoding failures as error values rather than exceptions. It
 * fixes the dump settings for the two output forms, and reads single object members with a
 * fallback instead of throwing on a wrong type.
 */
#include "core/json.h"

namespace orvo {

namespace {
template <typename J>
Result<J> decode(std::string_view text) {
  // Parse errors arrive as exceptions derived from json::exception, and the text from what()
  // becomes the failure message.
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string(e.what()));
  }
}
}  // namespace

Result<json> DecodeJSON(std::string_view text) { return decode<json>(text); }
Result<ordered_json> DecodeOrderedJSON(std::string_view text) { return decode<ordered_json>(text); }

std::string EncodeJSON(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string EncodeJSON(const ordered_json& v) {
  return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}
std::string EncodeJSONIndent(const json& v) { return v.dump(2, ' ', false, json::error_handler_t::replace); }
std::string EncodeJSONIndent(const ordered_json& v) {
  return v.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string StringOr(const json& obj, std::string_view key, std::string fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

bool BoolOr(const json& obj, std::string_view key, bool fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

int64_t IntOr(const json& obj, std::string_view key, int64_t fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return fallback;
  return it->get<int64_t>();
}

}  // namespace orvo
