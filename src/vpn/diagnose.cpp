/*
 * Runs the connection checklist and turns its results into JSON. Diagnose cancels any earlier run,
 * registers its own cancel function under a generation number and takes one snapshot. It then runs
 * the steps in a fixed order, reporting a "running" step and then a final status through the
 * callback; only final statuses are kept in the result. A cancelled run stops at its next look at
 * the context and keeps the steps finished so far. Each network check gets an 8-second deadline
 * under the run's context.
 */
#include "vpn/diagnose.h"

#include <chrono>

#include "vpn/modes.h"

namespace orvo::vpn {

void to_json(ordered_json& j, const DiagnoseStep& s) {
  j = ordered_json{{"runId", s.RunID}, {"id", s.ID}, {"status", s.Status}, {"detail", s.Detail}};
}

void to_json(ordered_json& j, const DiagnoseResult& r) {
  j = ordered_json::object();
  j["runId"] = r.RunID;
  j["steps"] = ordered_json::array();
  for (const auto& s : r.Steps) j["steps"].push_back(s);
}

namespace {

constexpr auto kCheckTimeout = std::chrono::seconds(8);

std::string newRunID() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(ns.count());
}

}  // namespace

diagnoseSnapshotData makeDiagnoseSnapshot(std::string_view mode, int socksPort, bool engineRunning) {
  diagnoseSnapshotData snap;
  snap.tun = splitModes(mode).tun;
  // A port of zero or below falls back to 10808.
  snap.socksPort = socksPort > 0 ? socksPort : 10808;
  snap.running = engineRunning;
  return snap;
}

DiagnoseResult diagnoseRunner::Diagnose(const std::function<diagnoseSnapshotData()>& snapshot,
                                        DiagnoseCallback callback) {
  CancelDiagnose();
  // An empty callback is replaced, so report can always call it.
  if (!callback) callback = [](const DiagnoseStep&) {};

  Context ctx = Context::Background().WithCancel();
  uint64_t gen = 0;
  {
    std::lock_guard lock(diagnoseMu_);
    // The generation lets this run's cleanup tell whether a later run has since installed its own
    // cancel function.
    gen = ++diagnoseGen_;
    diagnoseCancel_ = [ctx] { ctx.Cancel(); };
  }

  DiagnoseResult result;
  result.RunID = newRunID();
  result.Steps.reserve(6);
  const diagnoseSnapshotData snap = snapshot ? snapshot() : diagnoseSnapshotData{};

  auto report = [&](const std::string& id, const std::string& status, const std::string& detail) {
    DiagnoseStep step{result.RunID, id, status, detail};
    if (status != "running") result.Steps.push_back(step);
    callback(step);
  };
  // False once the run has been cancelled: the caller stops there.
  auto runStep = [&](const std::string& id, const std::function<diagnoseOutcome()>& check) {
    if (ctx.Done()) return false;
    report(id, "running", "");
    if (ctx.Done()) return false;
    auto [status, detail] = check();
    // The context is checked before the running report, before the check and after it, so a
    // cancellation during a check discards that outcome instead of reporting it.
    if (ctx.Done()) return false;
    report(id, status, detail);
    return true;
  };
  // The network checks get a deadline of their own under the run.
  auto network = [&](diagnoseOutcome (*check)(const Context&, const diagnoseSnapshotData&)) {
    // check is captured by copy because the parameter ends with network; ctx and snap are
    // referenced and live until Diagnose returns.
    return [&, check] {
      Context checkCtx = ctx.WithTimeout(kCheckTimeout);
      auto out = check(checkCtx, snap);
      checkCtx.Cancel();
      return out;
    };
  };

  [&] {
    if (!runStep("xray", [&] {
          return snap.running ? diagnoseOutcome{"ok", ""} : diagnoseOutcome{"fail", "not_running"};
        })) {
      return;
    }
    if (snap.tun) {
      if (!runStep("tun", diagnoseTUNStep)) return;
      if (!runStep("route", diagnoseRouteStep)) return;
    } else {
      // Outside TUN mode both steps go straight to "skip" with no running report, and they still
      // appear in the result.
      for (const char* id : {"tun", "route"}) {
        if (ctx.Done()) return;
        report(id, "skip", "");
      }
    }
    // A "fail" outcome does not stop the run; only cancellation does.
    if (!runStep("https", network(diagnoseHTTPS))) return;
    if (!runStep("dns", network(diagnoseDNS))) return;
    runStep("exit_ip", network(diagnoseExitIP));
  }();

  ctx.Cancel();
  {
    std::lock_guard lock(diagnoseMu_);
    // A newer run's cancel function stays.
    if (diagnoseGen_ == gen) diagnoseCancel_ = nullptr;
  }
  return result;
}

void diagnoseRunner::CancelDiagnose() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(diagnoseMu_);
    cancel = diagnoseCancel_;
  }
  if (cancel) cancel();
}

}  // namespace orvo::vpn
