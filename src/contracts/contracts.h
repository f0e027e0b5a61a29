// Types shared by the backend-facing services and the page: the uniform
// result of every backend-facing bound operation, subscription facts, and
// the two small interfaces through which the backend clients learn the
// device id, the session token and the active base URL.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "contracts/subscription_meta.h"
#include "core/json.h"

namespace orvo::contracts {

// {"success", "msg" (omitted when empty), "data" (omitted when absent)}.
// Data is kept as the backend sent it; a literal null counts as present.
struct APIResult {
  bool Success = false;
  std::string Msg;
  std::optional<json> Data;
};
void to_json(ordered_json& j, const APIResult& r);
void to_json(json& j, const APIResult& r);
void from_json(const json& j, APIResult& r);

// One subscription of a provider as the backend lists it.
struct SubscriptionList {
  std::string URL;
  std::string Header;
  std::optional<std::string> TariffID;  // written as null when absent

  bool operator==(const SubscriptionList&) const = default;
};
void to_json(ordered_json& j, const SubscriptionList& s);
void to_json(json& j, const SubscriptionList& s);
void from_json(const json& j, SubscriptionList& s);

// Implemented by the authentication service.
class AuthProvider {
 public:
  virtual ~AuthProvider() = default;
  virtual std::string GetHwid() const = 0;
  // The current session token; empty when there is none.
  virtual std::string Token() const = 0;
};

// Implemented by the endpoint probe.
class BaseURLResolver {
 public:
  virtual ~BaseURLResolver() = default;
  // The base URL, waiting at most `limit` when none is known yet; empty
  // when still none.
  virtual std::string ResolveURL(std::chrono::milliseconds limit) = 0;
};

}  // namespace orvo::contracts
