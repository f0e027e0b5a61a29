/*
 * Keeps imported keys in memory as storeData and mirrors them to one JSON file through
 * storage::ReadJSON and WriteJSON. Every public Store method takes mu_, and findLocked and
 * saveLocked expect the lock to be held already. Each mutating method that changes something calls
 * saveLocked before it returns, so the file follows every change. Decoding is all-or-nothing: one
 * malformed provider or key rejects the whole record, and Load replaces the memory copy only when
 * everything decodes. Providers are matched by their exact id after trimming, and keys by their
 * exact trimmed URL.
 */
#include "imported/store.h"

#include <algorithm>
#include <utility>

#include <curl/curl.h>

#include "cache/cache_types.h"
#include "core/strings.h"
#include "storage/storage.h"

namespace orvo::imported {
namespace {

constexpr const char* kSource = "imported";

Status readString(const ordered_json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  // An absent or null field leaves out unchanged, so the struct default stays; only a value that
  // is present and not a string is an error.
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Failf("imported: {} is not a string", key);
  out = it->get<std::string>();
  return Ok();
}

Result<Key> decodeKey(const ordered_json& j) {
  Key k;
  // A null entry decodes to an empty Key and is kept rather than dropped.
  if (j.is_null()) return k;
  if (!j.is_object()) return Fail("imported: key is not an object");
  if (auto s = readString(j, "url", k.URL); !s) return std::unexpected(s.error());
  if (auto s = readString(j, "header", k.Header); !s) return std::unexpected(s.error());
  if (auto s = readString(j, "body", k.Body); !s) return std::unexpected(s.error());
  if (auto it = j.find("fetched_at"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) return Fail("imported: fetched_at is not an integer");
    k.FetchedAt = it->get<int64_t>();
  }
  // Unlike the string fields, a present meta is handed on even when it is null; what that gives
  // depends on decodeSubscriptionMeta.
  if (auto it = j.find("meta"); it != j.end()) {
    auto m = cache::decodeSubscriptionMeta(*it);
    if (!m) return std::unexpected(m.error());
    k.Meta = std::move(*m);
  }
  return k;
}

}  // namespace

// Every field of each key is written whether or not it is empty, so a decoded record encodes back
// to the same shape.
ordered_json encodeStoreData(const storeData& d) {
  ordered_json providers = ordered_json::array();
  for (const auto& p : d.Providers) {
    ordered_json pj = ordered_json::object();
    pj["provider_id"] = p.ProviderID;
    pj["name"] = p.Name;
    ordered_json keys = ordered_json::array();
    for (const auto& k : p.Keys) {
      ordered_json kj = ordered_json::object();
      kj["url"] = k.URL;
      kj["header"] = k.Header;
      kj["fetched_at"] = k.FetchedAt;
      kj["body"] = k.Body;
      kj["meta"] = cache::encodeSubscriptionMeta(k.Meta);
      keys.push_back(std::move(kj));
    }
    pj["keys"] = std::move(keys);
    providers.push_back(std::move(pj));
  }
  ordered_json j = ordered_json::object();
  j["providers"] = std::move(providers);
  return j;
}

Result<storeData> decodeStoreData(const ordered_json& j) {
  storeData d;
  if (!j.is_object()) return Fail("imported: record is not an object");
  auto it = j.find("providers");
  if (it == j.end() || it->is_null()) return d;
  if (!it->is_array()) return Fail("imported: providers is not an array");
  for (const auto& pj : *it) {
    // The store never writes a null provider; one found in a file is dropped.
    if (pj.is_null()) continue;
    if (!pj.is_object()) return Fail("imported: provider is not an object");
    Provider p;
    if (auto s = readString(pj, "provider_id", p.ProviderID); !s) return std::unexpected(s.error());
    if (auto s = readString(pj, "name", p.Name); !s) return std::unexpected(s.error());
    if (auto kit = pj.find("keys"); kit != pj.end() && !kit->is_null()) {
      if (!kit->is_array()) return Fail("imported: keys is not an array");
      for (const auto& kj : *kit) {
        auto k = decodeKey(kj);
        if (!k) return std::unexpected(k.error());
        p.Keys.push_back(std::move(*k));
      }
    }
    d.Providers.push_back(std::move(p));
  }
  return d;
}

std::string ProviderID(std::string_view host) {
  // For example, " Example.COM " gives "imported:example.com".
  std::string h = ToLowerASCII(TrimSpaceView(host));
  if (h.empty()) return {};
  return "imported:" + h;
}

std::string HostFromURL(std::string_view link) {
  const std::string trimmed = TrimSpace(link);
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string host;
  // CURLU_NON_SUPPORT_SCHEME lets links whose scheme curl does not support still parse, so their
  // host can be read.
  if (curl_url_set(u, CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h != nullptr) {
      host = h;
      curl_free(h);
    }
  }
  // The handle is released on every path after the attempt, whether or not parsing succeeded.
  curl_url_cleanup(u);
  // Strips the brackets from an IPv6 literal, so "[::1]" gives "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return ToLowerASCII(TrimSpaceView(host));
}

Store::Store(std::string path, applog::AppLogger logger, std::shared_ptr<const Clock> clock)
    : path_(std::move(path)), logger_(std::move(logger)), clock_(clock ? std::move(clock) : DefaultClock()) {}

std::shared_ptr<Store> NewStore(applog::AppLogger logger, std::shared_ptr<const Clock> clock) {
  // Load runs before the pointer is shared, so callers see the persisted keys from the start.
  auto s = std::make_shared<Store>(storage::DataPath("imported.enc"), std::move(logger), std::move(clock));
  s->Load();
  return s;
}

void Store::Load() {
  std::lock_guard lock(mu_);
  if (path_.empty()) return;
  ordered_json stored;
  // A missing, unreadable or undecodable file leaves data_ as it was, and nothing is logged.
  if (!storage::ReadJSON(path_, stored)) return;
  auto rec = decodeStoreData(stored);
  if (!rec) return;
  data_ = std::move(*rec);
}

Provider* Store::findLocked(std::string_view providerID) {
  // Reuses the const search; casting away const is sound here because this overload is reached
  // only on a non-const Store.
  return const_cast<Provider*>(std::as_const(*this).findLocked(providerID));
}

const Provider* Store::findLocked(std::string_view providerID) const {
  auto id = TrimSpaceView(providerID);
  if (id.empty()) return nullptr;
  for (const auto& p : data_.Providers) {
    // The comparison is exact and case-sensitive; only the spaces around the argument are removed.
    if (p.ProviderID == id) return &p;
  }
  return nullptr;
}

std::vector<Provider> Store::List() const {
  std::lock_guard lock(mu_);
  return data_.Providers;
}

std::optional<Provider> Store::Get(std::string_view providerID) const {
  std::lock_guard lock(mu_);
  const Provider* p = findLocked(providerID);
  if (p == nullptr) return std::nullopt;
  return *p;
}

bool Store::Has(std::string_view providerID) const {
  std::lock_guard lock(mu_);
  return findLocked(providerID) != nullptr;
}

std::string Store::UpsertKey(std::string_view host, std::string_view link, std::string_view header,
                             std::string_view body, const contracts::SubscriptionMeta& meta) {
  const std::string id = ProviderID(host);
  const std::string url = TrimSpace(link);
  if (id.empty() || url.empty()) return {};

  std::lock_guard lock(mu_);
  Provider* p = findLocked(id);
  if (p == nullptr) {
    // push_back may reallocate, which is why the pointer is taken from back() afterwards.
    data_.Providers.push_back(Provider{id, ToLowerASCII(TrimSpaceView(host)), {}});
    p = &data_.Providers.back();
  }
  // A replaced key is overwritten whole: its header, body, meta and fetch time all come from this
  // call.
  Key k{url, TrimSpace(header), clock_->UnixNow(), std::string(body), meta};
  auto it = std::find_if(p->Keys.begin(), p->Keys.end(), [&](const Key& e) { return e.URL == url; });
  if (it != p->Keys.end()) {
    *it = std::move(k);
  } else {
    p->Keys.push_back(std::move(k));
  }
  saveLocked();
  return id;
}

void Store::SetKeyBody(std::string_view providerID, std::string_view link, std::string_view body,
                       const contracts::SubscriptionMeta& meta) {
  const auto url = TrimSpaceView(link);
  std::lock_guard lock(mu_);
  Provider* p = findLocked(providerID);
  if (p == nullptr) return;
  auto it = std::find_if(p->Keys.begin(), p->Keys.end(), [&](const Key& e) { return e.URL == url; });
  // An unknown provider or link changes nothing and saves nothing.
  if (it == p->Keys.end()) return;
  // The header moves to the trimmed title only when that title is not blank; otherwise the old
  // header is kept.
  if (auto title = TrimSpace(meta.Title); !title.empty()) it->Header = std::move(title);
  it->FetchedAt = clock_->UnixNow();
  it->Body = std::string(body);
  it->Meta = meta;
  saveLocked();
}

bool Store::RemoveProvider(std::string_view providerID) {
  const auto id = TrimSpaceView(providerID);
  std::lock_guard lock(mu_);
  // The id is only trimmed, not lower-cased, so it must match the stored lower-case id exactly.
  auto n = std::erase_if(data_.Providers, [&](const Provider& p) { return p.ProviderID == id; });
  if (n == 0) return false;
  saveLocked();
  return true;
}

bool Store::RemoveKey(std::string_view providerID, std::string_view link) {
  const auto url = TrimSpaceView(link);
  std::lock_guard lock(mu_);
  Provider* p = findLocked(providerID);
  if (p == nullptr) return false;
  auto n = std::erase_if(p->Keys, [&](const Key& k) { return k.URL == url; });
  if (n == 0) return false;
  // Removing a provider's last key removes the provider as well.
  if (p->Keys.empty()) {
    // The id is copied first because p points into the vector that erase_if is about to change.
    const std::string id = p->ProviderID;
    std::erase_if(data_.Providers, [&](const Provider& e) { return e.ProviderID == id; });
  }
  saveLocked();
  return true;
}

void Store::saveLocked() {
  if (path_.empty()) return;
  Status s;
  try {
    s = storage::WriteJSON(path_, encodeStoreData(data_));
  } catch (const std::exception& e) {
    // An exception thrown while encoding or writing is turned into a failure, so it reaches the
    // log instead of escaping the mutation.
    s = Failf("imported: encode: {}", e.what());
  }
  // A failed write is only logged; the change in memory stays, so memory and file can differ until
  // a later save succeeds.
  if (!s) logger_.Warn(kSource, "persist_failed", s.error().message());
}

}  // namespace orvo::imported
