/*
 * Caches parse results per key under mu_, reusing them only while the body is byte for byte the
 * same. The parse itself runs outside the lock, so two concurrent calls may both parse, the later
 * store replacing the earlier. Total cached body bytes are kept within maxBodyBytes_ by evicting
 * the least recently used entries.
 */
#include "api/parse_memo.h"

namespace orvo::api {

Result<std::vector<vpn::ServerProfile>> parseMemo::Parse(const std::string& key, std::string_view body,
                                                         const applog::AppLogger& log) {
  {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(key); it != entries_.end() && it->second.body == body) {
      it->second.lastUse = ++clock_;
      for (const auto& e : it->second.logged) log.AppendRaw(e.Category, e.Level, e.Message);
      return it->second.parsed;
    }
  }
  // Parse outside the lock; what the parser logs is captured for reuse.
  applog::AppLogger capture = applog::AppLogger::New();
  auto parsed = vpn::ParseProfilesFromBytes(body, capture);
  auto logged = capture.Entries();
  for (const auto& e : logged) log.AppendRaw(e.Category, e.Level, e.Message);

  std::lock_guard lock(mu_);
  // A body larger than the whole budget is returned uncached, and any older entry for the key
  // stays in place.
  if (body.size() > maxBodyBytes_) return parsed;
  if (auto it = entries_.find(key); it != entries_.end()) {
    bodyBytes_ -= it->second.body.size();
    entries_.erase(it);
  }
  bodyBytes_ += body.size();
  entries_[key] = entry{std::string(body), parsed, std::move(logged), ++clock_};
  evictLocked();
  return parsed;
}

void parseMemo::evictLocked() {
  while (bodyBytes_ > maxBodyBytes_ && !entries_.empty()) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    bodyBytes_ -= oldest->second.body.size();
    entries_.erase(oldest);
  }
}

}  // namespace orvo::api
