// App: the one application object. It owns every service (created once at
// start, kept until the process ends), is bound to the page through the
// bridge, and gets the shell's start-up, before-close and shutdown
// callbacks.
//
// Adding a service: declare its field below in the documented order, create
// it in the wiring step that owns it (newAppCore, wireAuth, wireAPI or
// wireUI in app.cpp), stop it in shutdown() (lifecycle.cpp) if it runs
// anything, and register its bound operations in a bind<Theme>() function
// listed in Bind() (bindings.cpp).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/imported_service.h"
#include "api/probe.h"
#include "api/providers.h"
#include "api/subscriptions_service.h"
#include "app/bridge.h"
#include "app/shell.h"
#include "applog/app_logger.h"
#include "auth/auth_service.h"
#include "auth/guard.h"
#include "cache/cache_service.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "deeplink/deeplink.h"
#include "i18n/locale_service.h"
#include "imported/store.h"
#include "settings/settings.h"
#include "updater/service.h"
#include "vpn/routing.h"
#include "vpn/vpn.h"

namespace orvo::app {

// `AppInfo` for the page's About line.
struct AppInfo {
  std::string Version;
  std::string Site;
  std::string XrayVersion;
};
ordered_json ToJSON(const AppInfo& i);

inline constexpr const char* kXrayVersion = "26.7.28";
inline constexpr const char* kSingleInstanceID = "orvo-client";

// A one-slot signal: Notify never waits and keeps at most one pending.
class signalSlot {
 public:
  void Notify();
  // Waits for a signal (true) or Close (false).
  bool Wait();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool closed_ = false;
};

class App : public std::enable_shared_from_this<App> {
 public:
  // A fully wired App: newAppCore, wireAuth, wireAPI, wireUI in that order.
  static std::shared_ptr<App> New();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Registers every bound operation under its page-facing name.
  void Bind(Bridge& b);
  // Window options and the three callbacks for the shell.
  ShellOptions windowOptions();

  // Shell callbacks.
  void startup(std::shared_ptr<Shell> ctx);
  bool beforeClose();  // true prevents the close
  void shutdown();

  // Tray actions.
  void showWindow();
  void quit();

  void onSubscriptionsAutoUpdated(const std::string& providerID);

  // Deep links and the second launch.
  std::vector<deeplink::Link> ConsumePendingDeepLinks();
  void handleLaunchArgs(const std::vector<std::string>& args);
  void handleDeepLink(const std::string& kind, const std::string& value);
  void emitDeepLink(const deeplink::Link& l);
  void onSecondInstanceLaunch(const std::vector<std::string>& args, const std::string& cwd);
  void onUrlOpen(const std::string& url);

  AppInfo GetAppInfo() const;

  // Runs op only with a session (signed in or guest); otherwise returns the
  // guard's refusal without running it.
  Status guarded(const std::function<Status()>& op);
  template <typename T>
  Result<T> guardedValue(const std::function<Result<T>()>& op) {
    if (auto s = requireSession(); !s) return std::unexpected(s.error());
    return op();
  }

  // Account operations (bound in bindAuth). The e-mail ones answer with an
  // APIResult whose message is already localised.
  contracts::APIResult RequestEmailCode(const std::string& email);
  contracts::APIResult VerifyEmailCode(const std::string& email, const std::string& code);
  void Logout();

  // The backend client's 401 callback: drops one signal, never waits.
  void handleUnauthorized();

  const applog::AppLogger& logger() const { return logger_; }
  i18n::LocaleService& locale() const { return *locale_; }
  settings::Service& settings() const { return *settings_; }
  vpn::RoutingService& routing() const { return *routing_; }
  // Base context of every backend request; cancelled at shutdown.
  const Context& netCtx() const { return netCtx_; }
  bool isQuitting();

  // Sends an event to the page; skipped while the shell has not started.
  void emit(std::string_view name, ordered_json payload);

 private:
  App() = default;

  void newAppCore();
  void wireAuth();
  void wireAPI();
  void wireUI();

  void bindDeepLinks(Bridge& b);
  void bindInfo(Bridge& b);
  void bindAuth(Bridge& b);

  std::shared_ptr<Shell> shellCtx();
  Status requireSession() const;
  void bootProbe(Context ctx);
  void checkAppUpdate();
  void unauthorizedLoop();
  void clearSession(bool expired);

  // Fields, in the order services are built. Services later work adds keep
  // their place in this list.
  std::shared_ptr<Shell> ctx_;  // guarded by mu_
  applog::AppLogger logger_;
  std::shared_ptr<vpn::VPNService> vpn_;                // tunnel service
  std::shared_ptr<auth::AuthService> auth_;             // session owner
  std::shared_ptr<auth::Guard> guard_;                  // session checks for bound operations
  std::shared_ptr<api::ProvidersService> providers_;    // provider catalogue
  std::shared_ptr<api::ProvidersClient> providersAPI_;  // provider API calls
  std::shared_ptr<api::SubscriptionsService> subscriptions_;
  std::shared_ptr<api::ImportedService> importedSubs_;
  std::shared_ptr<i18n::LocaleService> locale_;
  std::shared_ptr<settings::Service> settings_;
  std::shared_ptr<vpn::RoutingService> routing_;
  std::shared_ptr<api::ProbeService> probe_;  // endpoint discovery and update check
  std::shared_ptr<cache::CacheService> cache_;
  std::shared_ptr<imported::Store> imported_;
  std::unique_ptr<updater::Service> autoUpdater_;
  // tray_          tray::Controller
  std::mutex mu_;  // quitting_, ctx_ (and the loaded profiles, later)
  bool quitting_ = false;
  bool shutDown_ = false;
  deeplink::Queue deepLinks_;
  // One pending signal at most; closing it is `done` (ends the loop).
  signalSlot unauthorized_;
  Context netCtx_ = Context::Background();

  // Background tasks started by startup, ended and joined by shutdown.
  Context tasksCtx_ = Context::Background().WithCancel();
  std::vector<std::thread> tasks_;
};

}  // namespace orvo::app
