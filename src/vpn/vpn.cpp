// VPNService: public operations, tear-down and exit watching. Lock order:
// opMu_ (whole starts and stops) before mu_ (the state).
#include "vpn/vpn.h"

#include <fmt/format.h>

#include <thread>

#include "vpn/geodata.h"
#include "vpn/modes.h"
#include "vpn/temp_config.h"

namespace orvo::vpn {

// Builds the status as a JSON object key by key; both the plain and the ordered overloads use it,
// so they emit the same keys.
template <typename J>
static void statusToJSON(J& j, const VPNStatus& s) {
  j = J::object();
  j["running"] = s.Running;
  j["mode"] = s.Mode;
  j["pid"] = s.PID;
  j["socksPort"] = s.SocksPort;
  j["httpPort"] = s.HTTPPort;
  j["lastError"] = s.LastError;
  j["selectedIndex"] = s.SelectedIndex;
  j["selectedProvider"] = s.SelectedProvider;
  j["selectedName"] = s.SelectedName;
  j["selectedAddress"] = s.SelectedAddress;
  j["startedAt"] = s.StartedAt;
  j["uptimeSeconds"] = s.UptimeSeconds;
}
void to_json(json& j, const VPNStatus& s) { statusToJSON(j, s); }
void to_json(ordered_json& j, const VPNStatus& s) { statusToJSON(j, s); }

VPNService::VPNService(int socksPort, int httpPort, applog::AppLogger logger,
                       std::shared_ptr<const Clock> clock)
    : socksPort_(socksPort), httpPort_(httpPort), logger_(std::move(logger)), clock_(std::move(clock)) {}

// Takes opMu_ then mu_, the file's lock order. Clearing the callback first means the stop's
// notifyLocked finds none and starts no thread. It then waits, outside those locks, for every go()
// task, exit watchers included, since they lock mu_ and use this object.
VPNService::~VPNService() {
  {
    std::lock_guard op(opMu_);
    std::lock_guard lock(mu_);
    // Like a stop, but the owner is going away: nobody is told.
    onStateChange_ = nullptr;
    stopLocked();
  }
  std::unique_lock lock(tasksMu_);
  tasksDone_.wait(lock, [&] { return tasks_ == 0; });
}

// The count rises before the thread exists, so the destructor cannot see zero while a task is
// about to start; the decrement and notify come after fn returns.
void VPNService::go(std::function<void()> fn) {
  {
    std::lock_guard lock(tasksMu_);
    ++tasks_;
  }
  std::thread([this, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(tasksMu_);
    if (--tasks_ == 0) tasksDone_.notify_all();
  }).detach();
}

void VPNService::SetOnStateChange(std::function<void(bool)> callback) {
  std::lock_guard lock(mu_);
  onStateChange_ = std::move(callback);
}

void VPNService::PrepareGeoData() const { vpn::PrepareGeoData(logger_); }

orvo::Status VPNService::UpdateGeoData() const { return vpn::UpdateGeoData(logger_); }

void VPNService::SetTimingsForTesting(StartTimings timings) {
  std::lock_guard lock(mu_);
  timings_ = timings;
}

// Runs a copy of the callback on a go() thread, so it never runs under the caller's locks.
void VPNService::notifyLocked(bool running) {
  if (!onStateChange_) return;
  auto cb = onStateChange_;
  go([cb, running] { cb(running); });
}

void VPNService::recordError(const Error& err) {
  lastError_ = err.message();
  logger_.Error("vpn", "failed", err.message());
}

void VPNService::resetTunnelStateLocked() {
  selected_.reset();
  primaryTag_.clear();
  mode_.clear();
  starting_ = false;
  startedAt_ = {};
}

// opMu_ serializes the whole start. A running tunnel is stopped first. mu_ is held only around
// startLocked and not during verifyStartup, whose waits rely on the watchers taking mu_ before
// signalling an exit. A failed check stops everything; success clears starting_, so Status reports
// Running and listeners get true.
orvo::Status VPNService::Start(const ServerProfile* profile, const std::string& mode,
                               const RoutingOptions& options) {
  if (!profile) return Fail("no profile selected");
  std::lock_guard op(opMu_);
  Mode m = normalizeMode(mode);
  if (IsRunning()) stopOnce();

  Result<std::vector<Started>> started;
  {
    std::unique_lock lock(mu_);
    started = startLocked(*profile, m, options, lock);
  }
  if (!started) return std::unexpected(started.error());
  if (auto ok = verifyStartup(*started); !ok) {
    stopOnce();
    return ok;
  }
  std::lock_guard lock(mu_);
  starting_ = false;
  notifyLocked(true);
  return Ok();
}

orvo::Status VPNService::Stop() {
  std::lock_guard op(opMu_);
  std::lock_guard lock(mu_);
  stopLocked();
  return Ok();
}

void VPNService::stopOnce() {
  std::lock_guard lock(mu_);
  stopLocked();
}

// The desktop proxy is restored first, then the bridge is killed, then the proxy engine; each kill
// also deletes that engine's temp config. State is reset and false is sent even when nothing was
// running.
void VPNService::stopLocked() {
  if (proxyApplied_) {
    auto restored = RestoreSystemProxy(savedProxy_);
    if (!restored) {
      logger_.Warn("vpn", "proxy_restore_failed", restored.error().message());
    } else {
      logger_.Info("vpn", "proxy_restored", "");
    }
    savedProxy_.reset();
    proxyApplied_ = false;
  }
  if (tunCmd_) {
    killChildLocked(tunCmd_, tunCfgPath_, "sing-box");
    logger_.Info("vpn", "tun_teardown", "");
  }
  // The log label falls back to "xray" when primaryTag_ is already empty.
  if (cmd_) killChildLocked(cmd_, cfgPath_, primaryTag_.empty() ? "xray" : primaryTag_);
  resetTunnelStateLocked();
  notifyLocked(false);
}

void VPNService::killChildLocked(std::shared_ptr<platform::Process>& proc, std::string& cfgPath,
                                 const std::string& tag) {
  if (proc) {
    proc->Kill();
    logger_.Info("vpn", "process_stopped", "tag=" + tag);
  }
  proc.reset();
  if (!cfgPath.empty()) {
    cleanupTempConfig(cfgPath);
    cfgPath.clear();
  }
}

// Runs on a go() thread, one per engine. After the exit it acts only if the process is still cmd_
// or tunCmd_; stopLocked resets those pointers, so a stale watcher leaves a newer tunnel alone. A
// config file is removed only while the stored path still matches this process's path.
void VPNService::waitChild(std::shared_ptr<platform::Process> proc, std::string cfgPath, std::string tag,
                           Context exited) {
  proc->Wait();
  {
    std::lock_guard lock(mu_);
    bool isCmd = proc == cmd_;
    bool isTun = proc == tunCmd_;
    if (isCmd || isTun) {
      std::string err = proc->ExitError();
      if (!err.empty()) {
        logger_.Error("vpn", "process_exited", "tag=" + tag + " " + err);
        lastError_ = err;
      } else {
        logger_.Info("vpn", "process_exited", "tag=" + tag + " clean");
      }
      // The partner cannot carry the tunnel alone.
      if (isCmd) {
        cmd_.reset();
        if (cfgPath_ == cfgPath) {
          cleanupTempConfig(cfgPath_);
          cfgPath_.clear();
        }
        if (tunCmd_) {
          tunCmd_->Kill();
          // Recorded so verifyStartup blames the engine that ended first, not this one.
          endedByPartner_.push_back(tunCmd_.get());
        }
      } else {
        tunCmd_.reset();
        if (tunCfgPath_ == cfgPath) {
          cleanupTempConfig(tunCfgPath_);
          tunCfgPath_.clear();
        }
        if (cmd_) {
          cmd_->Kill();
          endedByPartner_.push_back(cmd_.get());
        }
      }
      // Only when both engines are gone is the tunnel down: proxy restored, state reset, false
      // sent.
      if (!cmd_ && !tunCmd_) {
        if (proxyApplied_) {
          (void)RestoreSystemProxy(savedProxy_);
          savedProxy_.reset();
          proxyApplied_ = false;
          logger_.Info("vpn", "proxy_restored", "process_exited");
        }
        resetTunnelStateLocked();
        notifyLocked(false);
      }
    }
  }
  // Signalled only now, so a start check that sees the exit finds the
  // watcher's bookkeeping done and records its own message last.
  exited.Cancel();
}

VPNStatus VPNService::Status() const {
  std::lock_guard lock(mu_);
  VPNStatus s;
  // A process that exists while Start is still running counts as not running; PID and uptime are
  // filled only when it runs.
  s.Running = cmd_ != nullptr && !starting_;
  s.Mode = mode_;
  s.SocksPort = socksPort_;
  s.HTTPPort = httpPort_;
  s.LastError = lastError_;
  if (s.Running) {
    s.PID = cmd_->Pid();
    if (startedAt_ != std::chrono::system_clock::time_point{}) {
      s.StartedAt = UnixSeconds(startedAt_);
      // Measured with the injected clock; a clock behind startedAt_ gives a negative count,
      // clamped to 0.
      auto up = std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - startedAt_).count();
      s.UptimeSeconds = up > 0 ? up : 0;
    }
  }
  if (selected_) {
    s.SelectedIndex = selected_->Index;
    s.SelectedProvider = selected_->ProviderID;
    s.SelectedName = selected_->Name;
    s.SelectedAddress = fmt::format("{}:{}", selected_->Address, selected_->Port);
  }
  return s;
}

// Unlike Status().Running, true during a start and when only the bridge is left.
bool VPNService::IsRunning() const {
  std::lock_guard lock(mu_);
  return cmd_ != nullptr || tunCmd_ != nullptr;
}

}  // namespace orvo::vpn
