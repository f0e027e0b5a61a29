#include "vpn/ping_http.h"

#include <chrono>

#include "core/build_settings.h"
#include "vpn/ping_ports.h"
#include "vpn/probe_http.h"

namespace orvo::vpn {

namespace {

constexpr auto kRequestLimit = std::chrono::seconds(5);

}  // namespace

PingResult measureHTTPRequest(int localPort) {
  probeRequest req;
  req.method = "HEAD";
  req.url = GetBuildSettings().connectivityURL;
  req.socksPort = localPort;
  req.timeout = kRequestLimit;
  Context ctx = Context::Background().WithTimeout(kRequestLimit);
  auto start = std::chrono::steady_clock::now();
  auto resp = doProbeRequest(ctx, req);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ctx.Cancel();
  if (!resp) return {};
  return {std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), true};
}

PingResult httpPingCandidate(const std::string& /*address*/, int /*port*/, const std::string& raw,
                             const applog::AppLogger* /*logger*/) {
  if (raw.empty()) return {};
  return {};
}

}  // namespace orvo::vpn
