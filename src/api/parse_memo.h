// Remembers the servers parsed from each subscription body, so showing a
// provider again from the cache does not parse megabytes of configurations
// again when the body has not changed. A changed body is parsed afresh; the
// warnings a parse logged are logged again on every reuse.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "applog/app_logger.h"
#include "applog/log_entry.h"
#include "core/error.h"
#include "vpn/profiles.h"

namespace orvo::api {

class parseMemo {
 public:
  explicit parseMemo(size_t maxBodyBytes = 64u << 20) : maxBodyBytes_(maxBodyBytes) {}

  // ParseProfilesFromBytes(body, log), reusing the last result for key when
  // body is byte for byte the same.
  Result<std::vector<vpn::ServerProfile>> Parse(const std::string& key, std::string_view body,
                                                const applog::AppLogger& log);

 private:
  struct entry {
    std::string body;
    Result<std::vector<vpn::ServerProfile>> parsed;
    std::vector<applog::LogEntry> logged;
    uint64_t lastUse = 0;
  };
  void evictLocked();

  std::mutex mu_;
  std::map<std::string, entry> entries_;
  size_t bodyBytes_ = 0;
  size_t maxBodyBytes_;
  uint64_t clock_ = 0;
};

}  // namespace orvo::api
