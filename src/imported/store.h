// Imported subscription keys ("imported.enc"): links a user added without a
// backend provider, grouped into one imported provider per host name. Kept on
// this machine only; independent of the session.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "applog/app_logger.h"
#include "contracts/contracts.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace orvo::imported {

struct Key {
  std::string URL;  // trimmed; unique within its provider
  std::string Header;
  int64_t FetchedAt = 0;
  std::string Body;  // exactly as received
  contracts::SubscriptionMeta Meta;
};

struct Provider {
  std::string ProviderID;  // "imported:" + host in lower case
  std::string Name;        // host in lower case
  std::vector<Key> Keys;
};

struct storeData {
  std::vector<Provider> Providers;
};

ordered_json encodeStoreData(const storeData& d);
Result<storeData> decodeStoreData(const ordered_json& j);

// "imported:" + host trimmed and lower-cased; empty for a blank host.
std::string ProviderID(std::string_view host);
// The host name of a link, lower-cased, without port or IPv6 brackets;
// empty when the link does not parse or has no host.
std::string HostFromURL(std::string_view link);

class Store {
 public:
  // path empty keeps the store in memory only.
  Store(std::string path, applog::AppLogger logger, std::shared_ptr<const Clock> clock = DefaultClock());

  void Load();
  std::vector<Provider> List() const;
  std::optional<Provider> Get(std::string_view providerID) const;
  bool Has(std::string_view providerID) const;
  // Adds or replaces the key of that link; the provider id, or empty when
  // host or link is blank.
  std::string UpsertKey(std::string_view host, std::string_view link, std::string_view header,
                        std::string_view body, const contracts::SubscriptionMeta& meta);
  // Replaces a stored key's body (and header, when meta has a title).
  void SetKeyBody(std::string_view providerID, std::string_view link, std::string_view body,
                  const contracts::SubscriptionMeta& meta);
  bool RemoveProvider(std::string_view providerID);
  bool RemoveKey(std::string_view providerID, std::string_view link);

 private:
  Provider* findLocked(std::string_view providerID);
  const Provider* findLocked(std::string_view providerID) const;
  void saveLocked();

  mutable std::mutex mu_;
  std::string path_;
  storeData data_;
  applog::AppLogger logger_;
  std::shared_ptr<const Clock> clock_;
};

// The store over "imported.enc" in the data directory, loaded.
std::shared_ptr<Store> NewStore(applog::AppLogger logger,
                                std::shared_ptr<const Clock> clock = DefaultClock());

}  // namespace orvo::imported
