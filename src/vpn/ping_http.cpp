/*
 * Runs an HTTP latency probe for one server. buildPingConfig rewrites the server's configuration
 * so the engine listens as SOCKS on a loopback port and routes everything to its primary outbound.
 * startPingProcess launches the engine on that file and drains its output, and measureHTTPRequest
 * times one HEAD request through the port. httpPingCandidate chains these steps and holds the
 * port, file and engine in scoped objects, so every early return releases them. Any failed step
 * yields a default PingResult rather than an error.
 */
#include "vpn/ping_http.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/build_settings.h"
#include "vpn/engine_paths.h"
#include "vpn/geodata.h"
#include "vpn/ping_ports.h"
#include "vpn/probe_http.h"
#include "vpn/routing_apply.h"
#include "vpn/temp_config.h"
#include "vpn/wait_port.h"

namespace orvo::vpn {

namespace {

// Bounds both the curl timeout and the context deadline of the single request; a slower reply
// counts as no answer.
constexpr auto kRequestLimit = std::chrono::seconds(5);
// How long the fresh engine gets to start accepting on its SOCKS port before the probe gives up.
constexpr auto kEngineListenLimit = std::chrono::seconds(3);

// Reads a pipe to its end and discards the bytes so the engine never blocks on a full pipe; a read
// error or end of stream stops the loop, then the stream is closed. A null stream is ignored.
void drain(std::unique_ptr<platform::ReadStream> stream) {
  if (!stream) return;
  char buf[4096];
  for (;;) {
    auto n = stream->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
  }
  stream->Close();
}

}  // namespace

Result<std::string> buildPingConfig(const std::string& raw, int localPort) {
  auto decoded = DecodeJSON(raw);
  if (!decoded) return Fail(decoded.error());
  if (!decoded->is_object()) return Fail("ping config is not a JSON object");
  json cfg = std::move(*decoded);
  // Drops sections that would open extra listeners, logging or statistics in the temporary engine;
  // log and inbounds are replaced below.
  for (const char* key : {"log", "inbounds", "observatory", "burstObservatory", "api", "stats", "metrics"}) {
    cfg.erase(key);
  }
  bool hasOutbound = false;
  // At least one object inside an array named outbounds is required; a missing member, a non-array
  // or an array holding no objects fails.
  if (auto it = cfg.find("outbounds"); it != cfg.end() && it->is_array()) {
    for (const auto& ob : *it) hasOutbound = hasOutbound || ob.is_object();
  }
  if (!hasOutbound) return Fail("ping config has no outbounds");
  // The tag read here becomes the only routing target set below.
  const std::string primary = firstXrayPrimaryOutboundTag(cfg);
  cfg["log"] = json{{"loglevel", "none"}};
  // A single SOCKS inbound on loopback with UDP and no authentication, matching the socks5h proxy
  // that doProbeRequest uses; its port is the caller's reservation.
  cfg["inbounds"] = json::array({json{{"tag", "socks"},
                                      {"port", localPort},
                                      {"listen", "127.0.0.1"},
                                      {"protocol", "socks"},
                                      {"settings", json{{"udp", true}, {"auth", "noauth"}}}}});
  // Replaces the server's and the user's routing: a probe measures the
  // server, nothing else.
  cfg["routing"] = json{
      {"domainStrategy", "AsIs"},
      {"rules", json::array({json{{"type", "field"}, {"network", "tcp,udp"}, {"outboundTag", primary}}})}};
  return EncodeJSONIndent(cfg);
}

pingProcess::pingProcess(std::unique_ptr<platform::Process> proc) : proc_(std::move(proc)) {
  // Both pipes are taken and drained at once on their own threads; the jthreads join when they are
  // reset in the destructor.
  drainOut_ = std::jthread(drain, proc_->TakeStdout());
  drainErr_ = std::jthread(drain, proc_->TakeStderr());
}

// Kill and Wait end the engine before the drain threads are joined; joining first would block for
// as long as the engine kept its pipes open.
pingProcess::~pingProcess() {
  proc_->Kill();
  proc_->Wait();
  // The pipes close with the engine, which ends both drains.
  drainOut_ = {};
  drainErr_ = {};
}

Result<std::unique_ptr<pingProcess>> startPingProcess(const std::string& configPath,
                                                      const applog::AppLogger* logger) {
  auto path = locateXray();
  if (!path) return Fail(path.error());
  // The engine runs in its executable's directory, which is also where the geo files are ensured.
  std::string dir = std::filesystem::path(*path).parent_path().string();
  // A server's rules may name geo lists; without the files the probe still
  // runs and the engine says what it misses.
  if (auto geo = ensureGeoData(dir, logger ? *logger : applog::AppLogger{}); !geo && logger) {
    logger->append(applog::kCategoryApp, "warn", "vpn", "ping_geo_unavailable", geo.error().message());
  }
  platform::ProcessSpec launch;
  launch.path = *path;
  launch.args = {"run", "-config", configPath};
  launch.workDir = dir;
  // The current environment is kept, and both asset variables are set to the executable's
  // directory.
  launch.env = platform::CurrentEnvironment();
  launch.env.push_back("XRAY_LOCATION_ASSET=" + dir);
  launch.env.push_back("V2RAY_LOCATION_ASSET=" + dir);
  auto proc = platform::StartProcess(launch);
  if (!proc) return Fail(proc.error());
  return std::make_unique<pingProcess>(std::move(*proc));
}

bool waitPortOpen(int port, std::chrono::milliseconds limit) {
  // Any error from waitTCPPort, including its limit running out, reads as closed.
  return waitTCPPort("127.0.0.1", port, limit).has_value();
}

PingResult measureHTTPRequest(int localPort) {
  probeRequest req;
  req.method = "HEAD";
  req.url = GetBuildSettings().connectivityURL;
  req.socksPort = localPort;
  req.timeout = kRequestLimit;
  // The context and req.timeout share one limit; doProbeRequest uses the smaller of what remains.
  Context ctx = Context::Background().WithTimeout(kRequestLimit);
  // Timing brackets only the request, so engine start-up is not counted; the steady clock keeps
  // wall-clock changes out of the result.
  auto start = std::chrono::steady_clock::now();
  auto resp = doProbeRequest(ctx, req);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ctx.Cancel();
  // A failure, timeout included, gives the default result; any HTTP status counts, with the
  // elapsed time truncated to milliseconds, e.g. 0.2374 s becomes 237.
  if (!resp) return {};
  return {std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), true};
}

PingResult httpPingCandidate(const std::string& /*address*/, int /*port*/, const std::string& raw,
                             const applog::AppLogger* logger) {
  // Without a configuration there is nothing to start; address and port are not used by this
  // method.
  if (raw.empty()) return {};
  auto port = reserveLocalPort();
  if (!port) return {};
  // Clean-ups run in reverse order of declaration: the engine is killed
  // and reaped, then the configuration removed, then the port released.
  struct portGuard {
    int port;
    ~portGuard() { releaseLocalPort(port); }
  } releasePort{*port};

  // The configuration is built only after the port is reserved, because its inbound listens on
  // that port.
  auto cfg = buildPingConfig(raw, *port);
  if (!cfg) return {};
  auto cfgPath = writeTempConfig(*cfg);
  if (!cfgPath) return {};
  struct configGuard {
    std::string path;
    ~configGuard() { cleanupTempConfig(path); }
  } removeConfig{*cfgPath};

  // Declared after both guards, the engine is destroyed first on every return, so it stops before
  // its file is removed and its port freed.
  auto engine = startPingProcess(*cfgPath, logger);
  if (!engine) return {};
  // An engine that never opens its port, for example one that rejected the configuration, is
  // killed by its destructor on this return.
  if (!waitPortOpen(*port, kEngineListenLimit)) return {};
  return measureHTTPRequest(*port);
}

}  // namespace orvo::vpn
