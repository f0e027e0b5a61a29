/*
 * Converts APIResult and SubscriptionList to and from JSON. Each to_json overload hands off to one
 * template, so the plain and the insertion-ordered JSON types build the same object. Each
 * from_json first resets its target to defaults. It then reads members through shared helpers that
 * skip absent or null members and throw the library's type error when a member has another type.
 */
#include "contracts/contracts.h"

namespace orvo::contracts {

namespace {

// Decoding follows the backend's loose contract: a missing or null member
// keeps the zero value; a member of another type is an error.
[[noreturn]] void wrongType(const json& j, const char* what) {
  throw json::type_error::create(302, std::string("type must be ") + what + ", but is " + j.type_name(), &j);
}

void requireObject(const json& j) {
  // Null is let through so that a null document decodes to all defaults; an array, for example,
  // throws "type must be object, but is array".
  if (!j.is_object() && !j.is_null()) wrongType(j, "object");
}

void readString(const json& j, const char* key, std::string& out) {
  if (!j.is_object()) return;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_string()) wrongType(*it, "string");
  out = it->get<std::string>();
}

template <typename J>
void apiResultTo(J& j, const APIResult& r) {
  j = J::object();
  j["success"] = r.Success;
  if (!r.Msg.empty()) j["msg"] = r.Msg;
  // Whenever Data is set it is written, even when it holds a JSON null, so a present null comes
  // back as present after a round trip.
  if (r.Data) j["data"] = J(*r.Data);
}

template <typename J>
void listTo(J& j, const SubscriptionList& s) {
  j = J::object();
  j["url"] = s.URL;
  j["header"] = s.Header;
  if (s.TariffID) {
    j["tariff_id"] = *s.TariffID;
  } else {
    j["tariff_id"] = nullptr;
  }
}

}  // namespace

void to_json(ordered_json& j, const APIResult& r) { apiResultTo(j, r); }
void to_json(json& j, const APIResult& r) { apiResultTo(j, r); }

void from_json(const json& j, APIResult& r) {
  requireObject(j);
  // The reset comes first so that members missing from j do not keep values from an earlier decode
  // into the same object.
  r = APIResult{};
  if (!j.is_object()) return;
  if (auto it = j.find("success"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) wrongType(*it, "boolean");
    r.Success = it->get<bool>();
  }
  readString(j, "msg", r.Msg);
  // Unlike success and msg, data accepts any type and keeps a literal null as a present value.
  if (auto it = j.find("data"); it != j.end()) r.Data = *it;
}

void to_json(ordered_json& j, const SubscriptionList& s) { listTo(j, s); }
void to_json(json& j, const SubscriptionList& s) { listTo(j, s); }

void from_json(const json& j, SubscriptionList& s) {
  requireObject(j);
  s = SubscriptionList{};
  readString(j, "url", s.URL);
  readString(j, "header", s.Header);
  std::string tariff;
  if (j.is_object()) {
    // Presence is checked here because readString alone cannot tell a missing key from an empty
    // string. "tariff_id": "" gives an empty TariffID, while a missing or null key leaves it
    // nullopt.
    if (auto it = j.find("tariff_id"); it != j.end() && !it->is_null()) {
      readString(j, "tariff_id", tariff);
      s.TariffID = tariff;
    }
  }
}

}  // namespace orvo::contracts
