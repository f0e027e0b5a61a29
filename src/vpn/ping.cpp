/*
 * Measures server latency by ICMP, TCP connect or HTTP, and picks the fastest result among several
 * candidates. parsePingOutput reads the time from a ping command's text. tcpPing times a
 * connect-only probe request. bestPingAmong starts one thread per candidate, allows three to probe
 * at a time through a semaphore, and keeps the best result under a mutex.
 */
#include "vpn/ping.h"

#include <re2/re2.h>

#include <chrono>
#include <mutex>
#include <semaphore>
#include <thread>

#include "core/strings.h"
#include "vpn/probe_http.h"

namespace orvo::vpn {

void to_json(json& j, const PingResult& r) { j = json{{"ms", r.MS}, {"ok", r.OK}}; }

namespace {

// Case-insensitive. The static is built once, on first use.
const RE2& pingTimeRE() {
  // English or Russian "time", "=" or "<", the number, the unit.
  static const RE2 re(R"((?i)(?:time|время)[=<]\s*([0-9]+(?:\.[0-9]+)?)\s*(?:ms|мс))");
  return re;
}

int64_t elapsedMS(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
      .count();
}

}  // namespace

std::optional<int64_t> parsePingOutput(std::string_view output) {
  std::string number;
  if (!RE2::PartialMatch(output, pingTimeRE(), &number)) return std::nullopt;
  // "time<1ms" reads as 1; fractions are dropped.
  char* end = nullptr;
  double v = std::strtod(number.c_str(), &end);
  // Example: "12.7" parses to 12.7, which the cast truncates to 12.
  if (end == number.c_str() || v < 0) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::string joinHostPort(std::string_view host, int port) {
  // Any colon is taken to mean an IPv6 literal: "::1" with port 443 gives "[::1]:443".
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

PingResult tcpPing(const std::string& address, int port) {
  std::string host = TrimSpace(address);
  // Invalid input returns the default result of 0 ms, not ok.
  if (host.empty() || port <= 0 || port > 65535) return {};
  // Only a host may reach the URL: anything that would make it name a user,
  // a path or another port measures nothing.
  if (host.find_first_of("/@?#[]%\\ \t\r\n") != std::string::npos) return {};
  probeRequest req;
  req.url = "http://" + joinHostPort(host, port) + "/";
  req.connectOnly = true;
  req.timeout = std::chrono::seconds(5);
  // The elapsed time covers the whole doProbeRequest call.
  auto start = std::chrono::steady_clock::now();
  auto res = doProbeRequest(Context::Background(), req);
  if (!res) return {};
  return {elapsedMS(start), true};
}

PingResult pingOneCandidate(const std::string& address, int port, const std::string& raw,
                            std::string_view method, const applog::AppLogger* logger) {
  if (method == kPingICMP) return icmpPing(address);
  if (method == kPingTCP) return tcpPing(address, port);
  if (method == kPingHTTP) return httpPingCandidate(address, port, raw, logger);
  return {};
}

PingResult bestPingAmong(const std::vector<pingCandidate>& candidates, std::string_view method,
                         const applog::AppLogger* logger) {
  // Threads for all candidates start at once; the semaphore lets only three probe concurrently.
  std::counting_semaphore<3> slots(3);
  std::mutex bestMu;
  PingResult best;
  std::vector<std::jthread> tasks;
  tasks.reserve(candidates.size());
  for (const auto& c : candidates) {
    // c is captured by value; everything else is captured by reference, which stays valid because
    // tasks.clear() joins every thread before these locals end.
    tasks.emplace_back([&, c] {
      slots.acquire();
      PingResult r = pingOneCandidate(c.Address, c.Port, c.Raw, method, logger);
      if (r.OK) {
        std::lock_guard lock(bestMu);
        // Among equal times the first to finish stays.
        if (!best.OK || r.MS < best.MS) best = r;
      }
      slots.release();
    });
  }
  // Destroying each jthread joins it, so best is final once this returns.
  tasks.clear();  // joins every task
  return best;
}

}  // namespace orvo::vpn
