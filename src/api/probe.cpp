/*
 * Finds the active backend base URL and checks for updates. Probe posts "/ping" to each candidate
 * from the build settings in order through client_, whose requests derive from ctx_, and records
 * the first success in url_. setActiveLocked also sets ready_ once and wakes every ResolveURL
 * waiter. URL and CheckUpdate read url_ under the shared lock, falling back to the first
 * candidate. Stop cancels ctx_, which ends pings in flight and makes a later Probe with no active
 * URL return empty.
 */
#include "api/probe.h"

#include "api/version.h"
#include "core/app_version.h"
#include "core/build_settings.h"
#include "core/strings.h"

namespace orvo::api {

namespace {

constexpr const char* kCategory = applog::kCategoryApp;

template <typename J>
void versionTo(J& j, const VersionInfo& v) {
  j = J::object();
  j["current"] = v.Current;
  j["latest"] = v.Latest;
  j["available"] = v.Available;
  j["url"] = v.URL;
  j["lastUpdateDescriptionUrl"] = v.LastUpdateDescriptionURL;
}

struct versionResponseData {
  std::string version;
  std::string url;
};

// "data" of "/version/windows": an object (or null) whose "version" and
// "url" are texts when present; other members are ignored.
Result<versionResponseData> decodeVersionData(const json& data) {
  versionResponseData out;
  // Literal null data gives empty version and url; a missing or null member is skipped, so data
  // holding only a text "version" yields an empty url, while a numeric "version" fails.
  if (data.is_null()) return out;
  if (!data.is_object()) return Failf("cannot decode {} into version data", data.type_name());
  for (auto [key, field] : {std::pair{"version", &out.version}, std::pair{"url", &out.url}}) {
    auto it = data.find(key);
    if (it == data.end() || it->is_null()) continue;
    if (!it->is_string()) return Failf("member {:?} is {}, not a string", key, it->type_name());
    *field = it->get<std::string>();
  }
  return out;
}

}  // namespace

void to_json(ordered_json& j, const VersionInfo& v) { versionTo(j, v); }
void to_json(json& j, const VersionInfo& v) { versionTo(j, v); }

ProbeService::ProbeService(std::string hwid, TextFunc token, TextFunc lang,
                           std::shared_ptr<http::Transport> transport)
    : ctx_(Context::Background().WithCancel()) {
  auto settings = GetBuildSettings();
  candidates_ = settings.backendURLs;
  releasePage_ = settings.releasePage;
  client_ = Client(transport ? std::move(transport) : http::SharedTransport(), std::move(hwid),
                   std::move(token), std::move(lang), nullptr, ctx_);
}

ProbeService::~ProbeService() { Stop(); }

// The caller holds mu_ exclusively; readyMu_ is taken inside it, and ready_ turns true only once,
// so waiters are notified once.
void ProbeService::setActiveLocked(const std::string& url) {
  url_ = url;
  std::lock_guard lock(readyMu_);
  if (!ready_) {
    ready_ = true;
    readyCv_.notify_all();
  }
}

std::string ProbeService::Probe(const applog::AppLogger& log) {
  log.append(kCategory, "info", "probe", "start", "");
  {
    std::unique_lock lock(mu_);
    // An already active URL returns at once without new pings.
    if (!url_.empty()) return url_;
  }
  if (candidates_.empty()) {
    log.append(kCategory, "warn", "probe", "no_urls", "");
    return {};
  }
  if (ctx_.Done()) return {};
  for (const auto& candidate : candidates_) {
    log.append(kCategory, "info", "probe", "ping_attempt", "");
    // Each ping has its own 10 s deadline from the client, so an unreachable candidate can hold
    // the loop that long before the next is tried.
    auto resp = client_.PostJSON(candidate + "/ping");
    if (!resp) {
      log.append(kCategory, "error", "probe", "ping_failed", resp.error().message());
      continue;
    }
    if (!resp->Success) {
      log.append(kCategory, "warn", "probe", "not_success", resp->Msg);
      continue;
    }
    {
      std::unique_lock lock(mu_);
      // A concurrent probe may have won; the first one found stays.
      if (url_.empty()) setActiveLocked(candidate);
    }
    log.append(kCategory, "info", "probe", "active", "");
    // Returns URL() rather than candidate, so when a concurrent probe won first its URL is the one
    // returned.
    return URL();
  }
  log.append(kCategory, "warn", "probe", "no_active", "");
  return {};
}

std::string ProbeService::URL() const {
  std::shared_lock lock(mu_);
  if (!url_.empty()) return url_;
  return candidates_.empty() ? std::string() : candidates_.front();
}

std::string ProbeService::ResolveURL(std::chrono::milliseconds limit) {
  // URL() falls back to the first candidate, so this returns at once whenever any candidate
  // exists; the wait below is reached only with an empty candidate list.
  if (auto u = URL(); !u.empty()) return u;
  {
    std::unique_lock lock(readyMu_);
    readyCv_.wait_for(lock, limit, [&] { return ready_; });
  }
  return URL();
}

void ProbeService::Stop() { ctx_.Cancel(); }

std::pair<VersionInfo, Status> ProbeService::CheckUpdate(const applog::AppLogger& log) const {
  VersionInfo info;
  info.Current = AppVersion();
  info.LastUpdateDescriptionURL = releasePage_;
  std::string base = URL();
  // Without a base URL no request is made: the result carries only the current version and the
  // release page, with no error.
  if (base.empty()) return {info, Ok()};

  log.append(kCategory, "info", "version", "check", "");
  auto resp = client_.PostJSON(base + "/version/windows");
  if (!resp) {
    log.append(kCategory, "error", "version", "check_failed", resp.error().message());
    return {info, std::unexpected(resp.error())};
  }
  if (!resp->Success) {
    log.append(kCategory, "warn", "version", "not_success", resp->Msg);
    return {info, Ok()};
  }
  if (!resp->Data) {
    log.append(kCategory, "warn", "version", "empty_data", "");
    return {info, Ok()};
  }
  auto data = decodeVersionData(*resp->Data);
  if (!data) {
    log.append(kCategory, "error", "version", "parse_failed", data.error().message());
    return {info, std::unexpected(data.error())};
  }
  info.Latest = TrimSpace(data->version);
  info.URL = TrimSpace(data->url);
  // Available is decided by versionGreater on the trimmed latest version and the current version.
  info.Available = versionGreater(info.Latest, info.Current);
  log.append(kCategory, "info", "version", "current",
             "current=" + info.Current + " latest=" + info.Latest +
                 " available=" + (info.Available ? "true" : "false"));
  return {info, Ok()};
}

}  // namespace orvo::api
