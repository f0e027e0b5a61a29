/*
 * Hand-writes protobuf wire format for v2ray geo lists: varint and length-delimited helpers build
 * CIDR and Domain submessages, which are wrapped in GeoIP/GeoSite messages, which in turn are
 * repeated field 1 of the list. Optional padding adds one filler entry so a file can pass a size
 * check. The sample and WriteValidGeoFiles functions fix the entries the tests rely on.
 */
#include "support/geo_files.h"

#include <arpa/inet.h>

#include <array>
#include <fstream>
#include <stdexcept>

namespace orvo::testing {

namespace {

// Little-endian base-128: seven bits per byte, high bit set on all but the last. Example: 300
// becomes 0xAC 0x02.
void varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void lengthDelimited(std::string& out, int field, const std::string& bytes) {
  // Tag is field << 3 with wire type 2; field 1 gives 0x0a and field 2 gives 0x12.
  varint(out, (static_cast<uint64_t>(field) << 3) | 2);
  varint(out, bytes.size());
  out += bytes;
}

void varintField(std::string& out, int field, uint64_t v) {
  varint(out, static_cast<uint64_t>(field) << 3);
  varint(out, v);
}

std::string ipBytes(const std::string& text) {
  std::array<unsigned char, 16> buf{};
  // IPv4 keeps 4 bytes and IPv6 16, matching the raw address bytes of CIDR.ip; any other text
  // throws.
  if (inet_pton(AF_INET, text.c_str(), buf.data()) == 1) return std::string(buf.begin(), buf.begin() + 4);
  if (inet_pton(AF_INET6, text.c_str(), buf.data()) == 1) return std::string(buf.begin(), buf.end());
  throw std::invalid_argument("bad test address " + text);
}

// GeoSite { country_code = 1; repeated Domain domain = 2 } with
// Domain { type = 1; value = 2 }.
std::string geoSite(const GeoSiteEntry& e) {
  std::string site;
  lengthDelimited(site, 1, e.code);
  for (const auto& [type, value] : e.domains) {
    std::string domain;
    varintField(domain, 1, static_cast<uint64_t>(type));
    lengthDelimited(domain, 2, value);
    lengthDelimited(site, 2, domain);
  }
  return site;
}

// GeoIP { country_code = 1; repeated CIDR cidr = 2 } with
// CIDR { bytes ip = 1; uint32 prefix = 2 }.
std::string geoIP(const GeoIPEntry& e) {
  std::string geo;
  lengthDelimited(geo, 1, e.code);
  for (const auto& [ip, prefix] : e.cidrs) {
    std::string cidr;
    lengthDelimited(cidr, 1, ipBytes(ip));
    varintField(cidr, 2, static_cast<uint64_t>(prefix));
    lengthDelimited(geo, 2, cidr);
  }
  return geo;
}

}  // namespace

std::string EncodeGeoIPList(const std::vector<GeoIPEntry>& entries, size_t padTo) {
  std::string out;
  for (const auto& e : entries) lengthDelimited(out, 1, geoIP(e));
  if (out.size() < padTo) {
    GeoIPEntry pad{"ZZPADDING", {}};
    // Each filler CIDR encodes to about 10 bytes (tag 0x12, length, tag and length of the ip, 4
    // address bytes, tag and prefix 32), and the extra 64 bytes covers the outer headers, so the
    // result reaches padTo. Filler addresses stay within 100.64 to 100.127.
    for (int i = 0; out.size() + pad.cidrs.size() * 10 < padTo + 64; ++i) {
      pad.cidrs.push_back({"100." + std::to_string(64 + (i >> 16) % 64) + "." +
                               std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255),
                           32});
    }
    lengthDelimited(out, 1, geoIP(pad));
  }
  return out;
}

std::string EncodeGeoSiteList(const std::vector<GeoSiteEntry>& entries, size_t padTo) {
  std::string out;
  for (const auto& e : entries) lengthDelimited(out, 1, geoSite(e));
  if (out.size() < padTo) {
    GeoSiteEntry pad{"ZZPADDING", {}};
    size_t added = 0;
    for (int i = 0; out.size() + added < padTo + 64; ++i) {
      pad.domains.push_back({kGeoDomain, "filler-" + std::to_string(i) + ".example"});
      // Each filler domain adds its value plus about 6 bytes: type tag and value, value tag and
      // length, and the Domain's own tag and length.
      added += pad.domains.back().second.size() + 6;
    }
    lengthDelimited(out, 1, geoSite(pad));
  }
  return out;
}

std::string SampleGeoIP(size_t padTo) {
  return EncodeGeoIPList({{"CN", {{"1.0.1.0", 24}, {"2400:3200::", 32}}},
                          {"RU", {{"5.8.0.0", 16}, {"2a00:1fa0::", 29}}},
                          {"PRIVATE", {{"10.0.0.0", 8}, {"192.168.0.0", 16}, {"fc00::", 7}}}},
                         padTo);
}

std::string SampleGeoSite(size_t padTo) {
  return EncodeGeoSiteList({{"CN", {{kGeoDomain, "cn"}, {kGeoFull, "www.example.cn"}}},
                            {"PRIVATE", {{kGeoDomain, "lan"}, {kGeoFull, "localhost"}}},
                            {"NETFLIX", {{kGeoDomain, "netflix.com"}, {kGeoPlain, "nflx"}}},
                            {"CATEGORY-ADS-ALL", {{kGeoDomain, "ads.example"}, {kGeoRegex, "^ad[0-9]+\\."}}}},
                           padTo);
}

void WriteValidGeoFiles(const std::string& dir) {
  // 66,560 bytes, a little past the 65,536-byte threshold the header names.
  constexpr size_t kPast = 65536 + 1024;
  std::ofstream(dir + "/geoip.dat", std::ios::binary) << SampleGeoIP(kPast);
  std::ofstream(dir + "/geosite.dat", std::ios::binary) << SampleGeoSite(kPast);
}

}  // namespace orvo::testing
