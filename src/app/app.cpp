#include "app/app.h"

#include "core/app_version.h"
#include "core/build_settings.h"

namespace orvo::app {

ordered_json ToJSON(const AppInfo& i) {
  return ordered_json{{"version", i.Version}, {"site", i.Site}, {"xrayVersion", i.XrayVersion}};
}

void signalSlot::Notify() {
  std::lock_guard lock(mu_);
  if (closed_ || pending_) return;
  pending_ = true;
  cv_.notify_one();
}

bool signalSlot::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return pending_ || closed_; });
  if (closed_) return false;
  pending_ = false;
  return true;
}

void signalSlot::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

std::shared_ptr<App> App::New() {
  std::shared_ptr<App> a(new App());
  a->newAppCore();
  a->wireAuth();
  a->wireAPI();
  a->wireUI();
  return a;
}

App::~App() {
  // An App that never ran a shell still owns its background tasks.
  unauthorized_.Close();
  netCtx_.Cancel();
  tasksCtx_.Cancel();
  for (auto& t : tasks_) {
    if (t.joinable()) t.join();
  }
}

void App::newAppCore() {
  netCtx_ = Context::Background().WithCancel();
  logger_ = applog::AppLogger::New();
  locale_ = i18n::LocaleService::NewLocaleService();
  settings_ = settings::Service::NewService();
  if (std::string stored = settings_->Get().Locale; stored == "ru" || stored == "en") {
    locale_->SetInitial(stored);
  }
  // The authentication service is created here, before the rule files.
  routing_ = vpn::NewRoutingService();
  // Next, in this order: the tunnel service (ports 10808 and 10809), the
  // response cache (loaded for the signed-in user's e-mail), the imported
  // keys store.
}

void App::wireAuth() {
  // The guard over the authentication service, and the probe service as
  // the authentication service's base URL resolver.
}

void App::wireAPI() {
  // One backend client (its Deps carry handleUnauthorized and netCtx_)
  // shared by the provider catalogue, the provider API client, the
  // subscriptions service; plus the imported keys service.
}

void App::wireUI() {
  // The subscription auto-updater; the tray controller with showWindow and
  // quit; the tunnel's state-change callback feeding the tray.
}

AppInfo App::GetAppInfo() const { return AppInfo{AppVersion(), GetBuildSettings().siteURL, kXrayVersion}; }

Status App::requireSession() const {
  // Until the authentication service is wired there is no session at all.
  return Fail(locale_->T("common.auth_required"));
}

Status App::guarded(const std::function<Status()>& op) {
  if (auto s = requireSession(); !s) return s;
  return op();
}

}  // namespace orvo::app
