// Latency probing: ICMP through the system's ping, a TCP connect to the
// server's port, or an HTTPS request through a short-lived engine that uses
// only that server. Probes never fail: a failure is (0 ms, not ok).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "applog/app_logger.h"
#include "core/json.h"

namespace orvo::vpn {

struct PingResult {
  int64_t MS = 0;  // whole milliseconds; 0 when not OK
  bool OK = false;
  friend bool operator==(const PingResult&, const PingResult&) = default;
};
void to_json(json& j, const PingResult& r);

// One thing to measure: the address and port for ICMP and TCP, and an
// engine configuration that reaches the server for HTTP (may be empty).
struct pingCandidate {
  std::string Address;
  int Port = 0;
  std::string Raw;
};

// The measurement methods; any other text (also "TCP") measures nothing.
inline constexpr std::string_view kPingICMP = "icmp";
inline constexpr std::string_view kPingTCP = "tcp";
inline constexpr std::string_view kPingHTTP = "http";

PingResult pingOneCandidate(const std::string& address, int port, const std::string& raw,
                            std::string_view method, const applog::AppLogger* logger);
// Measures every candidate, at most three at a time, and keeps the fastest.
PingResult bestPingAmong(const std::vector<pingCandidate>& candidates, std::string_view method,
                         const applog::AppLogger* logger);

PingResult icmpPing(const std::string& address);
PingResult tcpPing(const std::string& address, int port);
PingResult httpPingCandidate(const std::string& address, int port, const std::string& raw,
                             const applog::AppLogger* logger);

// The latency a ping command printed (iputils or Windows, English or
// Russian), truncated to whole milliseconds; nothing when it printed none.
std::optional<int64_t> parsePingOutput(std::string_view output);

// "host:port", with an IPv6 literal in square brackets.
std::string joinHostPort(std::string_view host, int port);

}  // namespace orvo::vpn
