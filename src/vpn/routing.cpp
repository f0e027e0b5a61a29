/*
 * Stores the five routing rule lists as JSON records of the form {"rules": [texts]}, one storage
 * path per list. Each public getter and setter only forwards to getRules or saveRules with its own
 * path. Both of those take the one mutex, so reads and writes of all five lists run one at a time
 * within this object. Lists are normalised on the way in and again on the way out.
 */
#include "vpn/routing.h"

#include "core/json.h"
#include "storage/storage.h"
#include "vpn/routing_opts.h"

namespace orvo::vpn {

// Each path is resolved once at construction and never changes afterwards.
RoutingService::RoutingService()
    : directPath_(storage::DataPath("routing_direct.enc")),
      proxyPath_(storage::DataPath("routing_proxy.enc")),
      blockPath_(storage::DataPath("routing_block.enc")),
      appDirectPath_(storage::DataPath("routing_app_direct.enc")),
      appProxyPath_(storage::DataPath("routing_app_proxy.enc")) {}

std::unique_ptr<RoutingService> NewRoutingService() { return std::make_unique<RoutingService>(); }

std::vector<std::string> RoutingService::getRules(const std::string& path) {
  std::lock_guard lock(mu_);
  json record;
  // A missing file, an unreadable one and a top-level value that is not an object all give the
  // empty list, with no error.
  if (!storage::ReadJSON(path, record) || !record.is_object()) return {};
  // {"rules": [texts]}; a missing or null list is empty, anything else
  // that is not a list of texts makes the file unreadable as a whole.
  auto it = record.find("rules");
  if (it == record.end() || it->is_null()) return {};
  if (!it->is_array()) return {};
  std::vector<std::string> rules;
  rules.reserve(it->size());
  for (const auto& r : *it) {
    // One non-text element discards the whole list: ["a", 3] reads as empty rather than ["a"].
    if (!r.is_string()) return {};
    rules.push_back(r.get<std::string>());
  }
  // Entries are trimmed and blank ones dropped on read as well, so a file holding [" a ", ""]
  // reads as ["a"].
  return normalizeRoutingRules(rules);
}

Status RoutingService::saveRules(const std::string& path, const std::vector<std::string>& rules) {
  std::lock_guard lock(mu_);
  json record{{"rules", json::array()}};
  // Normalised before writing, so the stored list has no blank or untrimmed entries; an empty
  // input writes {"rules": []}.
  for (auto& r : normalizeRoutingRules(rules)) record["rules"].push_back(std::move(r));
  return storage::WriteJSON(path, record);
}

std::vector<std::string> RoutingService::GetRules() { return getRules(directPath_); }
std::vector<std::string> RoutingService::GetProxyRules() { return getRules(proxyPath_); }
std::vector<std::string> RoutingService::GetBlockRules() { return getRules(blockPath_); }
std::vector<std::string> RoutingService::GetAppDirectRules() { return getRules(appDirectPath_); }
std::vector<std::string> RoutingService::GetAppProxyRules() { return getRules(appProxyPath_); }

Status RoutingService::SaveRules(const std::vector<std::string>& rules) {
  return saveRules(directPath_, rules);
}
Status RoutingService::SaveProxyRules(const std::vector<std::string>& rules) {
  return saveRules(proxyPath_, rules);
}
Status RoutingService::SaveBlockRules(const std::vector<std::string>& rules) {
  return saveRules(blockPath_, rules);
}
Status RoutingService::SaveAppDirectRules(const std::vector<std::string>& rules) {
  return saveRules(appDirectPath_, rules);
}
Status RoutingService::SaveAppProxyRules(const std::vector<std::string>& rules) {
  return saveRules(appProxyPath_, rules);
}

}  // namespace orvo::vpn
