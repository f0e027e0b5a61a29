// Connection diagnostics: a live checklist of whether the tunnel works
// (engine running, TUN interface up, route through it, HTTPS, DNS, exit
// address). Every problem is a "fail" step with a short code; a run can be
// cancelled, and a new run cancels the previous one.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/json.h"

namespace orvo::vpn {

struct DiagnoseStep {
  std::string RunID;
  std::string ID;      // "xray", "tun", "route", "https", "dns", "exit_ip"
  std::string Status;  // "running", "ok", "fail", "skip"
  std::string Detail;  // empty, a failure code, or the exit address
  friend bool operator==(const DiagnoseStep&, const DiagnoseStep&) = default;
};
void to_json(ordered_json& j, const DiagnoseStep& s);

struct DiagnoseResult {
  std::string RunID;
  std::vector<DiagnoseStep> Steps;  // final reports only, in order
};
void to_json(ordered_json& j, const DiagnoseResult& r);

using DiagnoseCallback = std::function<void(const DiagnoseStep&)>;

// What the tunnel looked like when the run started.
struct diagnoseSnapshotData {
  bool tun = true;  // TUN modes, and no tunnel at all
  int socksPort = 10808;
  bool running = false;  // the proxy engine runs and no start is in progress
};

// The snapshot from the service's state: the tun flag by the mode rule (no
// mode at all counts as TUN), the SOCKS port or 10808 when unset.
diagnoseSnapshotData makeDiagnoseSnapshot(std::string_view mode, int socksPort, bool engineRunning);

// The diagnostics state of the tunnel service: the current run's cancel
// function and the run counter, under their own mutex.
class diagnoseRunner {
 public:
  // Cancels any run in progress, then runs every step, reporting each to
  // `callback` on this thread. `snapshot` is taken once, at the start.
  DiagnoseResult Diagnose(const std::function<diagnoseSnapshotData()>& snapshot, DiagnoseCallback callback);
  // Cancels the current run, if any; returns at once.
  void CancelDiagnose();

 private:
  std::mutex diagnoseMu_;
  std::function<void()> diagnoseCancel_;
  uint64_t diagnoseGen_ = 0;
};

// One check's outcome: a status and a detail.
using diagnoseOutcome = std::pair<std::string, std::string>;

// The checks; the network ones honour ctx (deadline and cancellation).
diagnoseOutcome diagnoseTUNStep();
diagnoseOutcome diagnoseRouteStep();
diagnoseOutcome diagnoseHTTPS(const Context& ctx, const diagnoseSnapshotData& snap);
diagnoseOutcome diagnoseDNS(const Context& ctx, const diagnoseSnapshotData& snap);
diagnoseOutcome diagnoseExitIP(const Context& ctx, const diagnoseSnapshotData& snap);

// "172.19.0.1": the address the TUN bridge gives its interface.
std::string tunHostIPv4();
std::string parseCloudflareTraceIP(std::string_view body);
bool isPublicIP(std::string_view text);
std::string diagnoseHTTPSDetail(std::string_view errorText);
std::string diagnoseExitDetail(std::string_view errorText);

}  // namespace orvo::vpn
