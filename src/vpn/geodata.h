// The engine's geo data files ("geosite.dat", "geoip.dat") beside the xray
// executable: checked by size, downloaded when missing or too small, and
// downloaded again on the user's request. Their contents are the engine's.
#pragma once

#include <cstdint>
#include <string>

#include "applog/app_logger.h"
#include "core/error.h"

namespace orvo::vpn {

// A file of this many bytes or fewer is not a usable geo file.
inline constexpr int64_t kGeoMinValidBytes = 65536;

// Exists, is not a directory, and is larger than kGeoMinValidBytes.
bool geoFileLooksValid(const std::string& path);
// Both files in dir look valid. Takes no lock.
bool geoDataReady(const std::string& dir);

// Nothing when both files look valid, else a non-forced fetch. A default
// AppLogger logs nothing.
Status ensureGeoData(const std::string& dir, const applog::AppLogger& log);
// Downloads the files that are needed (all of them when forced). One fetch
// runs at a time; a caller that waited finds the files ready and returns.
Status fetchGeoData(const std::string& dir, const applog::AppLogger& log, bool force);

// GETs url into dest through a temporary file in dest's directory; dest is
// replaced only by a complete body of at least kGeoMinValidBytes.
Status downloadFile(const std::string& url, const std::string& dest);

// "5.2 MB", "2.0 KB", "500 B", or "?" when the file cannot be examined.
std::string humanSize(const std::string& path);

// Before a connect: make sure the files exist beside xray; a failure is
// only logged ("geo_unavailable"). Does nothing when xray is not found.
void PrepareGeoData(const applog::AppLogger& log);
// The user's forced update: both files downloaded again.
Status UpdateGeoData(const applog::AppLogger& log);

}  // namespace orvo::vpn
