/*
 * Keeps geosite.dat and geoip.dat in the xray directory usable, judging each file only by its
 * size. ensureGeoData checks without a lock and calls fetchGeoData, which checks again under geoMu
 * and downloads only the files still needed from the configured source. downloadFile fetches
 * through the shared HTTP transport with a body cap, writes a temporary file beside the target,
 * and renames it into place. PrepareGeoData and UpdateGeoData find the directory through
 * locateXray. The first only logs a failure, while the second forces both downloads and returns
 * any error.
 */
#include "vpn/geodata.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/app_version.h"
#include "core/build_settings.h"
#include "core/context.h"
#include "core/http_transport.h"
#include "vpn/engine_paths.h"

namespace fs = std::filesystem;

namespace orvo::vpn {

namespace {

// The context deadline is five seconds shorter than the request's own timeout.
constexpr auto kDownloadDeadline = std::chrono::seconds(125);
constexpr auto kDownloadTimeout = std::chrono::seconds(130);
// Current rule files are tens of megabytes; anything past this is not one.
constexpr size_t kMaxGeoBytes = 512u << 20;

// Log category for every geo download event.
constexpr const char* kGeoSource = "geo";

// Serialises every geo download in the process.
std::mutex geoMu;

struct geoSource {
  std::string label;
  std::string geositeURL;
  std::string geoipURL;
};

std::vector<geoSource> geoSources() {
  BuildSettings s = GetBuildSettings();
  return {{s.geoLabel, s.geoURLBase + "geosite.dat", s.geoURLBase + "geoip.dat"}};
}

// Loops over short writes, dropping the part already written, and retries writes interrupted by a
// signal.
Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failf("write {}", std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// One needed file of one source: download, log the outcome.
Status fetchOne(const applog::AppLogger& log, const geoSource& src, const std::string& fileName,
                const std::string& url, const std::string& dest, const char* startEvent) {
  log.Info(kGeoSource, startEvent, "source=" + src.label);
  Status st = downloadFile(url, dest);
  if (!st) {
    log.Warn(kGeoSource, "download_failed",
             fmt::format("file={} source={} {}", fileName, src.label, st.error().message()));
    return st;
  }
  // The size is read back from the file just written.
  log.Info(kGeoSource, "download_ok", fmt::format("file={} size={}", fileName, humanSize(dest)));
  return Ok();
}

}  // namespace

bool geoFileLooksValid(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) return false;
  auto size = fs::file_size(path, ec);
  // The size must be strictly greater than the minimum, so a file of exactly 65536 bytes is not
  // valid.
  return !ec && size > static_cast<uintmax_t>(kGeoMinValidBytes);
}

bool geoDataReady(const std::string& dir) {
  return geoFileLooksValid((fs::path(dir) / "geosite.dat").string()) &&
         geoFileLooksValid((fs::path(dir) / "geoip.dat").string());
}

Status ensureGeoData(const std::string& dir, const applog::AppLogger& log) {
  // Fast path without the lock; fetchGeoData re-checks under it.
  if (geoDataReady(dir)) return Ok();
  return fetchGeoData(dir, log, false);
}

Status fetchGeoData(const std::string& dir, const applog::AppLogger& log, bool force) {
  std::lock_guard lock(geoMu);
  const std::string sitePath = (fs::path(dir) / "geosite.dat").string();
  const std::string ipPath = (fs::path(dir) / "geoip.dat").string();
  // Checked again under the lock: a caller that waited finds the files ready.
  bool needSite = force || !geoFileLooksValid(sitePath);
  bool needIP = force || !geoFileLooksValid(ipPath);
  if (!needSite && !needIP) return Ok();

  log.Info(kGeoSource, "download_start");
  Error lastErr;
  // A file fetched from one source is not tried again from later sources, and the loop returns
  // once both are present. lastErr keeps only the most recent failure.
  for (const auto& src : geoSources()) {
    if (needSite) {
      Status st = fetchOne(log, src, "geosite.dat", src.geositeURL, sitePath, "download_geosite");
      if (st) {
        needSite = false;
      } else {
        lastErr = st.error();
      }
    }
    if (needIP) {
      Status st = fetchOne(log, src, "geoip.dat", src.geoipURL, ipPath, "download_geoip");
      if (st) {
        needIP = false;
      } else {
        lastErr = st.error();
      }
    }
    if (!needSite && !needIP) return Ok();
  }
  // lastErr can stay empty only when there are no sources at all.
  if (lastErr.empty()) return Fail("download geodata: no working geodata source");
  return FailWrap("download geodata", lastErr);
}

Status downloadFile(const std::string& url, const std::string& dest) {
  // Built from Background, so the caller cannot cancel the download; only the deadline ends it
  // early.
  Context ctx = Context::Background().WithTimeout(kDownloadDeadline);
  http::Request req;
  req.url = url;
  req.headers.emplace_back("User-Agent", "Zudu/4.9.0 orvo/" + AppVersion());
  req.maxBodyBytes = kMaxGeoBytes;
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadTimeout);
  auto resp = http::SharedTransport()->Do(ctx, req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status < 200 || resp->status > 299) return Failf("HTTP {}", resp->status);
  // A truncated response means the body reached kMaxGeoBytes, and such a file is never written.
  if (resp->truncated) return Failf("downloaded file is larger than {} bytes, aborting", kMaxGeoBytes);

  fs::path target(dest);
  fs::path dir = target.parent_path();
  std::error_code ec;
  if (!dir.empty()) {
    // Returns true only when a directory was created, so an existing directory keeps its
    // permissions. Only the leaf directory gets mode 0755.
    bool created = fs::create_directories(dir, ec);
    if (ec) return Failf("create {}: {}", dir.string(), ec.message());
    if (created) {
      fs::permissions(dir,
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::replace, ec);
    }
  }
  // "<name>.<random>.tmp" beside the destination, so the rename stays on one
  // file system.
  std::string tmp = (dir / (target.filename().string() + ".XXXXXX.tmp")).string();
  // The suffix length 4 is ".tmp", so the six X characters before it are replaced. mkstemps
  // creates the file with mode 0600, and the rename keeps that mode.
  int fd = ::mkstemps(tmp.data(), 4);
  if (fd < 0) return Failf("create temp file: {}", std::strerror(errno));
  Status written = writeAll(fd, resp->body);
  // A close error is reported only when the write succeeded, so the first error is the one kept.
  if (::close(fd) != 0 && written) written = Failf("close {}", std::strerror(errno));
  if (!written) {
    fs::remove(tmp, ec);
    return written;
  }
  // A body that is too small is written and then removed, and the existing destination stays
  // untouched.
  if (resp->body.size() < static_cast<size_t>(kGeoMinValidBytes)) {
    fs::remove(tmp, ec);
    return Failf("downloaded file is too small ({} bytes), aborting", resp->body.size());
  }
  // rename() replaces the old file atomically: readers see the old or the new one.
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return Failf("rename {}: {}", dest, ec.message());
  }
  return Ok();
}

std::string humanSize(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return "?";
  // Example: 1572864 bytes gives "1.5 MB", 1023 gives "1023 B", and 1536 gives "1.5 KB".
  if (size >= 1048576) return fmt::format("{:.1f} MB", static_cast<double>(size) / 1048576.0);
  if (size < 1024) return fmt::format("{} B", size);
  return fmt::format("{:.1f} KB", static_cast<double>(size) / 1024.0);
}

void PrepareGeoData(const applog::AppLogger& log) {
  auto xray = locateXray();
  if (!xray) return;
  Status st = ensureGeoData(fs::path(*xray).parent_path().string(), log);
  if (!st) log.Warn("vpn", "geo_unavailable", st.error().message());
}

Status UpdateGeoData(const applog::AppLogger& log) {
  auto xray = locateXray();
  // A missing xray binary is returned as the error, with its list of tried paths.
  if (!xray) return std::unexpected(xray.error());
  return fetchGeoData(fs::path(*xray).parent_path().string(), log, true);
}

}  // namespace orvo::vpn
