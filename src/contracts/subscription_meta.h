// Usage and expiry of a subscription, read from the subscription server's
// response headers and shown on the page.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"

namespace orvo::contracts {

struct SubscriptionMeta {
  std::string Title;
  std::string Announce;
  int64_t UploadBytes = 0;    // bytes; 0 = unknown
  int64_t DownloadBytes = 0;  // bytes; 0 = unknown
  int64_t TotalBytes = 0;     // bytes; 0 = unknown
  int64_t ExpireAt = 0;       // Unix seconds; 0 = no expiry

  friend bool operator==(const SubscriptionMeta&, const SubscriptionMeta&) = default;
};

// {"title", "announce", "uploadBytes", "downloadBytes", "totalBytes", "expireAt"}
template <typename BasicJson>
void to_json(BasicJson& j, const SubscriptionMeta& m) {
  j = BasicJson::object();
  j["title"] = m.Title;
  j["announce"] = m.Announce;
  j["uploadBytes"] = m.UploadBytes;
  j["downloadBytes"] = m.DownloadBytes;
  j["totalBytes"] = m.TotalBytes;
  j["expireAt"] = m.ExpireAt;
}

// Lenient: missing or mistyped members keep their zero value.
template <typename BasicJson>
void from_json(const BasicJson& j, SubscriptionMeta& m) {
  m = SubscriptionMeta{};
  if (!j.is_object()) return;
  auto str = [&](const char* k, std::string& out) {
    auto it = j.find(k);
    if (it != j.end() && it->is_string()) out = it->template get<std::string>();
  };
  auto num = [&](const char* k, int64_t& out) {
    auto it = j.find(k);
    if (it != j.end() && it->is_number_integer()) out = it->template get<int64_t>();
  };
  str("title", m.Title);
  str("announce", m.Announce);
  num("uploadBytes", m.UploadBytes);
  num("downloadBytes", m.DownloadBytes);
  num("totalBytes", m.TotalBytes);
  num("expireAt", m.ExpireAt);
}

}  // namespace orvo::contracts
