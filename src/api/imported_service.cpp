/*
 * Imports subscription links and serves them as providers. Import downloads a link, accepts it
 * only when the body looks like JSON and parses into servers, and stores it under the link's host.
 * Get rebuilds subscriptions from the stored keys, loading each body through loadKeyBody and the
 * shared parse memo. fetchKey is the single path that downloads a key again and writes the body
 * back to the store. Every download uses the context set through SetBaseContext, read under mu_,
 * and sends the device id and the current language.
 */
#include "api/imported_service.h"

#include <fmt/format.h>

#include "api/client.h"
#include "cache/cache_service.h"
#include "core/strings.h"
#include "vpn/subscription.h"

namespace orvo::api {
namespace {

constexpr const char* kSource = "imported";

// Every failure carries only a localized message and no data.
contracts::APIResult failure(std::string msg) { return contracts::APIResult{false, std::move(msg), {}}; }

}  // namespace

ordered_json importedProviderToJSON(const ImportedProvider& p) {
  ordered_json j = ordered_json::object();
  j["provider_id"] = p.ProviderID;
  j["name"] = p.Name;
  j["imported"] = p.Imported;
  if (!p.Announce.empty()) j["announce"] = p.Announce;
  return j;
}

// A null clock falls back to DefaultClock(), so clock_ is always set; memo_ is created here and
// reused by every Get.
ImportedService::ImportedService(std::shared_ptr<imported::Store> store,
                                 std::shared_ptr<const contracts::AuthProvider> auth,
                                 std::shared_ptr<const i18n::LocaleService> locale,
                                 std::shared_ptr<const Clock> clock)
    : store_(std::move(store)),
      auth_(std::move(auth)),
      locale_(std::move(locale)),
      clock_(clock ? std::move(clock) : DefaultClock()),
      memo_(std::make_unique<parseMemo>()) {}

void ImportedService::SetBaseContext(Context ctx) {
  std::lock_guard lock(mu_);
  baseCtx_ = std::move(ctx);
}

// Returns a copy taken under the lock, so a concurrent SetBaseContext does not alter the context a
// started download already holds.
Context ImportedService::baseContext() const {
  std::lock_guard lock(mu_);
  return baseCtx_;
}

std::string ImportedService::t(std::string_view key) const {
  // Without a locale service the key itself is shown as the text.
  return locale_ ? locale_->T(key) : std::string(key);
}

std::string ImportedService::lang() const { return locale_ ? locale_->Get() : "ru"; }

contracts::APIResult ImportedService::Import(std::string_view rawLink, const applog::AppLogger& log) {
  const std::string link = TrimSpace(rawLink);
  if (link.empty()) return failure(t("import.enter_link"));
  // Only http and https links are accepted; any other scheme fails with the same message as a
  // failed download.
  if (!StartsWith(link, "http://") && !StartsWith(link, "https://"))
    return failure(t("import.key_load_failed"));
  // The host names the provider, so a link whose host cannot be extracted is refused before any
  // download.
  const std::string host = imported::HostFromURL(link);
  if (host.empty()) return failure(t("import.key_load_failed"));

  const std::string hwid = auth_ ? auth_->GetHwid() : std::string();
  auto fetched = vpn::FetchSubscriptionRaw(baseContext(), link, hwid, lang(), UserAgent());
  if (!fetched) {
    log.Error(kSource, "fetch_failed", fetched.error().message());
    return failure(t("import.key_load_failed"));
  }
  if (!isJSONBody(fetched->body)) {
    log.Warn(kSource, "not_json", "host=" + host);
    return failure(t("import.key_load_failed"));
  }
  // A body without a single usable server is refused: such a key could never
  // connect.
  auto parsed = vpn::ParseProfilesFromBytes(fetched->body, log);
  // The parsed servers are used only to refuse the key and to count servers in the log; the raw
  // body is what gets stored.
  if (!parsed) {
    log.Error(kSource, "parse_failed", parsed.error().message());
    return failure(t("import.key_load_failed"));
  }
  // The stored header prefers the subscription's title and falls back to the host when the title
  // is blank.
  std::string header = TrimSpace(fetched->meta.Title);
  if (header.empty()) header = host;
  const std::string id = store_->UpsertKey(host, link, header, fetched->body, fetched->meta);
  // An empty id from the store means the upsert did not happen.
  if (id.empty()) return failure(t("common.something_wrong"));
  log.Info(kSource, "key_imported", fmt::format("provider_id={} servers={}", id, parsed->size()));
  return contracts::APIResult{true, t("import.imported"), json{{"provider_id", id}}};
}

std::vector<ImportedProvider> ImportedService::Providers() const {
  std::vector<ImportedProvider> out;
  // Every stored provider is listed as imported, with the first announcement found among its keys.
  for (const auto& p : store_->List()) out.push_back({p.ProviderID, p.Name, true, importedAnnounce(p.Keys)});
  return out;
}

bool ImportedService::Has(std::string_view providerID) const { return store_->Has(providerID); }

std::pair<GetSubscriptionsResult, std::vector<vpn::ServerProfile>> ImportedService::Get(
    std::string_view providerID, bool force, const applog::AppLogger& log) {
  auto provider = store_->Get(providerID);
  // An unknown provider id is still a success, with no subscriptions and no servers, rather than
  // an error.
  if (!provider) return {GetSubscriptionsResult{true, {}, {}, std::vector<Subscription>{}}, {}};
  std::vector<contracts::SubscriptionList> entries;
  for (const auto& k : provider->Keys) {
    // Each key's title is decoded; a blank one falls back to the provider's name.
    std::string header = vpn::DecodeProfileTitle(k.Header);
    if (header.empty()) header = provider->Name;
    entries.push_back({k.URL, header, std::nullopt});
  }
  // The loader captures provider by reference, which stays valid for the whole call; the memo
  // avoids parsing unchanged bodies again.
  auto [subs, profiles] = buildSubscriptions(
      providerID, entries,
      [&](const contracts::SubscriptionList& e) { return loadKeyBody(*provider, e.URL, force, log); }, log,
      memo_.get());
  log.Info(
      kSource, "loaded",
      fmt::format("provider_id={} subscriptions={} servers={}", providerID, subs.size(), profiles.size()));
  return {GetSubscriptionsResult{true, {}, {}, std::move(subs)}, std::move(profiles)};
}

LoadedBody ImportedService::loadKeyBody(const imported::Provider& provider, std::string_view link, bool force,
                                        const applog::AppLogger& log) {
  const imported::Key* k = nullptr;
  for (const auto& key : provider.Keys) {
    if (key.URL == link) {
      k = &key;
      break;
    }
  }
  // A forced load downloads first; when that fails it falls back to the stored body with a
  // warning, and a link not among the keys yields an empty, not-ok result.
  if (force) {
    LoadedBody fresh = fetchKey(provider.ProviderID, link, log);
    if (fresh.ok) return fresh;
    if (k == nullptr) return {};
    log.Warn(kSource, "stale_profile", "provider_id=" + provider.ProviderID);
    return {true, k->Body, k->Meta};
  }
  // Without force nothing is downloaded; only the stored body is served.
  if (k == nullptr) return {};
  return {true, k->Body, k->Meta};
}

LoadedBody ImportedService::fetchKey(std::string_view providerID, std::string_view link,
                                     const applog::AppLogger& log) {
  const std::string hwid = auth_ ? auth_->GetHwid() : std::string();
  auto fetched = vpn::FetchSubscriptionRaw(baseContext(), link, hwid, lang(), UserAgent());
  if (!fetched) {
    log.Error(kSource, "profile_failed", fetched.error().message());
    return {};
  }
  if (!isJSONBody(fetched->body)) {
    log.Warn(kSource, "not_json", "provider_id=" + std::string(providerID));
    return {};
  }
  // The store is updated before returning, so later non-forced loads see the new body; only the
  // JSON shape is checked here, not the parse.
  store_->SetKeyBody(providerID, link, fetched->body, fetched->meta);
  return {true, std::move(fetched->body), fetched->meta};
}

bool ImportedService::RefreshStaleProfiles(std::string_view providerID, const applog::AppLogger& log) {
  auto provider = store_->Get(providerID);
  if (!provider) return false;
  bool refreshed = false;
  const int64_t now = clock_->UnixNow();
  for (const auto& k : provider->Keys) {
    // Each stale key is downloaded on its own; one failure does not stop the others, and the
    // result is true when at least one download succeeded.
    if (!cache::ProfileIsStale(k.FetchedAt, 1, now)) continue;
    if (fetchKey(provider->ProviderID, k.URL, log).ok) {
      log.Info(kSource, "profile_refreshed", "provider_id=" + provider->ProviderID);
      refreshed = true;
    }
  }
  return refreshed;
}

std::string importedAnnounce(const std::vector<imported::Key>& keys) {
  for (const auto& k : keys) {
    // Each announcement is trimmed before decoding; the keys are scanned in order and the first
    // non-empty result wins.
    std::string a = vpn::DecodeProfileTitle(TrimSpace(k.Meta.Announce));
    if (!a.empty()) return a;
  }
  return {};
}

bool isJSONBody(std::string_view body) {
  auto t = TrimSpaceView(body);
  // Only the first non-blank character is checked, so a body such as "[x" passes here and is left
  // to the parser to refuse.
  return !t.empty() && (t.front() == '[' || t.front() == '{');
}

}  // namespace orvo::api
