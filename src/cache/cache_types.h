// Records of the per-user response cache ("cache.enc") and the views handed
// to its callers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/contracts.h"
#include "core/error.h"
#include "core/json.h"

namespace orvo::cache {

// One downloaded subscription body with what its response headers said.
struct CachedSubscriptionProfile {
  int64_t FetchedAt = 0;
  std::string Body;  // exactly as downloaded
  contracts::SubscriptionMeta Meta;
};

// A provider's subscription list and the bodies downloaded for it.
struct CachedSubscriptionSet {
  int64_t FetchedAt = 0;  // 0 when the set was created by a body store alone
  int Autoupdate = 1;     // hours, at least 1
  std::vector<contracts::SubscriptionList> List;
  std::map<std::string, CachedSubscriptionProfile> Profiles;  // by subscription URL
};

// The user's provider list as the backend returned it ("data" member).
struct cachedProvidersList {
  int64_t FetchedAt = 0;
  std::string Data;  // raw JSON text
};

struct cacheData {
  std::string Email;
  std::optional<cachedProvidersList> Providers;
  std::map<std::string, CachedSubscriptionSet> Subscriptions;  // by provider id
};

struct ProvidersListView {
  int64_t FetchedAt = 0;
  std::string Data;  // raw JSON text
};

struct ProviderAutoupdate {
  std::string ProviderID;
  int64_t Autoupdate = 0;
};

// The file form (member order fixed) and back. Decoding is strict about
// types, like the record it mirrors: a member of the wrong type fails.
ordered_json encodeCacheData(const cacheData& d);
Result<cacheData> decodeCacheData(const ordered_json& j);

ordered_json encodeSubscriptionMeta(const contracts::SubscriptionMeta& m);
Result<contracts::SubscriptionMeta> decodeSubscriptionMeta(const ordered_json& j);
ordered_json encodeSubscriptionList(const contracts::SubscriptionList& e);
Result<contracts::SubscriptionList> decodeSubscriptionList(const ordered_json& j);

}  // namespace orvo::cache
