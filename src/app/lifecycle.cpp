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
  // The callbacks hold only a weak reference, so once App is gone they do nothing instead of
  // touching a destroyed object.
  std::weak_ptr<App> self = weak_from_this();
  o.startup = [self](std::shared_ptr<Shell> ctx) {
    if (auto a = self.lock()) a->startup(std::move(ctx));
  };
  o.beforeClose = [self] {
    auto a = self.lock();
    // Without an App, the close is not prevented.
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

// ctx_ is read under mu_ because shutdown resets it; each caller gets its own shared reference.
std::shared_ptr<Shell> App::shellCtx() {
  std::lock_guard lock(mu_);
  return ctx_;
}

bool App::isQuitting() {
  std::lock_guard lock(mu_);
  return quitting_;
}

void App::emit(std::string_view name, ordered_json payload) {
  // Events are dropped while no shell is set, which is before startup and after shutdown.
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
  // Runs until shutdown closes unauthorized_ and Wait returns false.
  tasks_.emplace_back([this] { unauthorizedLoop(); });
  std::weak_ptr<App> self = weak_from_this();
  autoUpdater_->Start(shellCtx, logger_, [self](const std::string& id) {
    if (auto a = self.lock()) a->onSubscriptionsAutoUpdated(id);
  });
}

bool App::beforeClose() {
  // Once quit() has set the flag, the close proceeds. Otherwise the window is only hidden and the
  // program keeps running.
  if (isQuitting()) return false;
  if (auto ctx = shellCtx()) ctx->Hide();
  return true;
}

void App::quit() {
  {
    std::lock_guard lock(mu_);
    // Set before Shell::Quit, so the beforeClose call it makes lets the close through.
    quitting_ = true;
  }
  vpn_->CancelDiagnose();
  if (auto st = vpn_->Stop(); !st) logger_.Warn("vpn", "stop_failed", st.error().message());
  if (auto ctx = shellCtx()) ctx->Quit();
}

void App::shutdown() {
  {
    std::lock_guard lock(mu_);
    // Only the first call does the work; later calls return at once.
    if (shutDown_) return;
    shutDown_ = true;
  }
  // All cancellation happens before the joins below. bootProbe sleeps up to a day and
  // unauthorizedLoop blocks in Wait, so joining first would hang.
  netCtx_.Cancel();
  unauthorized_.Close();
  {
    std::lock_guard lock(mu_);
    tasksCtx_.Cancel();
  }
  probe_->Stop();
  autoUpdater_->Stop();
  vpn_->CancelDiagnose();
  // Stopping the tunnel restores the system proxy.
  if (auto st = vpn_->Stop(); !st) logger_.Warn("vpn", "stop_failed", st.error().message());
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
  // Setting and then clearing always-on-top raises the window above others without leaving it
  // pinned there.
  ctx->SetAlwaysOnTop(true);
  ctx->SetAlwaysOnTop(false);
}

void App::onSubscriptionsAutoUpdated(const std::string& providerID) {
  emit("subscriptions-updated", ordered_json::array({providerID}));
}

void App::bootProbe(Context ctx) {
  probe_->Probe(logger_);
  // The first check runs right after the probe, then one more each interval until SleepFor returns
  // false.
  checkAppUpdate();
  while (SleepFor(ctx, kUpdateCheckInterval)) checkAppUpdate();
}

void App::checkAppUpdate() {
  auto [info, err] = probe_->CheckUpdate(logger_);
  if (!err) logger_.Warn("update", "check_failed", err.error().message());
  // update-info is emitted even when the check failed, carrying whatever info it returned.
  emit("update-info", ordered_json::array({ordered_json(info)}));
}

// Only signals; the session is cleared on the unauthorizedLoop task.
void App::handleUnauthorized() { unauthorized_.Notify(); }

void App::unauthorizedLoop() {
  while (unauthorized_.Wait()) clearSession(true);
}

void App::clearSession(bool expired) {
  std::shared_ptr<Shell> shell;
  {
    std::lock_guard lock(mu_);
    // A guest session is never ended by the backend's refusal.
    if (expired && !auth_->IsAuthenticated()) return;
    if (expired) logger_.Warn("auth", "session_expired");
    if (auto st = vpn_->Stop(); !st) logger_.Warn("vpn", "stop_failed", st.error().message());
    auth_->Logout();
    cache_->Clear();
    if (auto st = settings_->ClearUserScoped(); !st) {
      logger_.Warn("settings", "persist_failed", st.error().message());
    }
    shell = ctx_;
  }
  // Emitted after mu_ is released: emit() takes it to read the shell.
  if (expired && shell) shell->Emit("session-expired", ordered_json::array());
}

}  // namespace orvo::app
