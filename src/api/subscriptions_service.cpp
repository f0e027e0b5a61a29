/*
 * Serves a provider's subscriptions cache-first. Get picks the autoupdate interval and gets the
 * entry list through loadEntries, from the cache or the provider API. It then builds subscriptions
 * whose bodies come from loadProfileBody, which downloads or reads each body by URL. Network
 * results are written back into the cache, and failures fall back to cached copies where they
 * exist. RefreshStaleProfiles reuses loadProfileBody to renew only missing or aged bodies. The
 * mutex guards only the base context. The memo lives as long as the service, so repeated calls do
 * not parse unchanged bodies again.
 */
#include "api/subscriptions_service.h"

#include <fmt/format.h>

#include "vpn/subscription.h"

namespace orvo::api {
namespace {

constexpr const char* kSource = "subscriptions";

}  // namespace

// A null clock is replaced by the default one, so clock_ is never null afterwards.
SubscriptionsService::SubscriptionsService(std::shared_ptr<const ProvidersClient> api,
                                           std::shared_ptr<const contracts::AuthProvider> auth,
                                           std::shared_ptr<const i18n::LocaleService> locale,
                                           std::shared_ptr<cache::CacheService> cache,
                                           std::shared_ptr<const Clock> clock)
    : api_(std::move(api)),
      auth_(std::move(auth)),
      locale_(std::move(locale)),
      cache_(std::move(cache)),
      clock_(clock ? std::move(clock) : DefaultClock()),
      memo_(std::make_unique<parseMemo>()) {}

void SubscriptionsService::SetBaseContext(Context ctx) {
  std::lock_guard lock(mu_);
  baseCtx_ = std::move(ctx);
}

// Returns a copy taken under the lock, so a download can keep using its context while
// SetBaseContext replaces it on another thread.
Context SubscriptionsService::baseContext() const {
  std::lock_guard lock(mu_);
  return baseCtx_;
}

// Without a locale service, the key itself serves as the message.
std::string SubscriptionsService::t(std::string_view key) const {
  return locale_ ? locale_->T(key) : std::string(key);
}

// Falls back to "ru" when no locale service is set.
std::string SubscriptionsService::lang() const { return locale_ ? locale_->Get() : "ru"; }

SubscriptionsOutcome SubscriptionsService::Get(const std::string& providerID, bool force,
                                               const applog::AppLogger& log) {
  std::optional<cache::CachedSubscriptionSet> set;
  // The set is read once, and that one snapshot is passed to every later step.
  if (cache_) set = cache_->Subscriptions(providerID);
  const int64_t hours = resolveAutoupdate(providerID, set);
  auto entries = loadEntries(providerID, force, hours, set, log);
  // A transport error gives null subscriptions plus the error. A refusal gives an empty list and
  // no error. A successful empty list gives Success true.
  if (!entries) {
    return {GetSubscriptionsResult{false, t("subscriptions.fetch_failed"), {}, std::nullopt},
            {},
            entries.error()};
  }
  if (entries->refused) {
    return {
        GetSubscriptionsResult{false, t("common.something_wrong"), {}, std::vector<Subscription>{}}, {}, {}};
  }
  if (entries->entries.empty()) {
    log.Info(kSource, "no_entries", "provider_id=" + providerID);
    return {GetSubscriptionsResult{true, {}, {}, std::vector<Subscription>{}}, {}, {}};
  }
  const std::string hwid = auth_ ? auth_->GetHwid() : std::string();
  const std::string language = lang();
  // A plain request whose list came from the cache reads bodies from the
  // cache only; a freshly fetched list downloads every body.
  const bool network = force || !entries->fromCache;
  auto [subs, profiles] = buildSubscriptions(
      providerID, entries->entries,
      [&](const contracts::SubscriptionList& e) {
        return loadProfileBody(providerID, e.URL, network, hwid, set, language, log);
      },
      log, memo_.get());
  log.Info(kSource, "loaded",
           fmt::format("subscriptions={} servers={} autoupdate={}h force={}", subs.size(), profiles.size(),
                       hours, force));
  return {GetSubscriptionsResult{true, {}, {}, std::move(subs)}, std::move(profiles), {}};
}

int64_t SubscriptionsService::resolveAutoupdate(
    const std::string& providerID, const std::optional<cache::CachedSubscriptionSet>& set) const {
  if (cache_) {
    // The cached user provider list takes precedence over the interval stored with the
    // subscription set. When neither gives a positive value, the interval is 1 hour.
    if (auto view = cache_->ProvidersByUser(); view && !view->Data.empty()) {
      if (int64_t h = cache::ExtractAutoupdate(view->Data, providerID); h > 0) return h;
    }
  }
  if (set && set->Autoupdate > 0) return set->Autoupdate;
  return 1;
}

Result<SubscriptionsService::entriesResult> SubscriptionsService::loadEntries(
    const std::string& providerID, bool force, int64_t hours,
    const std::optional<cache::CachedSubscriptionSet>& set, const applog::AppLogger& log) {
  // A cached set with an empty list counts as no cache.
  const bool cached = set && !set->List.empty();
  // Called only when cached is true, so set is present. A stale list is marked fromCache, so
  // bodies are downloaded only if the request was forced.
  auto stale = [&]() -> entriesResult {
    log.Warn(kSource, "stale_entries", fmt::format("count={}", set->List.size()));
    return {set->List, true, false};
  };
  // A plain request with a cached list returns at once, without any network call.
  if (!force && cached) {
    log.Info(kSource, "cache_hit", fmt::format("provider_id={} count={}", providerID, set->List.size()));
    return entriesResult{set->List, true, false};
  }
  std::vector<contracts::SubscriptionList> fetched;
  // Per the Decoder contract, this runs only on a successful answer whose data is present and
  // non-null. A non-array value or a failed conversion turns the call into Success false.
  auto decode = [&fetched](const json& data) -> Status {
    if (!data.is_array()) return Failf("json: cannot decode {} into a subscription list", data.type_name());
    try {
      fetched = data.get<std::vector<contracts::SubscriptionList>>();
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    return Ok();
  };
  // A missing client is handled like a transport error.
  auto call = api_ ? api_->Call(providerID, "api_get_subscriptions", json::object(), decode, log)
                   : Result<ProviderAPICallResult>(Fail("api: no provider client"));
  if (!call) {
    log.Error(kSource, "entries_failed", call.error().message());
    // With no cached list, the error goes up to Get, which reports fetch_failed.
    if (!cached) return std::unexpected(call.error());
    return stale();
  }
  if (call->Success) {
    log.Info(kSource, "entries_fetched", fmt::format("provider_id={} count={}", providerID, fetched.size()));
    // Only a successful fetch replaces the cached list, which is stored with the interval narrowed
    // to int.
    if (cache_) cache_->SetSubscriptionList(providerID, fetched, static_cast<int>(hours));
    return entriesResult{std::move(fetched), false, false};
  }
  log.Warn(kSource, "entries_not_success", call->Msg);
  // A refusal with nothing cached is reported through refused, not as an error.
  if (!cached) return entriesResult{{}, false, true};
  return stale();
}

LoadedBody SubscriptionsService::loadProfileBody(const std::string& providerID, const std::string& url,
                                                 bool networkAllowed, const std::string& hwid,
                                                 const std::optional<cache::CachedSubscriptionSet>& set,
                                                 const std::string& language, const applog::AppLogger& log) {
  // p points into the caller's set and is valid only for this call.
  const cache::CachedSubscriptionProfile* p = nullptr;
  if (set) {
    if (auto it = set->Profiles.find(url); it != set->Profiles.end()) p = &it->second;
  }
  // Called only on paths where p is non-null.
  auto age = [&] { return fmt::format("age={}s", clock_->UnixNow() - p->FetchedAt); };
  if (networkAllowed) {
    auto fetched = vpn::FetchSubscriptionRaw(baseContext(), url, hwid, language, UserAgent());
    if (fetched) {
      if (cache_) cache_->SetSubscriptionProfile(providerID, url, fetched->body, fetched->meta);
      return {true, std::move(fetched->body), fetched->meta};
    }
    log.Error(kSource, "profile_failed", fetched.error().message());
    // With no cached copy, ok stays false and buildSubscriptions drops the entry.
    if (p == nullptr) return {};
    log.Warn(kSource, "stale_profile", age());
    return {true, p->Body, p->Meta};
  }
  // In the offline path only the cache can supply the body.
  if (p == nullptr) {
    log.Warn(kSource, "cache_miss", "network_disabled");
    return {};
  }
  log.Info(kSource, "profile_cache_hit", age());
  return {true, p->Body, p->Meta};
}

bool SubscriptionsService::RefreshStaleProfiles(const std::string& providerID, int64_t hours,
                                                const applog::AppLogger& log) {
  // Without a cache there is nothing to measure or renew, so the result is false.
  if (!cache_) return false;
  // Takes a fresh snapshot, independent of any earlier Get.
  auto set = cache_->Subscriptions(providerID);
  if (!set || set->List.empty()) return false;
  const std::string hwid = auth_ ? auth_->GetHwid() : std::string();
  const std::string language = lang();
  bool loaded = false;
  // A body is skipped when cache::ProfileIsStale reports it fresh. A missing body is always
  // fetched.
  for (const auto& e : set->List) {
    if (auto it = set->Profiles.find(e.URL);
        it != set->Profiles.end() && !cache::ProfileIsStale(it->second.FetchedAt, hours, clock_->UnixNow())) {
      continue;
    }
    // Network is forced. ok is also true when the download failed but a cached copy existed, so
    // loaded counts that case too.
    if (loadProfileBody(providerID, e.URL, true, hwid, set, language, log).ok) {
      log.Info("autoupdate", "profile_refreshed", "provider_id=" + providerID);
      loaded = true;
    }
  }
  return loaded;
}

}  // namespace orvo::api
