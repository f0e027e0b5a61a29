// Small real geo data files for tests: v2ray's GeoIPList / GeoSiteList
// protobuf messages, hand-encoded (a handful of fields; no protobuf library).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orvo::testing {

struct GeoIPEntry {
  std::string code;                                // upper case, as the engine looks it up
  std::vector<std::pair<std::string, int>> cidrs;  // {"10.0.0.0", 8}, {"fc00::", 7}
};

enum GeoDomainType { kGeoPlain = 0, kGeoRegex = 1, kGeoDomain = 2, kGeoFull = 3 };
struct GeoSiteEntry {
  std::string code;
  std::vector<std::pair<GeoDomainType, std::string>> domains;
};

// Encoded lists. With padTo > 0 a filler entry "ZZPADDING" is added so the
// result is at least padTo bytes long.
std::string EncodeGeoIPList(const std::vector<GeoIPEntry>& entries, size_t padTo = 0);
std::string EncodeGeoSiteList(const std::vector<GeoSiteEntry>& entries, size_t padTo = 0);

// The codes the tests use: geoip CN, RU, PRIVATE; geosite CN, PRIVATE,
// NETFLIX, CATEGORY-ADS-ALL.
std::string SampleGeoIP(size_t padTo = 0);
std::string SampleGeoSite(size_t padTo = 0);

// Writes "geoip.dat" and "geosite.dat" into dir, padded past the 65,536-byte
// validity threshold.
void WriteValidGeoFiles(const std::string& dir);

}  // namespace orvo::testing
