/*
 * Calls the backend's provider endpoints: ProvidersClient posts one named API call wrapped with
 * its provider id, and ProvidersService fetches a provider list, serving the user list from the
 * cache first and falling back to it when the backend fails or refuses. The base URL is asked from
 * baseURL_ on every call, so a URL activated after construction is used; without the function only
 * the path is posted, which the client refuses as not ready.
 */
#include "api/providers.h"

#include <fmt/format.h>

namespace orvo::api {
namespace {

constexpr const char* kProviders = "providers";
constexpr const char* kProvidersAPI = "providers_api";

// The cached list as data, or nothing when none (or an empty one) is stored.
std::optional<json> cachedList(const std::shared_ptr<cache::CacheService>& cache) {
  if (!cache) return std::nullopt;
  auto view = cache->ProvidersByUser();
  // Stored but empty data counts as no cached list, so the backend is asked.
  if (!view || view->Data.empty()) return std::nullopt;
  auto decoded = DecodeJSON(view->Data);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

// Valid only for an object whose "providers" is an array: {"providers":[]} passes,
// {"providers":null} does not.
bool providersPayloadValid(const json& data) {
  if (!data.is_object()) return false;
  auto it = data.find("providers");
  return it != data.end() && it->is_array();
}

bool providersPayloadValid(std::string_view raw) {
  auto decoded = DecodeJSON(raw);
  return decoded && providersPayloadValid(*decoded);
}

ProvidersClient::ProvidersClient(std::shared_ptr<const Client> client, BaseURLFunc baseURL)
    : client_(std::move(client)), baseURL_(std::move(baseURL)) {}

Result<ProviderAPICallResult> ProvidersClient::Call(const std::string& providerID, const std::string& apiName,
                                                    std::optional<json> payload, const Decoder& decode,
                                                    const applog::AppLogger& log) const {
  // An absent payload is sent as an empty object rather than null.
  if (!payload) payload = json::object();
  log.Info(kProvidersAPI, "call", fmt::format("provider_id={} api={}", providerID, apiName));
  const std::string base = baseURL_ ? baseURL_() : std::string();
  ordered_json body = ordered_json::object();
  body["provider_id"] = providerID;
  body["api"] = apiName;
  // ordered_json keeps provider_id, api and payload in that order in the body.
  body["payload"] = ordered_json(*payload);
  auto resp = client_->PostJSON(base + "/provider/api", body);
  if (!resp) {
    log.Error(kProvidersAPI, "call_failed", fmt::format("api={} {}", apiName, resp.error().message()));
    return std::unexpected(resp.error());
  }
  if (resp->Success) {
    // The decoder runs only on success with non-null data; when it fails the result is Success
    // false with no message, still carrying the data.
    if (decode && resp->Data && !resp->Data->is_null()) {
      if (auto s = decode(*resp->Data); !s) {
        log.Error(kProvidersAPI, "parse_failed", fmt::format("api={} {}", apiName, s.error().message()));
        return ProviderAPICallResult{false, {}, resp->Data};
      }
    }
    log.Info(kProvidersAPI, "ok", "api=" + apiName);
  } else {
    log.Warn(kProvidersAPI, "not_success", fmt::format("api={} {}", apiName, resp->Msg));
  }
  // A refusal is returned as a result with the backend's message, not as an error.
  return ProviderAPICallResult{resp->Success, resp->Msg, resp->Data};
}

ProvidersService::ProvidersService(std::shared_ptr<const Client> client, BaseURLFunc baseURL,
                                   std::shared_ptr<cache::CacheService> cache)
    : client_(std::move(client)), baseURL_(std::move(baseURL)), cache_(std::move(cache)) {}

Result<contracts::APIResult> ProvidersService::Get(const applog::AppLogger& log, const std::string& kind,
                                                   bool force) const {
  // Only the "user" list is cached; every other kind always goes to the backend.
  const bool cacheable = kind == "user" && cache_ != nullptr;
  if (cacheable && !force) {
    if (auto cached = cachedList(cache_)) {
      log.Info(kProviders, "cache_hit", "by=" + kind);
      return contracts::APIResult{true, {}, std::move(*cached)};
    }
  }
  log.Info(kProviders, "get", fmt::format("by={} force={}", kind, force));
  const std::string base = baseURL_ ? baseURL_() : std::string();
  // The kind forms the path: "user" posts to the base plus "/providers/get-by-user".
  auto resp = client_->PostJSON(base + "/providers/get-by-" + kind);
  if (!resp) {
    log.Error(kProviders, "get_failed", resp.error().message());
    if (cacheable) {
      if (auto cached = cachedList(cache_)) {
        log.Warn(kProviders, "stale_cache");
        return contracts::APIResult{true, {}, std::move(*cached)};
      }
    }
    return std::unexpected(resp.error());
  }
  if (resp->Success) {
    // The cache is written only on success with a valid payload, so a malformed answer never
    // replaces a stored list.
    if (cacheable && resp->Data && providersPayloadValid(*resp->Data))
      cache_->SetProvidersByUser(EncodeJSON(*resp->Data));
    log.Info(kProviders, "ok", "by=" + kind);
    return contracts::APIResult{true, resp->Msg, resp->Data};
  }
  log.Warn(kProviders, "not_success", resp->Msg);
  if (cacheable) {
    if (auto cached = cachedList(cache_)) {
      log.Warn(kProviders, "stale_cache", resp->Msg);
      // A refusal with a stored list is reported as success, carrying the cached data and the
      // backend's message.
      return contracts::APIResult{true, resp->Msg, std::move(*cached)};
    }
  }
  // Without a stored list a refusal returns Success false and no data.
  return contracts::APIResult{false, resp->Msg, std::nullopt};
}

}  // namespace orvo::api
