// A provider's subscriptions for the page and its runnable servers for the
// tunnel, cache-first: a plain request makes no network call when the list
// and bodies are cached; a forced one fetches everything again and falls
// back to the cache item by item. RefreshStaleProfiles renews old bodies in
// the background.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/parse_memo.h"
#include "api/providers.h"
#include "api/subscriptions_types.h"
#include "applog/app_logger.h"
#include "cache/cache_service.h"
#include "contracts/contracts.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "i18n/locale_service.h"
#include "vpn/profiles.h"

namespace orvo::api {

// What Get gives back: the page's result, the profiles numbered across the
// provider, and the error behind a failed result (empty otherwise).
struct SubscriptionsOutcome {
  GetSubscriptionsResult Result;
  std::vector<vpn::ServerProfile> Profiles;
  Error Err;
};

class SubscriptionsService {
 public:
  // cache may be null (every request then goes to the network).
  SubscriptionsService(std::shared_ptr<const ProvidersClient> api,
                       std::shared_ptr<const contracts::AuthProvider> auth,
                       std::shared_ptr<const i18n::LocaleService> locale,
                       std::shared_ptr<cache::CacheService> cache,
                       std::shared_ptr<const Clock> clock = DefaultClock());

  // Body downloads end when ctx does (the application's network context).
  void SetBaseContext(Context ctx);

  SubscriptionsOutcome Get(const std::string& providerID, bool force, const applog::AppLogger& log);
  // Downloads the listed bodies that are missing or older than hours; true
  // when any body was obtained.
  bool RefreshStaleProfiles(const std::string& providerID, int64_t hours, const applog::AppLogger& log);

  struct entriesResult {
    std::vector<contracts::SubscriptionList> entries;
    bool fromCache = false;
    bool refused = false;
  };
  int64_t resolveAutoupdate(const std::string& providerID,
                            const std::optional<cache::CachedSubscriptionSet>& set) const;
  Result<entriesResult> loadEntries(const std::string& providerID, bool force, int64_t hours,
                                    const std::optional<cache::CachedSubscriptionSet>& set,
                                    const applog::AppLogger& log);
  LoadedBody loadProfileBody(const std::string& providerID, const std::string& url, bool networkAllowed,
                             const std::string& hwid, const std::optional<cache::CachedSubscriptionSet>& set,
                             const std::string& lang, const applog::AppLogger& log);

 private:
  std::string t(std::string_view key) const;
  std::string lang() const;
  Context baseContext() const;

  std::shared_ptr<const ProvidersClient> api_;
  std::shared_ptr<const contracts::AuthProvider> auth_;
  std::shared_ptr<const i18n::LocaleService> locale_;
  std::shared_ptr<cache::CacheService> cache_;
  std::shared_ptr<const Clock> clock_;
  std::unique_ptr<parseMemo> memo_;
  mutable std::mutex mu_;  // guards baseCtx_
  Context baseCtx_ = Context::Background();
};

}  // namespace orvo::api
