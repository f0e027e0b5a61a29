// The user's five routing rule lists, each in its own encrypted file in the
// data directory: domains/addresses that go direct, through the tunnel or
// are blocked, and applications that go direct or through the tunnel.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"

namespace orvo::vpn {

class RoutingService {
 public:
  // Resolves the five file names against the data directory once.
  RoutingService();

  // Never fail: a missing or unreadable file reads as an empty list.
  std::vector<std::string> GetRules();
  std::vector<std::string> GetProxyRules();
  std::vector<std::string> GetBlockRules();
  std::vector<std::string> GetAppDirectRules();
  std::vector<std::string> GetAppProxyRules();

  // Normalise and replace the file; the previous file stays on error.
  Status SaveRules(const std::vector<std::string>& rules);
  Status SaveProxyRules(const std::vector<std::string>& rules);
  Status SaveBlockRules(const std::vector<std::string>& rules);
  Status SaveAppDirectRules(const std::vector<std::string>& rules);
  Status SaveAppProxyRules(const std::vector<std::string>& rules);

 private:
  std::vector<std::string> getRules(const std::string& path);
  Status saveRules(const std::string& path, const std::vector<std::string>& rules);

  // Serialises every read and write of all five files.
  std::mutex mu_;
  const std::string directPath_;
  const std::string proxyPath_;
  const std::string blockPath_;
  const std::string appDirectPath_;
  const std::string appProxyPath_;
};

std::unique_ptr<RoutingService> NewRoutingService();

}  // namespace orvo::vpn
