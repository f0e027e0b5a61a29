/*
 * Runs the individual connectivity checks of the diagnostics: finding the TUN interface by its
 * fixed address, checking the route, and making HTTP probes and DNS lookups that are either pinned
 * to that interface or sent through the SOCKS port, depending on snap.tun. Each check returns a
 * diagnoseOutcome whose detail is a short code such as "not_up", "not_found", "bind", "request",
 * "dns", "not_public" or "not_via_tun", or the exit IP on success. Most of these codes come from
 * searching an error's text for a keyword. Every check calls findTUNInterface again, so no state
 * is kept between checks. The HTTP checks share the request skeleton from diagnoseHTTPClient,
 * which installs bindToTUN as the socket hook and localAddrOnTUN as the connected-address check.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "core/build_settings.h"
#include "core/strings.h"
#include "vpn/diagnose_net.h"

namespace orvo::vpn {

namespace {

constexpr const char* kTUNCIDRHost = "172.19.0.1";  // host of 172.19.0.1/30
constexpr const char* kRouteProbeAddress = "1.1.1.1";
constexpr auto kDialTimeout = std::chrono::seconds(8);

diagnoseOutcome failWith(std::string code) { return {"fail", std::move(code)}; }

bool inV4(uint32_t ip, uint32_t net, int bits) {
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (ip & mask) == (net & mask);
}

// Expects host byte order, which is why callers apply ntohl or assemble the bytes by hand first.
bool isPublicV4(uint32_t ip) {
  return !(inV4(ip, 0x7F000000, 8) ||                               // loopback
           inV4(ip, 0x0A000000, 8) || inV4(ip, 0xAC100000, 12) ||   // private
           inV4(ip, 0xC0A80000, 16) || inV4(ip, 0xA9FE0000, 16) ||  // private, link-local
           ip == 0 || inV4(ip, 0xE0000000, 4));                     // unspecified, multicast
}

}  // namespace

std::string tunHostIPv4() { return kTUNCIDRHost; }

// Addresses are compared as exact text, and the search returns on the first match. A down
// interface yields not_up even if a later interface also holds the address.
Result<tunInterface> findTUNInterface() {
  auto list = platform::ListNetInterfaces();
  if (!list) return Fail(Error::Wrap("tun interface not_found", list.error()));
  const std::string want = tunHostIPv4();
  for (const auto& iface : *list) {
    for (const auto& addr : iface.addresses) {
      if (addr != want) continue;
      if (!iface.up) return Failf("tun interface {} not_up", iface.name);
      return tunInterface{iface, want};
    }
  }
  return Fail("tun interface not_found");
}

bool routeUsesTUN(const tunInterface& tun) {
  // A failed route lookup counts as not going through TUN.
  auto index = platform::RouteInterfaceIndex(kRouteProbeAddress);
  return index && *index == tun.iface.index;
}

diagnoseOutcome diagnoseTUNStep() {
  auto tun = findTUNInterface();
  if (tun) return {"ok", ""};
  // Any error whose text lacks "not_up" becomes not_found, including an interface-listing failure,
  // because its wrapper text reads "tun interface not_found".
  return failWith(Contains(tun.error().message(), "not_up") ? "not_up" : "not_found");
}

diagnoseOutcome diagnoseRouteStep() {
  auto tun = findTUNInterface();
  // A missing or down interface is reported before the route is looked at.
  if (!tun) return failWith(Contains(tun.error().message(), "not_up") ? "not_up" : "not_found");
  if (routeUsesTUN(*tun)) return {"ok", ""};
  return failWith("not_via_tun");
}

// The socket is tied to the interface first and then bound to the TUN address. Port 0 from the
// value-initialised sockaddr lets the system choose the port. Every error text here contains
// "bind", so diagnoseHTTPSDetail reports it as "bind".
orvo::Status bindToTUN(int fd, const tunInterface& tun) {
  if (auto st = platform::BindSocketToInterface(fd, tun.iface); !st) {
    return FailWrap("bind to tun interface", st.error());
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (inet_pton(AF_INET, tun.address.c_str(), &local.sin_addr) != 1) {
    return Failf("bind: bad tun address {}", tun.address);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return Failf("bind to {}: {}", tun.address, std::strerror(errno));
  }
  return Ok();
}

orvo::Status localAddrOnTUN(const std::string& localIP, const tunInterface& tun) {
  // Plain text comparison, so the connected local address must be spelled exactly as the TUN
  // address string.
  if (localIP == tun.address) return Ok();
  return Failf("bind: connection left from {} instead of {}", localIP, tun.address);
}

// The lambdas capture a copy of the found interface, so the hooks stay valid after this function's
// local result is gone. ipv4Only is set because the address the socket is pinned to is IPv4.
Result<probeRequest> diagnoseHTTPClient(const diagnoseSnapshotData& snap) {
  probeRequest req;
  req.timeout = kDialTimeout;
  req.maxBodyBytes = 4096;
  if (!snap.tun) {
    req.socksPort = snap.socksPort;
    return req;
  }
  auto tun = findTUNInterface();
  if (!tun) return Fail(tun.error());
  req.ipv4Only = true;
  req.prepareSocket = [t = *tun](int fd) { return bindToTUN(fd, t); };
  req.checkConnected = [t = *tun](const std::string& ip) { return localAddrOnTUN(ip, t); };
  return req;
}

std::string diagnoseHTTPSDetail(std::string_view text) {
  for (const char* code : {"not_up", "not_found", "bind"}) {
    if (Contains(text, code)) return code;
  }
  return "request";
}

std::string diagnoseExitDetail(std::string_view text) {
  // not_public is checked before the shared keywords.
  if (Contains(text, "not_public")) return "not_public";
  return diagnoseHTTPSDetail(text);
}

diagnoseOutcome diagnoseHTTPS(const Context& ctx, const diagnoseSnapshotData& snap) {
  auto req = diagnoseHTTPClient(snap);
  if (!req) return failWith(diagnoseHTTPSDetail(req.error().message()));
  req->method = "HEAD";
  req->url = GetBuildSettings().connectivityURL;
  auto resp = doProbeRequest(ctx, *req);
  if (!resp) return failWith(diagnoseHTTPSDetail(resp.error().message()));
  // Any status outside 200–299, such as 301 or 404, fails as "request".
  if (resp->status < 200 || resp->status > 299) return failWith("request");
  return {"ok", ""};
}

diagnoseOutcome diagnoseDNS(const Context& ctx, const diagnoseSnapshotData& snap) {
  const std::string name = GetBuildSettings().dnsCheckName;
  // Every DNS error, whatever its cause, is reported only as "dns".
  auto st = snap.tun ? diagnoseTUNDNS(ctx, name) : diagnoseSOCKSDNS(ctx, snap.socksPort, name);
  if (!st) return failWith("dns");
  return {"ok", ""};
}

orvo::Status diagnoseSOCKSDNS(const Context& ctx, int socksPort, const std::string& name) {
  // Rejects names that would make the URL name a user, path, port or fragment, or that contain
  // whitespace. With connectOnly set, the check only needs a connection to name:443 through the
  // SOCKS port.
  if (name.find_first_of("/@?#[]:%\\ \t\r\n") != std::string::npos) return Fail("dns: bad name");
  probeRequest req;
  req.url = fmt::format("http://{}:443/", name);
  req.socksPort = socksPort;
  req.connectOnly = true;
  req.timeout = kDialTimeout;
  auto res = doProbeRequest(ctx, req);
  if (!res) return Fail(res.error());
  return Ok();
}

diagnoseOutcome diagnoseExitIP(const Context& ctx, const diagnoseSnapshotData& snap) {
  auto req = diagnoseHTTPClient(snap);
  if (!req) return failWith(diagnoseExitDetail(req.error().message()));
  req->method = "GET";
  req->url = GetBuildSettings().traceURL;
  auto resp = doProbeRequest(ctx, *req);
  if (!resp) return failWith(diagnoseExitDetail(resp.error().message()));
  std::string ip = parseCloudflareTraceIP(resp->body);
  // An empty parse result fails inet_pton for both families, so a trace body without an "ip=" line
  // is reported as not_public.
  if (!isPublicIP(ip)) return failWith("not_public");
  return {"ok", ip};
}

std::string parseCloudflareTraceIP(std::string_view body) {
  for (const auto& line : Split(body, "\n")) {
    std::string_view t = TrimSpaceView(line);
    if (t.starts_with("ip=")) return TrimSpace(t.substr(3));
  }
  return "";
}

bool isPublicIP(std::string_view text) {
  std::string s = TrimSpace(text);
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return isPublicV4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) != 1) return false;
  const uint8_t* b = v6.s6_addr;
  static const uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, mappedPrefix, 12) == 0) {
    return isPublicV4(uint32_t{b[12]} << 24 | uint32_t{b[13]} << 16 | uint32_t{b[14]} << 8 | b[15]);
  }
  static const uint8_t zero[16] = {};
  bool unspecified = std::memcmp(b, zero, 16) == 0;
  bool loopback = std::memcmp(b, zero, 15) == 0 && b[15] == 1;
  bool uniqueLocal = (b[0] & 0xfe) == 0xfc;                // fc00::/7
  bool linkLocal = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;  // fe80::/10
  bool multicast = b[0] == 0xff;
  // Only these five ranges are excluded; every other valid IPv6 address counts as public.
  return !(unspecified || loopback || uniqueLocal || linkLocal || multicast);
}

}  // namespace orvo::vpn
