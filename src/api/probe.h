// Endpoint discovery and the application update check. The backend has
// several base URL candidates; the first that answers "/ping" successfully
// becomes the active one for the rest of the run. Until then callers get
// the first candidate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/client.h"
#include "applog/app_logger.h"
#include "contracts/contracts.h"
#include "core/context.h"

namespace orvo::api {

// The update result, also sent to the page as "update-info".
struct VersionInfo {
  std::string Current;
  std::string Latest;  // empty when none was obtained
  bool Available = false;
  std::string URL;  // download address, empty when none
  std::string LastUpdateDescriptionURL;

  bool operator==(const VersionInfo&) const = default;
};
void to_json(ordered_json& j, const VersionInfo& v);
void to_json(json& j, const VersionInfo& v);

class ProbeService : public contracts::BaseURLResolver {
 public:
  // Candidates and the release page come from the build settings.
  ProbeService(std::string hwid, TextFunc token, TextFunc lang,
               std::shared_ptr<http::Transport> transport = nullptr);
  ~ProbeService() override;

  // Tries the candidates in order once; returns the active base URL or
  // empty. Nothing retries later in the run.
  std::string Probe(const applog::AppLogger& log);
  // The active base URL, else the first candidate, else empty.
  std::string URL() const;
  // URL() at once when not empty; else waits for a probe to succeed, at
  // most `limit`.
  std::string ResolveURL(std::chrono::milliseconds limit) override;
  // Final: ends a running probe's requests at once.
  void Stop();

  // Asks "/version/windows". The result always carries the current version
  // and the release page; the error is for logging only.
  std::pair<VersionInfo, Status> CheckUpdate(const applog::AppLogger& log) const;

 private:
  void setActiveLocked(const std::string& url);

  Context ctx_;
  Client client_;
  std::vector<std::string> candidates_;
  std::string releasePage_;

  mutable std::shared_mutex mu_;  // guards url_
  std::string url_;

  std::mutex readyMu_;
  std::condition_variable readyCv_;
  bool ready_ = false;
};

}  // namespace orvo::api
