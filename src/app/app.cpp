/*
 * Builds the App and all its services in four wiring steps, each relying on fields set by the
 * steps before it. It also defines the one-slot signal that feeds the unauthorized-session loop.
 * Services that need the locale or the auth token get them through lambdas, so each value is read
 * fresh on every use. The backend client reaches back to App only through a weak pointer. The
 * destructor stops background work by closing the signal and cancelling both contexts, then joins
 * the tasks.
 */
#include "app/app.h"

#include "api/deps.h"
#include "core/app_version.h"
#include "core/build_settings.h"
#include "storage/storage.h"

namespace orvo::app {

ordered_json ToJSON(const AppInfo& i) {
  return ordered_json{{"version", i.Version}, {"site", i.Site}, {"xrayVersion", i.XrayVersion}};
}

void signalSlot::Notify() {
  std::lock_guard lock(mu_);
  // While one signal is pending, further calls merge into it: two Notify calls before a Wait give
  // one wake-up. After Close, nothing is queued.
  if (closed_ || pending_) return;
  pending_ = true;
  cv_.notify_one();
}

bool signalSlot::Wait() {
  std::unique_lock lock(mu_);
  // Close takes precedence: Wait returns false even if a signal was also pending.
  cv_.wait(lock, [&] { return pending_ || closed_; });
  if (closed_) return false;
  pending_ = false;
  return true;
}

void signalSlot::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  // notify_all, so every waiter sees the close, not just one.
  cv_.notify_all();
}

std::shared_ptr<App> App::New() {
  // Plain new is needed because the constructor is private and make_shared cannot reach it.
  std::shared_ptr<App> a(new App());
  // The order matters: wireAuth needs auth_ and locale_, wireAPI needs probe_ and cache_, and
  // wireUI needs the subscription services.
  a->newAppCore();
  a->wireAuth();
  a->wireAPI();
  a->wireUI();
  return a;
}

App::~App() {
  // An App that never ran a shell still owns its background tasks.
  unauthorized_.Close();
  // Contexts are cancelled before the joins so that tasks watching them can return. Without that,
  // join could block forever.
  netCtx_.Cancel();
  tasksCtx_.Cancel();
  for (auto& t : tasks_) {
    if (t.joinable()) t.join();
  }
}

void App::newAppCore() {
  netCtx_ = Context::Background().WithCancel();
  logger_ = applog::AppLogger::New();
  storage::SetLogger(logger_);
  locale_ = i18n::LocaleService::NewLocaleService();
  settings_ = settings::Service::NewService();
  // Only a stored "ru" or "en" replaces the locale service's own initial choice.
  if (std::string stored = settings_->Get().Locale; stored == "ru" || stored == "en") {
    locale_->SetInitial(stored);
  }
  // The probe becomes its base URL resolver in wireAuth.
  auth_ = std::make_shared<auth::AuthService>([locale = locale_] { return locale->Get(); }, nullptr, logger_);
  auth_->SetBaseContext(netCtx_);
  routing_ = vpn::NewRoutingService();
  vpn_ = std::make_shared<vpn::VPNService>(10808, 10809, logger_);
  cache_ = std::make_shared<cache::CacheService>(storage::DataPath("cache.enc"), logger_);
  // At construction, the cache is loaded only for a user who is already signed in, keyed by their
  // e-mail.
  if (auth_->IsAuthenticated()) cache_->LoadFor(auth_->Email());
  imported_ = imported::NewStore(logger_);
}

void App::wireAuth() {
  guard_ =
      std::make_shared<auth::Guard>(auth_, [locale = locale_](std::string_view k) { return locale->T(k); });
  // The probe asks for the token on every request; a weak reference keeps
  // the service and its resolver from owning each other.
  std::weak_ptr<auth::AuthService> weakAuth = auth_;
  probe_ = std::make_shared<api::ProbeService>(
      auth_->GetHwid(),
      [weakAuth] {
        auto a = weakAuth.lock();
        return a ? a->Token() : std::string();
      },
      [locale = locale_] { return locale->Get(); });
  auth_->SetBaseURLResolver(probe_);
}

void App::wireAPI() {
  // The 401 callback holds only a weak reference, so the client does not keep App alive. Once App
  // is gone, the callback does nothing.
  std::weak_ptr<App> self = weak_from_this();
  api::Deps deps{auth_,
                 [locale = locale_] { return locale->Get(); },
                 probe_,
                 [self] {
                   if (auto a = self.lock()) a->handleUnauthorized();
                 },
                 netCtx_,
                 nullptr};
  auto client = std::make_shared<api::Client>(deps.NewClient());
  api::BaseURLFunc base = [deps] { return deps.ResolveBaseURL(); };
  providers_ = std::make_shared<api::ProvidersService>(client, base, cache_);
  providersAPI_ = std::make_shared<api::ProvidersClient>(client, base);
  // No clock is passed, so the service uses the default clock.
  subscriptions_ = std::make_shared<api::SubscriptionsService>(providersAPI_, auth_, locale_, cache_);
  // Body downloads end when netCtx_ is cancelled in the destructor.
  subscriptions_->SetBaseContext(netCtx_);
  importedSubs_ = std::make_shared<api::ImportedService>(imported_, auth_, locale_);
  importedSubs_->SetBaseContext(netCtx_);
}

void App::wireUI() {
  autoUpdater_ = std::make_unique<updater::Service>(
      cache_, [a = auth_] { return a->IsAuthenticated(); }, subscriptions_, imported_, importedSubs_);
  // The tray controller with showWindow and quit, fed by the tunnel's
  // state-change callback, joins here.
}

AppInfo App::GetAppInfo() const { return AppInfo{AppVersion(), GetBuildSettings().siteURL, kXrayVersion}; }

// guard_ is set in wireAuth, so this must not run before New has completed.
Status App::requireSession() const { return guard_->RequireSession(); }

Status App::guarded(const std::function<Status()>& op) {
  if (auto s = requireSession(); !s) return s;
  return op();
}

}  // namespace orvo::app
