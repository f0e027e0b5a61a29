/*
 * Holds one user's cached backend answers in memory behind a single mutex and writes the whole
 * record to the file after each change. LoadFor resets memory and adopts the stored record only
 * when its e-mail matches. The setters stamp entries with the injected clock and save while still
 * holding the lock. The provider list stays raw JSON text, so upsert and remove decode it, edit
 * the "providers" array and encode it again.
 */
#include "cache/cache_service.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/strings.h"
#include "core/unicode_fold.h"
#include "storage/storage.h"

namespace orvo::cache {
namespace {

constexpr const char* kSource = "cache";

// A provider object's "provider_id" as text: a text as it stands, a whole
// number as its digits; missing or null is empty. Trimmed.
std::string providerIDText(const ordered_json& obj) {
  // Ids match across forms: "7", " 7 ", 7 and 7.0 all give "7", so upsert and remove find an entry
  // whatever type the backend used.
  auto it = obj.find("provider_id");
  if (it == obj.end() || it->is_null()) return {};
  const auto& v = *it;
  std::string s;
  if (v.is_string()) {
    s = v.get<std::string>();
  } else if (v.is_number_integer()) {
    s = v.dump();
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    // Whole floats below 1e18 in size print as integers, e.g. 42.0 gives "42"; other floats keep
    // fmt's form, e.g. 42.5 gives "42.5".
    s = (std::trunc(d) == d && std::abs(d) < 1e18) ? fmt::format("{}", static_cast<int64_t>(d))
                                                   : fmt::format("{}", d);
  } else {
    // Booleans and other values fall back to their JSON text, e.g. true gives "true".
    s = v.dump();
  }
  return TrimSpace(s);
}

}  // namespace

CacheService::CacheService(std::string path, applog::AppLogger logger, std::shared_ptr<const Clock> clock)
    : path_(std::move(path)), logger_(std::move(logger)), clock_(clock ? std::move(clock) : DefaultClock()) {}

void CacheService::LoadFor(const std::string& email) {
  std::lock_guard lock(mu_);
  // Memory is reset first, so any early return (no path, an unreadable or undecodable file,
  // another owner) leaves an empty record for email.
  data_ = cacheData{};
  data_.Email = email;
  if (path_.empty()) return;
  ordered_json stored;
  if (!storage::ReadJSON(path_, stored)) return;
  auto rec = decodeCacheData(stored);
  if (!rec) return;
  // Another user's cache is never shown; their file is replaced at the
  // first save.
  if (!EqualFoldUnicode(TrimSpaceView(rec->Email), TrimSpaceView(email))) return;
  data_ = std::move(*rec);
}

void CacheService::Clear() {
  std::lock_guard lock(mu_);
  data_ = cacheData{};
  if (path_.empty()) return;
  // Memory is already empty when removal fails; the failure is only logged.
  if (auto s = storage::Remove(path_); !s) logger_.Warn(kSource, "clear_failed", s.error().message());
}

std::string CacheService::Email() const {
  std::lock_guard lock(mu_);
  return data_.Email;
}

std::optional<ProvidersListView> CacheService::ProvidersByUser() const {
  std::lock_guard lock(mu_);
  if (!data_.Providers) return std::nullopt;
  return ProvidersListView{data_.Providers->FetchedAt, data_.Providers->Data};
}

void CacheService::SetProvidersByUser(std::string_view raw) {
  std::lock_guard lock(mu_);
  data_.Providers = cachedProvidersList{clock_->UnixNow(), std::string(raw)};
  saveLocked();
}

Status CacheService::storeProvidersJSONLocked(const ordered_json& root) {
  std::string text;
  try {
    // Compact output with the strict handler, which throws on invalid UTF-8 in strings; the
    // exception becomes an error and data_ is left unchanged.
    text = root.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const std::exception& e) {
    return Failf("cache: encode providers: {}", e.what());
  }
  data_.Providers = cachedProvidersList{clock_->UnixNow(), std::move(text)};
  return Ok();
}

Result<bool> CacheService::UpsertProviderInUserCache(const ordered_json& provider) {
  if (!provider.is_object()) return Fail("provider is nil");
  const std::string id = providerIDText(provider);
  if (id.empty()) return Fail("provider_id is empty");

  std::lock_guard lock(mu_);
  ordered_json root = ordered_json::object();
  if (data_.Providers && !data_.Providers->Data.empty()) {
    auto decoded = DecodeOrderedJSON(data_.Providers->Data);
    // Stored text that does not decode to an object is replaced by a fresh object; other top-level
    // members of a decodable object are kept.
    if (decoded && decoded->is_object()) root = std::move(*decoded);
  }
  ordered_json providers = ordered_json::array();
  if (auto it = root.find("providers"); it != root.end() && it->is_array()) providers = std::move(*it);

  bool added = true;
  // Only the first entry with the same id is replaced; later duplicates stay as they are.
  for (auto& p : providers) {
    if (p.is_object() && providerIDText(p) == id) {
      p = provider;
      added = false;
      break;
    }
  }
  if (added) providers.push_back(provider);
  root["providers"] = std::move(providers);
  if (auto s = storeProvidersJSONLocked(root); !s) return std::unexpected(s.error());
  saveLocked();
  return added;
}

Result<bool> CacheService::RemoveProviderFromUserCache(std::string_view providerID) {
  const std::string id = TrimSpace(providerID);
  if (id.empty()) return Fail("provider_id is empty");

  std::lock_guard lock(mu_);
  // With no list there is nothing to drop, yet the provider's subscription set is still erased and
  // saved, and the result is false.
  if (!data_.Providers || data_.Providers->Data.empty()) {
    data_.Subscriptions.erase(id);
    saveLocked();
    return false;
  }
  auto decoded = DecodeOrderedJSON(data_.Providers->Data);
  // An undecodable list fails without touching the cache; a list with no providers array reports
  // false and keeps the subscription set.
  if (!decoded) return std::unexpected(decoded.error());
  ordered_json root = std::move(*decoded);
  if (!root.is_object()) return Fail("cache: provider list is not an object");
  auto it = root.find("providers");
  if (it == root.end() || !it->is_array()) return false;

  ordered_json kept = ordered_json::array();
  bool dropped = false;
  // Every entry with the id is dropped, not only the first.
  for (auto& p : *it) {
    if (p.is_object() && providerIDText(p) == id) {
      dropped = true;
      continue;
    }
    kept.push_back(std::move(p));
  }
  if (!dropped) return false;
  root["providers"] = std::move(kept);
  if (auto s = storeProvidersJSONLocked(root); !s) return std::unexpected(s.error());
  data_.Subscriptions.erase(id);
  saveLocked();
  return true;
}

std::vector<ProviderAutoupdate> CacheService::ListProvidersAutoupdate() const {
  // The lock is held only while the text is copied; decoding runs unlocked, and any decode error
  // yields an empty list.
  auto view = ProvidersByUser();
  if (!view || view->Data.empty()) return {};
  auto entries = decodeProvidersAutoupdate(view->Data);
  if (!entries) return {};
  return std::move(*entries);
}

std::optional<CachedSubscriptionSet> CacheService::Subscriptions(const std::string& providerID) const {
  std::lock_guard lock(mu_);
  auto it = data_.Subscriptions.find(providerID);
  if (it == data_.Subscriptions.end()) return std::nullopt;
  return it->second;
}

void CacheService::SetSubscriptionList(const std::string& providerID,
                                       const std::vector<contracts::SubscriptionList>& list, int hours) {
  std::lock_guard lock(mu_);
  CachedSubscriptionSet next;
  next.FetchedAt = clock_->UnixNow();
  // A non-positive interval is stored as 1 hour.
  next.Autoupdate = hours > 0 ? hours : 1;
  next.List = list;
  if (auto it = data_.Subscriptions.find(providerID); it != data_.Subscriptions.end()) {
    // A body survives only if its URL is still listed, e.g. bodies for a and b with a new list [b,
    // c] keep only b.
    std::set<std::string_view> urls;
    for (const auto& e : list) urls.insert(e.URL);
    for (auto& [url, p] : it->second.Profiles) {
      if (urls.contains(url)) next.Profiles.emplace(url, std::move(p));
    }
  }
  data_.Subscriptions[providerID] = std::move(next);
  saveLocked();
}

void CacheService::SetSubscriptionProfile(const std::string& providerID, const std::string& url,
                                          std::string_view body, const contracts::SubscriptionMeta& meta) {
  std::lock_guard lock(mu_);
  auto [it, created] = data_.Subscriptions.try_emplace(providerID);
  // A set made only to hold a body gets FetchedAt 0, marking its list as never fetched, and the
  // 1-hour default.
  if (created) {
    it->second.FetchedAt = 0;
    it->second.Autoupdate = 1;
  }
  it->second.Profiles[url] = CachedSubscriptionProfile{clock_->UnixNow(), std::string(body), meta};
  saveLocked();
}

// Runs with mu_ held by the caller; encodeCacheData can throw on unparsable provider text, which
// is caught and logged like a write failure.
void CacheService::saveLocked() {
  if (path_.empty()) return;
  Status s;
  try {
    s = storage::WriteJSON(path_, encodeCacheData(data_));
  } catch (const std::exception& e) {
    s = Failf("cache: encode: {}", e.what());
  }
  if (!s) logger_.Warn(kSource, "persist_failed", s.error().message());
}

Result<std::vector<ProviderAutoupdate>> decodeProvidersAutoupdate(std::string_view providersJSON) {
  auto decoded = DecodeJSON(providersJSON);
  if (!decoded) return std::unexpected(decoded.error());
  const json& root = *decoded;
  if (root.is_null()) return std::vector<ProviderAutoupdate>{};
  if (!root.is_object()) return Fail("cache: provider list is not an object");
  std::vector<ProviderAutoupdate> out;
  auto it = root.find("providers");
  if (it == root.end() || it->is_null()) return out;
  if (!it->is_array()) return Fail("cache: providers is not an array");
  for (const auto& p : *it) {
    ProviderAutoupdate e;
    // A null entry is kept as an entry with an empty id and interval 0.
    if (!p.is_null()) {
      if (!p.is_object()) return Fail("cache: provider is not an object");
      if (auto id = p.find("provider_id"); id != p.end() && !id->is_null()) {
        // Unlike providerIDText, a numeric id here fails the whole decode.
        if (!id->is_string()) return Fail("cache: provider_id is not a string");
        e.ProviderID = id->get<std::string>();
      }
      if (auto au = p.find("autoupdate"); au != p.end() && !au->is_null()) {
        if (!au->is_number_integer()) return Fail("cache: autoupdate is not an integer");
        e.Autoupdate = au->get<int64_t>();
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

int64_t ExtractAutoupdate(std::string_view providersJSON, std::string_view providerID) {
  auto entries = decodeProvidersAutoupdate(providersJSON);
  if (!entries) return 1;
  for (const auto& e : *entries) {
    // The first exact, untrimmed id match wins; e.g. an interval of 6 gives 6, while 0 or -2 gives
    // 1.
    if (e.ProviderID == providerID) return e.Autoupdate > 0 ? e.Autoupdate : 1;
  }
  return 1;
}

bool ProfileIsStale(int64_t fetchedAt, int64_t hours, int64_t now) {
  // Zero or negative means never fetched, so the body is always stale.
  if (fetchedAt < 1) return true;
  const int64_t h = std::max<int64_t>(hours, 1);
  // An interval beyond any clock's reach never runs out.
  if (h > std::numeric_limits<int64_t>::max() / 3600) return false;
  // Strictly greater: a body fetched at 1000 with 2 hours is fresh at 8200 (7200 s elapsed) and
  // stale at 8201.
  return now - fetchedAt > h * 3600;
}

bool ProfileIsStale(int64_t fetchedAt, int64_t hours) { return ProfileIsStale(fetchedAt, hours, UnixNow()); }

}  // namespace orvo::cache
