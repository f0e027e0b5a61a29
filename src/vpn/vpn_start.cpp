// VPNService: bringing a tunnel up and checking that it came up.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "core/strings.h"
#include "vpn/config_normalize.h"
#include "vpn/config_validate.h"
#include "vpn/engine_paths.h"
#include "vpn/geodata.h"
#include "vpn/modes.h"
#include "vpn/process_launch.h"
#include "vpn/singbox.h"
#include "vpn/temp_config.h"
#include "vpn/vpn.h"
#include "vpn/wait_port.h"

namespace orvo::vpn {
namespace {

// What the bridge needs on this platform to open its interface.
#ifdef _WIN32
constexpr const char* kTunRequirements = "admin_and_wintun";
#else
constexpr const char* kTunRequirements = "root_or_cap_net_admin";
#endif

// The program's environment with name=value set once (a duplicate earlier
// entry would win in the child).
std::vector<std::string> withEnv(std::vector<std::string> env, const std::string& name,
                                 const std::string& value) {
  // Drops every earlier entry with the "name=" prefix before appending, e.g.
  // ["A=1","XRAY_LOCATION_ASSET=/old"] with value "/opt/x" becomes
  // ["A=1","XRAY_LOCATION_ASSET=/opt/x"].
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
  env.push_back(name + "=" + value);
  return env;
}

std::string dirOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

}  // namespace

// Called with mu_ held through lock. It records the selection and sets starting_ before spawning,
// so Status reports not running and the watchers see the new tunnel. It starts the proxy engine;
// in TUN modes it waits for the SOCKS port and warms a connection with mu_ released, then starts
// the bridge. Each failure path kills what was started and resets the tunnel state. It returns the
// engines for verifyStartup.
Result<std::vector<VPNService::Started>> VPNService::startLocked(const ServerProfile& profile,
                                                                 const Mode& mode,
                                                                 const RoutingOptions& options,
                                                                 std::unique_lock<std::mutex>& lock) {
  lastError_.clear();
  endedByPartner_.clear();
  selected_ = profile;
  mode_ = mode;
  starting_ = true;
  startedAt_ = clock_->Now();

  std::string engine = TrimSpace(profile.Engine);
  // A blank engine name is logged as xray.
  if (engine.empty()) engine = "xray";
  logger_.Info("vpn", "connect",
               fmt::format("mode={} engine={} network={} security={}", mode, engine, profile.Network,
                           profile.Security));
  if (options.UseCustomDirect()) {
    logger_.Info("vpn", "custom_routing", fmt::format("kind=direct rules={}", options.DirectRules.size()));
  } else if (options.UseCustomProxy()) {
    logger_.Info("vpn", "custom_routing", fmt::format("kind=proxy rules={}", options.ProxyRules.size()));
  } else if (options.DisableAllRules()) {
    logger_.Info("vpn", "custom_routing", "disabled");
  }

  ModeFlags flags = splitModes(mode);
  auto xray = startXrayLocked(profile, options);
  if (!xray) {
    resetTunnelStateLocked();
    return std::unexpected(xray.error());
  }
  std::vector<Started> started{{*xray, "xray", "xray"}};

  if (flags.tun) {
    int port = socksPort_;
    // Copied while the lock is held, since SetTimingsForTesting changes timings_ under mu_, which
    // is released next.
    StartTimings timings = timings_;
    // The waits can take 20 s: Status, the watchers and diagnostics go on.
    lock.unlock();
    auto portReady = waitTCPPort("127.0.0.1", port, timings.socksWait);
    orvo::Status warm = Ok();
    if (portReady) warm = warmProxyTunnel(port, timings.warmUp);
    lock.lock();

    // cmd_ is null when xray's watcher ran while the lock was free, meaning the engine exited
    // during the wait; either way xray is killed and its config removed.
    if (!portReady || !cmd_) {
      Error cause = !portReady ? portReady.error() : Error("xray exited before socks ready");
      killChildLocked(cmd_, cfgPath_, "xray");
      resetTunnelStateLocked();
      recordError(Error::Wrap("xray socks not ready", cause));
      return std::unexpected(cause);
    }
    // A failed warm-up is only logged; the bridge still starts.
    if (!warm) logger_.Warn("vpn", "proxy_tunnel_warm_failed", warm.error().message());

    auto bridge = startSingboxBridgeLocked(options);
    if (!bridge) {
      killChildLocked(cmd_, cfgPath_, "xray");
      resetTunnelStateLocked();
      return std::unexpected(bridge.error());
    }
    started.push_back({*bridge, "singbox", "sing-box"});
  }
  // The desktop proxy is changed only when the mode asks for proxy without TUN.
  if (flags.proxy && !flags.tun) applySystemProxyLocked();
  return started;
}

// Validates the profile's raw config, finds the binary, rewrites the config with the service's
// ports and routing options, writes it to a private temp file and spawns xray in the binary's
// directory. Each failure is recorded in lastError_ and logged; a failed spawn also deletes the
// temp file. On success it stores the process and path and starts a watcher; the returned Child
// shares that watcher's exited context.
Result<VPNService::Child> VPNService::startXrayLocked(const ServerProfile& profile,
                                                      const RoutingOptions& options) {
  if (auto valid = ValidateRuntimeConfig(profile.Raw, "xray"); !valid) {
    recordError(Error::Wrap("xray config validation failed", valid.error()));
    return std::unexpected(valid.error());
  }
  auto path = locateXray();
  if (!path) {
    recordError(path.error());
    return std::unexpected(path.error());
  }
  logger_.Info("vpn", "xray_binary", "path=" + *path);
  std::string dir = dirOf(*path);
  // Missing geo files only warn; the start goes on.
  if (!geoDataReady(dir)) logger_.Warn("vpn", "geo_unavailable", "geosite/geoip missing");

  auto cfg = normalizeXrayConfig(profile.Raw, socksPort_, httpPort_, options);
  if (!cfg) {
    recordError(Error::Wrap("prepare xray config", cfg.error()));
    return std::unexpected(cfg.error());
  }
  auto cfgPath = writeTempConfig(*cfg);
  if (!cfgPath) {
    recordError(Error::Wrap("write xray config", cfgPath.error()));
    return std::unexpected(cfgPath.error());
  }
  logger_.Info("vpn", "xray_config", "written");

  // Both asset variables point at the binary's directory, the same directory geoDataReady checked.
  auto env = withEnv(withEnv(platform::CurrentEnvironment(), "XRAY_LOCATION_ASSET", dir),
                     "V2RAY_LOCATION_ASSET", dir);
  auto spawned =
      spawnProcess(logger_, applog::kCategoryXray, "xray", *path, dir, {"run", "-config", *cfgPath}, env);
  if (!spawned) {
    cleanupTempConfig(*cfgPath);
    recordError(Error::Wrap("start xray", spawned.error()));
    return std::unexpected(spawned.error());
  }
  cmd_ = spawned->proc;
  cfgPath_ = *cfgPath;
  primaryTag_ = "xray";
  Context exited = Context::Background().WithCancel();
  go([this, proc = spawned->proc, p = *cfgPath, exited] { waitChild(proc, p, "xray", exited); });
  return Child{spawned->proc, exited, spawned->outputDone};
}

Result<VPNService::Child> VPNService::startSingboxBridgeLocked(const RoutingOptions& options) {
  auto path = locateSingBox();
  if (!path) {
    recordError(path.error());
    return std::unexpected(path.error());
  }
  logger_.Info("vpn", "singbox_binary", "path=" + *path);
  auto cfg = BuildSingBoxBridgeConfig(socksPort_, options);
  if (!cfg) {
    recordError(Error::Wrap("prepare sing-box config", cfg.error()));
    return std::unexpected(cfg.error());
  }
  // A failure of this dump only warns; the bridge runs from the file written by writeTempConfig
  // below.
  if (auto dumped = writeSingboxConfig(*cfg); !dumped) {
    logger_.Warn("vpn", "singbox_config_dump", dumped.error().message());
  }
  auto cfgPath = writeTempConfig(*cfg);
  if (!cfgPath) {
    recordError(Error::Wrap("write sing-box config", cfgPath.error()));
    return std::unexpected(cfgPath.error());
  }
  logger_.Info("vpn", "singbox_config", "written");
  logger_.Info("vpn", "tun_bridge", fmt::format("interface={} socks_port={}", kTunInterfaceName, socksPort_));
  logger_.Info("vpn", "tun_requirements", kTunRequirements);

  std::string dir = dirOf(*path);
  auto spawned = spawnProcess(logger_, applog::kCategorySingbox, "sing-box", *path, dir,
                              {"run", "-c", *cfgPath}, platform::CurrentEnvironment());
  if (!spawned) {
    cleanupTempConfig(*cfgPath);
    recordError(Error::Wrap("start sing-box", spawned.error()));
    return std::unexpected(spawned.error());
  }
  tunCmd_ = spawned->proc;
  tunCfgPath_ = *cfgPath;
  Context exited = Context::Background().WithCancel();
  go([this, proc = spawned->proc, p = *cfgPath, exited] { waitChild(proc, p, "sing-box", exited); });
  return Child{spawned->proc, exited, spawned->outputDone};
}

// Called without mu_. Gives each engine, in order, up to startCheck to stay alive; the first one
// that exits within it fails the start. With startCheck 600 ms, if xray is alive at 600 ms and
// sing-box exited at 100 ms, the error is sing-box's. The waits run one after another, so the
// check can take up to startCheck per engine.
orvo::Status VPNService::verifyStartup(const std::vector<Started>& started) {
  std::chrono::milliseconds check;
  {
    std::lock_guard lock(mu_);
    check = timings_.startCheck;
  }
  for (const auto& s : started) {
    if (!s.child.exited.Wait(check)) continue;
    // An engine taken down because its partner ended did not fail by
    // itself: report the partner (a bridge without the rights to open its
    // interface, say) with its own exit code.
    bool partnerKilled;
    {
      std::lock_guard lock(mu_);
      partnerKilled = std::find(endedByPartner_.begin(), endedByPartner_.end(), s.child.proc.get()) !=
                      endedByPartner_.end();
    }
    // When a partner's watcher killed this engine, waits up to 2 s for another engine's exit and
    // reports that one instead; if none shows, this engine's error is returned.
    if (partnerKilled) {
      for (const auto& other : started) {
        if (&other != &s && other.child.exited.Wait(std::chrono::seconds(2))) {
          return std::unexpected(startupExitError(other));
        }
      }
    }
    return std::unexpected(startupExitError(s));
  }
  return Ok();
}

Error VPNService::startupExitError(const Started& s) {
  // The pipes close with the process; let the readers log its last words.
  s.child.outputDone.Wait(std::chrono::seconds(2));
  mirrorTailToApp(s.category, 10);
  Error err = Error::Format("{} exited immediately (code={})", s.tag, s.child.proc->ExitCode());
  std::lock_guard lock(mu_);
  lastError_ = err.message();
  logger_.Error("vpn", "startup_failed", err.message());
  return err;
}

void VPNService::mirrorTailToApp(const std::string& category, size_t count) {
  for (const auto& e : logger_.Tail(category, count))
    logger_.Info("vpn", "process_tail", category + " " + e.Message);
}

// Captures the current settings before changing them; a failed capture leaves savedProxy_ empty,
// but the proxy is still applied. proxyApplied_ is set only when applying succeeds, and only then
// do stopLocked and the watchers call RestoreSystemProxy.
void VPNService::applySystemProxyLocked() {
  auto captured = CaptureSystemProxy();
  if (!captured) {
    logger_.Warn("vpn", "proxy_read_failed", captured.error().message());
    savedProxy_.reset();
  } else {
    savedProxy_ = std::move(*captured);
  }
  std::string http = fmt::format("127.0.0.1:{}", httpPort_);
  std::string socks = fmt::format("127.0.0.1:{}", socksPort_);
  if (auto applied = ApplySystemProxy(http, socks); !applied) {
    logger_.Warn("vpn", "proxy_enable_failed", applied.error().message());
    return;
  }
  proxyApplied_ = true;
  logger_.Info("vpn", "proxy_enabled", "http=" + http + " socks=" + socks);
}

}  // namespace orvo::vpn
