// The provider catalogue and provider operations. ProvidersService fetches
// a provider list ("user" or "store") and keeps the user's own list in the
// response cache so it stays available offline; ProvidersClient relays one
// named operation to a provider through the backend.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "applog/app_logger.h"
#include "cache/cache_service.h"
#include "contracts/contracts.h"
#include "core/error.h"
#include "core/json.h"

namespace orvo::api {

// Where the backend lives right now: the active base URL, or empty when none
// is known within the resolver's limit.
using BaseURLFunc = std::function<std::string()>;

struct ProviderAPICallResult {
  bool Success = false;
  std::string Msg;
  std::optional<json> Data;
};

class ProvidersClient {
 public:
  ProvidersClient(std::shared_ptr<const Client> client, BaseURLFunc baseURL);

  // Decodes a successful answer's data (present, not null) into the caller's
  // destination; a failure turns the result into Success false with the raw
  // data.
  using Decoder = std::function<Status(const json& data)>;

  // Transport and envelope failures are errors; a refusal is a result.
  Result<ProviderAPICallResult> Call(const std::string& providerID, const std::string& apiName,
                                     std::optional<json> payload, const Decoder& decode,
                                     const applog::AppLogger& log) const;

 private:
  std::shared_ptr<const Client> client_;
  BaseURLFunc baseURL_;
};

class ProvidersService {
 public:
  // cache may be null: nothing is cached then.
  ProvidersService(std::shared_ptr<const Client> client, BaseURLFunc baseURL,
                   std::shared_ptr<cache::CacheService> cache);

  // kind "user" is served from the cache first (unless forced) and falls
  // back to it when the backend fails; "store" always asks the backend.
  Result<contracts::APIResult> Get(const applog::AppLogger& log, const std::string& kind, bool force) const;

 private:
  std::shared_ptr<const Client> client_;
  BaseURLFunc baseURL_;
  std::shared_ptr<cache::CacheService> cache_;
};

// An object whose "providers" member is an array.
bool providersPayloadValid(std::string_view raw);
bool providersPayloadValid(const json& data);

}  // namespace orvo::api
