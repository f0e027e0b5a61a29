// Start, close, quit and shutdown of the application, and the background
// tasks that live between start-up and shutdown.
#include <chrono>

#include "app/app.h"

namespace orvo::app {

namespace {
constexpr auto kUpdateCheckInterval = std::chrono::hours(24);
}

ShellOptions App::windowOptions() {
  ShellOptions o;
  o.title = "orvo";
  o.width = o.minWidth = 1024;
  o.height = o.minHeight = 768;
  o.background = RGBA{22, 22, 23, 1};
  o.frameless = true;
  o.hideOnClose = true;
  std::weak_ptr<App> self = weak_from_this();
  o.startup = [self](std::shared_ptr<Shell> ctx) {
    if (auto a = self.lock()) a->startup(std::move(ctx));
  };
  o.beforeClose = [self] {
    auto a = self.lock();
    return a ? a->beforeClose() : false;
  };
  o.shutdown = [self] {
    if (auto a = self.lock()) a->shutdown();
  };
  o.secondInstance = [self](std::vector<std::string> args, std::string cwd) {
    if (auto a = self.lock()) a->onSecondInstanceLaunch(args, cwd);
  };
  return o;
}

std::shared_ptr<Shell> App::shellCtx() {
  std::lock_guard lock(mu_);
  return ctx_;
}

bool App::isQuitting() {
  std::lock_guard lock(mu_);
  return quitting_;
}

void App::emit(std::string_view name, ordered_json payload) {
  if (auto ctx = shellCtx()) ctx->Emit(name, std::move(payload));
}

void App::startup(std::shared_ptr<Shell> ctx) {
  // Background tasks end with the shell, or at shutdown at the latest.
  Context shellCtx = ctx->Ctx().WithCancel();
  {
    std::lock_guard lock(mu_);
    ctx_ = std::move(ctx);
    tasksCtx_ = shellCtx;
  }
  // The tray starts here once it exists.
  tasks_.emplace_back([this, shellCtx] { bootProbe(shellCtx); });
  tasks_.emplace_back([this] { unauthorizedLoop(); });
  // The subscription auto-updater starts here with shellCtx, the logger and
  // onSubscriptionsAutoUpdated.
}

bool App::beforeClose() {
  if (isQuitting()) return false;
  if (auto ctx = shellCtx()) ctx->Hide();
  return true;
}

void App::quit() {
  {
    std::lock_guard lock(mu_);
    quitting_ = true;
  }
  // The tunnel service's CancelDiagnose then Stop run here once it exists.
  if (auto ctx = shellCtx()) ctx->Quit();
}

void App::shutdown() {
  {
    std::lock_guard lock(mu_);
    if (shutDown_) return;
    shutDown_ = true;
  }
  netCtx_.Cancel();
  unauthorized_.Close();
  {
    std::lock_guard lock(mu_);
    tasksCtx_.Cancel();
  }
  // Then, as they are wired: the probe's running discovery is cancelled, the
  // auto-updater stopped, a running diagnostics run cancelled, the tunnel
  // stopped (which restores the system proxy).
  for (auto& t : tasks_) {
    if (t.joinable()) t.join();
  }
  tasks_.clear();
  {
    // The shell is gone: later window operations and events are skipped.
    std::lock_guard lock(mu_);
    ctx_.reset();
  }
  logger_.Info("app", "shutdown", "stopped");
}

void App::showWindow() {
  auto ctx = shellCtx();
  if (!ctx) return;
  if (ctx->IsMinimised()) ctx->Restore();
  ctx->Show();
  ctx->SetAlwaysOnTop(true);
  ctx->SetAlwaysOnTop(false);
}

void App::onSubscriptionsAutoUpdated(const std::string& providerID) {
  emit("subscriptions-updated", ordered_json::array({providerID}));
}

void App::bootProbe(Context ctx) {
  // Endpoint discovery runs once here (with the logger) once the probe
  // service is wired.
  checkAppUpdate();
  while (SleepFor(ctx, kUpdateCheckInterval)) checkAppUpdate();
}

void App::checkAppUpdate() {
  // With the probe service: info, err = probe.CheckUpdate(); log a failure
  // as ("update", "check_failed"); then emit "update-info" with the info,
  // also after an error.
}

void App::handleUnauthorized() { unauthorized_.Notify(); }

void App::unauthorizedLoop() {
  while (unauthorized_.Wait()) clearSession(true);
}

void App::clearSession(bool /*expired*/) {
  // The account commands fill this in: stop the tunnel, sign out, clear
  // cache and settings under mu_, emit "session-expired".
}

}  // namespace orvo::app
