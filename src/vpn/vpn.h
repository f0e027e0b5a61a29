// The running tunnel: the proxy engine, the optional TUN bridge, their
// temporary configuration files and the change to the desktop proxy. Starts
// a tunnel for one profile in one mode, checks the engines came up, watches
// them while they run, tears everything down on request or when an engine
// dies, and reports its state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "applog/app_logger.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "platform/process.h"
#include "vpn/diagnose.h"
#include "vpn/profiles.h"
#include "vpn/routing_opts.h"
#include "vpn/system_proxy.h"

namespace orvo::vpn {

// "tun", "proxy" or "tun+proxy".
using Mode = std::string;

inline constexpr int kDefaultSocksPort = 10808;
inline constexpr int kDefaultHTTPPort = 10809;

// The tunnel's state for the page. (Named apart from orvo::Status, the
// result type.)
struct VPNStatus {
  bool Running = false;
  std::string Mode;
  int PID = 0;
  int SocksPort = 0;
  int HTTPPort = 0;
  std::string LastError;
  int SelectedIndex = -1;
  std::string SelectedProvider;
  std::string SelectedName;
  std::string SelectedAddress;
  int64_t StartedAt = 0;
  int64_t UptimeSeconds = 0;

  friend bool operator==(const VPNStatus&, const VPNStatus&) = default;
};

void to_json(json& j, const VPNStatus& s);
void to_json(ordered_json& j, const VPNStatus& s);

// Time limits of a start; tests shorten the ones they are not about.
struct StartTimings {
  std::chrono::milliseconds startCheck{600};  // an engine ending this soon failed to start
  std::chrono::milliseconds socksWait{5000};  // TUN modes: SOCKS port must open
  std::chrono::milliseconds warmUp{15000};    // TUN modes: first connection through it
};

class VPNService {
 public:
  VPNService(int socksPort, int httpPort, applog::AppLogger logger,
             std::shared_ptr<const Clock> clock = DefaultClock());
  // Stops the tunnel and waits for the service's own tasks to finish.
  ~VPNService();
  VPNService(const VPNService&) = delete;
  VPNService& operator=(const VPNService&) = delete;

  // Told true when a tunnel is up, false whenever it goes down; always on
  // a new thread, never under the service's locks.
  void SetOnStateChange(std::function<void(bool)> callback);

  // Starts a tunnel, replacing a running one.
  orvo::Status Start(const ServerProfile* profile, const std::string& mode, const RoutingOptions& options);
  // Ends the tunnel and restores the desktop proxy. Never fails.
  orvo::Status Stop();
  VPNStatus Status() const;
  // Either engine process exists.
  bool IsRunning() const;

  // Geo data beside the engine: made sure of before a connect (a failure is
  // only logged), or downloaded again on the user's request.
  void PrepareGeoData() const;
  orvo::Status UpdateGeoData() const;

  // Connection diagnostics: a new run cancels the one in progress; every
  // step goes to `callback` on this thread. CancelDiagnose returns at once.
  DiagnoseResult Diagnose(DiagnoseCallback callback);
  void CancelDiagnose();

  void SetTimingsForTesting(StartTimings timings);

 private:
  struct Child {
    std::shared_ptr<platform::Process> proc;
    Context exited;      // cancelled once the process has ended (and its watcher has run)
    Context outputDone;  // cancelled once its output is all in the log
  };
  struct Started {
    Child child;
    std::string category;
    std::string tag;
  };

  Result<std::vector<Started>> startLocked(const ServerProfile& profile, const Mode& mode,
                                           const RoutingOptions& options, std::unique_lock<std::mutex>& lock);
  Result<Child> startXrayLocked(const ServerProfile& profile, const RoutingOptions& options);
  Result<Child> startSingboxBridgeLocked(const RoutingOptions& options);
  orvo::Status verifyStartup(const std::vector<Started>& started);
  Error startupExitError(const Started& s);
  void mirrorTailToApp(const std::string& category, size_t count);
  void applySystemProxyLocked();
  void stopOnce();
  void stopLocked();
  void killChildLocked(std::shared_ptr<platform::Process>& proc, std::string& cfgPath,
                       const std::string& tag);
  void waitChild(std::shared_ptr<platform::Process> proc, std::string cfgPath, std::string tag,
                 Context exited);
  void recordError(const Error& err);
  void resetTunnelStateLocked();
  void notifyLocked(bool running);
  // Runs fn on a new thread counted in tasks_, so the destructor can wait.
  void go(std::function<void()> fn);

  std::mutex opMu_;
  mutable std::mutex mu_;
  std::shared_ptr<platform::Process> cmd_;
  std::string cfgPath_;
  std::shared_ptr<platform::Process> tunCmd_;
  std::string tunCfgPath_;
  std::string primaryTag_;
  Mode mode_;
  int socksPort_;
  int httpPort_;
  std::optional<SavedProxy> savedProxy_;
  bool proxyApplied_ = false;
  std::string lastError_;
  std::optional<ServerProfile> selected_;
  bool starting_ = false;
  std::chrono::system_clock::time_point startedAt_{};
  applog::AppLogger logger_;
  std::function<void(bool)> onStateChange_;
  std::shared_ptr<const Clock> clock_;
  StartTimings timings_;
  // Processes of the current start that a watcher terminated because their
  // partner had ended: the start check blames the partner, not them.
  std::vector<const platform::Process*> endedByPartner_;

  // Diagnostics runs: their own mutex, the current run's cancel function
  // and the run counter.
  diagnoseRunner diagnose_;
  diagnoseSnapshotData diagnoseSnapshot() const;

  std::mutex tasksMu_;
  std::condition_variable tasksDone_;
  int tasks_ = 0;
};

}  // namespace orvo::vpn
