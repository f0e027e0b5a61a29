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

#include "app/bridge.h"
#include "app/shell.h"
#include "applog/app_logger.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "deeplink/deeplink.h"
#include "i18n/locale_service.h"
#include "settings/settings.h"
#include "vpn/routing.h"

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
  // vpn_           VPNService          tunnel service
  // auth_          AuthService         session owner
  // guard_         Guard               session checks for bound operations
  // providers_     ProvidersService    provider catalogue
  // providersAPI_  ProvidersClient     provider API calls
  // subscriptions_ SubscriptionsService
  // importedSubs_  ImportedService
  std::shared_ptr<i18n::LocaleService> locale_;
  std::shared_ptr<settings::Service> settings_;
  std::shared_ptr<vpn::RoutingService> routing_;
  // probe_         ProbeService        endpoint discovery and update check
  // cache_         CacheService
  // imported_      imported::Store
  // autoUpdater_   updater::Service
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
