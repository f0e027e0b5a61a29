// The signed-in user's backend answers ("cache.enc"): the provider list and,
// per provider, the subscription list and the downloaded bodies. Lets the
// program show providers and connect while the backend is unreachable, and
// spares downloading bodies on every view.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "applog/app_logger.h"
#include "cache/cache_types.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace orvo::cache {

class CacheService {
 public:
  // path: the file ("cache.enc" in the data directory); empty keeps the
  // cache in memory only. Starts empty; call LoadFor for the signed-in user.
  CacheService(std::string path, applog::AppLogger logger,
               std::shared_ptr<const Clock> clock = DefaultClock());

  // Adopts the stored record when it belongs to email (trimmed, compared
  // under Unicode simple case folding); otherwise starts empty for email.
  // Writes nothing.
  void LoadFor(const std::string& email);
  // Forgets everything and deletes the file.
  void Clear();

  std::optional<ProvidersListView> ProvidersByUser() const;
  void SetProvidersByUser(std::string_view raw);
  // Adds the provider object or replaces the stored one with its id; true
  // when it was added.
  Result<bool> UpsertProviderInUserCache(const ordered_json& provider);
  // Drops the provider from the list and its subscription set; true when it
  // was listed.
  Result<bool> RemoveProviderFromUserCache(std::string_view providerID);
  std::vector<ProviderAutoupdate> ListProvidersAutoupdate() const;

  // A private copy of the provider's set.
  std::optional<CachedSubscriptionSet> Subscriptions(const std::string& providerID) const;
  // Stores the list; bodies of URLs no longer listed are dropped.
  void SetSubscriptionList(const std::string& providerID,
                           const std::vector<contracts::SubscriptionList>& list, int hours);
  void SetSubscriptionProfile(const std::string& providerID, const std::string& url, std::string_view body,
                              const contracts::SubscriptionMeta& meta);

  // The owner's e-mail of the record in memory.
  std::string Email() const;

 private:
  void saveLocked();
  Status storeProvidersJSONLocked(const ordered_json& root);

  mutable std::mutex mu_;
  std::string path_;
  cacheData data_;
  applog::AppLogger logger_;
  std::shared_ptr<const Clock> clock_;
};

// The provider's refresh interval in hours from a provider list ("data" of
// the user's list); 1 when it is missing, not positive or undecodable.
int64_t ExtractAutoupdate(std::string_view providersJSON, std::string_view providerID);

// Whether a body fetched at fetchedAt (Unix seconds; below 1 = never) must
// be downloaded again: strictly more than max(hours, 1) hours have passed.
bool ProfileIsStale(int64_t fetchedAt, int64_t hours, int64_t now);
bool ProfileIsStale(int64_t fetchedAt, int64_t hours);

// The "providers" entries of a provider list, each with "provider_id" and
// "autoupdate"; an error when the JSON does not have that shape.
Result<std::vector<ProviderAutoupdate>> decodeProvidersAutoupdate(std::string_view providersJSON);

}  // namespace orvo::cache
