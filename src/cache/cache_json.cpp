/*
 * Maps the cache records to and from their JSON file form with nlohmann ordered_json, so members
 * are written in a fixed order. The decoders share the typed readers: a missing or null member
 * keeps the default, and any other wrong type stops the whole decode with an error naming the
 * member. Nested decoders accept null as an empty record, but the top-level record must be an
 * object. On both sides null stands for an absent optional value, so encoder and decoder agree on
 * what is missing.
 */
#include <fmt/format.h>

#include "cache/cache_types.h"

namespace orvo::cache {
namespace {

// Typed member reads: a missing or null member leaves the zero value, any
// other type is an error (as decoding into a typed record would be).
Status readString(const ordered_json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Failf("cache: {} is not a string", key);
  out = it->get<std::string>();
  return Ok();
}

// A float such as 3.0 is refused, since only integer JSON numbers pass the check.
template <typename Int>
Status readInt(const ordered_json& obj, const char* key, Int& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_number_integer()) return Failf("cache: {} is not an integer", key);
  out = it->get<Int>();
  return Ok();
}

Result<CachedSubscriptionProfile> decodeProfile(const ordered_json& j) {
  CachedSubscriptionProfile p;
  // A null profile yields a zero record: FetchedAt 0, an empty body and an empty meta.
  if (j.is_null()) return p;
  if (!j.is_object()) return Fail("cache: profile is not an object");
  if (auto s = readInt(j, "fetched_at", p.FetchedAt); !s) return std::unexpected(s.error());
  if (auto s = readString(j, "body", p.Body); !s) return std::unexpected(s.error());
  // A null meta is passed on and decodes to an empty meta.
  if (auto it = j.find("meta"); it != j.end()) {
    auto m = decodeSubscriptionMeta(*it);
    if (!m) return std::unexpected(m.error());
    p.Meta = std::move(*m);
  }
  return p;
}

Result<CachedSubscriptionSet> decodeSet(const ordered_json& j) {
  CachedSubscriptionSet set;
  set.Autoupdate = 0;
  if (j.is_null()) return set;
  if (!j.is_object()) return Fail("cache: subscription set is not an object");
  if (auto s = readInt(j, "fetched_at", set.FetchedAt); !s) return std::unexpected(s.error());
  if (auto s = readInt(j, "autoupdate", set.Autoupdate); !s) return std::unexpected(s.error());
  // Entries are decoded in order; the first bad entry fails the whole set, discarding those
  // already read.
  if (auto it = j.find("list"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Fail("cache: list is not an array");
    for (const auto& e : *it) {
      auto entry = decodeSubscriptionList(e);
      if (!entry) return std::unexpected(entry.error());
      set.List.push_back(std::move(*entry));
    }
  }
  if (auto it = j.find("profiles"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Fail("cache: profiles is not an object");
    // Each profile is keyed by its subscription URL, which is the member name in the file.
    for (const auto& [url, pj] : it->items()) {
      auto p = decodeProfile(pj);
      if (!p) return std::unexpected(p.error());
      set.Profiles[url] = std::move(*p);
    }
  }
  return set;
}

}  // namespace

ordered_json encodeSubscriptionMeta(const contracts::SubscriptionMeta& m) {
  ordered_json j = ordered_json::object();
  j["title"] = m.Title;
  j["announce"] = m.Announce;
  j["uploadBytes"] = m.UploadBytes;
  j["downloadBytes"] = m.DownloadBytes;
  j["totalBytes"] = m.TotalBytes;
  j["expireAt"] = m.ExpireAt;
  return j;
}

Result<contracts::SubscriptionMeta> decodeSubscriptionMeta(const ordered_json& j) {
  contracts::SubscriptionMeta m;
  if (j.is_null()) return m;
  if (!j.is_object()) return Fail("cache: meta is not an object");
  // All six reads run while the list is built, each filling its field; the loop then reports the
  // first failure in list order.
  for (auto s : {readString(j, "title", m.Title), readString(j, "announce", m.Announce),
                 readInt(j, "uploadBytes", m.UploadBytes), readInt(j, "downloadBytes", m.DownloadBytes),
                 readInt(j, "totalBytes", m.TotalBytes), readInt(j, "expireAt", m.ExpireAt)}) {
    if (!s) return std::unexpected(s.error());
  }
  return m;
}

ordered_json encodeSubscriptionList(const contracts::SubscriptionList& e) {
  ordered_json j = ordered_json::object();
  j["url"] = e.URL;
  j["header"] = e.Header;
  // An absent tariff id is written as an explicit null, which decodeSubscriptionList reads back as
  // absent.
  j["tariff_id"] = e.TariffID ? ordered_json(*e.TariffID) : ordered_json(nullptr);
  return j;
}

Result<contracts::SubscriptionList> decodeSubscriptionList(const ordered_json& j) {
  contracts::SubscriptionList e;
  if (j.is_null()) return e;
  if (!j.is_object()) return Fail("cache: list entry is not an object");
  if (auto s = readString(j, "url", e.URL); !s) return std::unexpected(s.error());
  if (auto s = readString(j, "header", e.Header); !s) return std::unexpected(s.error());
  if (auto it = j.find("tariff_id"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return Fail("cache: tariff_id is not a string");
    e.TariffID = it->get<std::string>();
  }
  return e;
}

ordered_json encodeCacheData(const cacheData& d) {
  ordered_json j = ordered_json::object();
  j["email"] = d.Email;
  // Providers is written only when present and subscriptions only when non-empty, so an empty
  // record encodes as just its e-mail.
  if (d.Providers) {
    ordered_json p = ordered_json::object();
    // An empty Data is stored as null, which decodeCacheData reads back as empty text.
    p["fetched_at"] = d.Providers->FetchedAt;
    // The stored text came from a decoded answer; should it not parse, the
    // write fails as a whole rather than storing a broken record.
    p["data"] = d.Providers->Data.empty() ? ordered_json(nullptr) : ordered_json::parse(d.Providers->Data);
    j["providers"] = std::move(p);
  }
  if (!d.Subscriptions.empty()) {
    ordered_json subs = ordered_json::object();
    for (const auto& [id, set] : d.Subscriptions) {
      ordered_json s = ordered_json::object();
      s["fetched_at"] = set.FetchedAt;
      s["autoupdate"] = set.Autoupdate;
      ordered_json list = ordered_json::array();
      for (const auto& e : set.List) list.push_back(encodeSubscriptionList(e));
      s["list"] = std::move(list);
      // Profiles is omitted when empty; the decoder treats its absence as an empty map.
      if (!set.Profiles.empty()) {
        ordered_json profiles = ordered_json::object();
        for (const auto& [url, p] : set.Profiles) {
          ordered_json pj = ordered_json::object();
          pj["fetched_at"] = p.FetchedAt;
          pj["body"] = p.Body;
          pj["meta"] = encodeSubscriptionMeta(p.Meta);
          profiles[url] = std::move(pj);
        }
        s["profiles"] = std::move(profiles);
      }
      subs[id] = std::move(s);
    }
    j["subscriptions"] = std::move(subs);
  }
  return j;
}

Result<cacheData> decodeCacheData(const ordered_json& j) {
  cacheData d;
  // Unlike the nested decoders, a null top-level record is an error rather than an empty one.
  if (!j.is_object()) return Fail("cache: record is not an object");
  if (auto s = readString(j, "email", d.Email); !s) return std::unexpected(s.error());
  if (auto it = j.find("providers"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Fail("cache: providers is not an object");
    cachedProvidersList p;
    if (auto s = readInt(*it, "fetched_at", p.FetchedAt); !s) return std::unexpected(s.error());
    // Data is rebuilt from the stored JSON value with EncodeJSON rather than kept as file text.
    if (auto dj = it->find("data"); dj != it->end() && !dj->is_null()) p.Data = EncodeJSON(*dj);
    d.Providers = std::move(p);
  }
  if (auto it = j.find("subscriptions"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Fail("cache: subscriptions is not an object");
    // A set that fails to decode fails the whole record, so LoadFor then starts empty.
    for (const auto& [id, sj] : it->items()) {
      auto set = decodeSet(sj);
      if (!set) return std::unexpected(set.error());
      d.Subscriptions[id] = std::move(*set);
    }
  }
  return d;
}

}  // namespace orvo::cache
