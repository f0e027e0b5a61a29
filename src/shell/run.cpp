#include "shell/run.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/bridge.h"
#include "core/build_settings.h"
#include "platform/single_instance.h"
#include "shell/gtk_shell.h"
#include "shell/headless_shell.h"
#include "shell/options.h"
#include "shell/window_ops.h"
#include "storage/storage.h"

namespace orvo::shell {

namespace {

std::string workingDir() {
  char buf[4096];
  return getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string();
}

sigset_t quitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// SIGINT and SIGTERM run the tray's quit path on a thread of their own. Run
// blocks them before any other thread starts, so only sigwait sees them.
class signalQuitter {
 public:
  explicit signalQuitter(std::function<void()> quit) : set_(quitSignals()) {
    thread_ = std::thread([this, quit = std::move(quit)] {
      for (;;) {
        int sig = 0;
        if (sigwait(&set_, &sig) != 0) continue;
        if (stop_) return;
        quit();
      }
    });
  }
  ~signalQuitter() {
    stop_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }

 private:
  sigset_t set_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

Status Run(const AssetSet& files, const std::vector<std::string>& args) {
  // Every thread started from here on inherits the blocked quit signals.
  sigset_t quit = quitSignals();
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  auto opts = ParseLaunchOptions(args);
  if (!opts) return std::unexpected(opts.error());
  if (auto s = LoadBuildSettingsFromEnvironment(); !s) return std::unexpected(s.error());

  // The data directory names the instance: isolated test instances (their
  // own XDG_CONFIG_HOME) never meet.
  platform::InstanceLock::Options lockOpts{app::kSingleInstanceID, storage::DataDir(), {}};
  auto acquired = platform::InstanceLock::Acquire(lockOpts, {opts->rest, workingDir()});
  if (!acquired) return std::unexpected(acquired.error());
  if (acquired->handedOver) return Ok();
  std::unique_ptr<platform::InstanceLock> lock = std::move(acquired->lock);

  auto application = app::App::New();
  application->handleLaunchArgs(opts->rest);
  app::Bridge bridge;
  application->Bind(bridge);
  app::ShellOptions windowOptions = application->windowOptions();
  lock->Listen([secondInstance = windowOptions.secondInstance](platform::SecondLaunch l) {
    secondInstance(std::move(l.args), std::move(l.cwd));
  });
  signalQuitter quitter([application] { application->quit(); });

  Status result;
  if (opts->headless) {
    auto shell = std::make_shared<HeadlessShell>(windowOptions, bridge, files);
    BindWindowOperations(bridge, shell);
    result = shell->Run(opts->listen, [](const std::string& url) {
      // The one line automation waits for; the token is in it by design.
      std::fputs(fmt::format("orvo: ui at {}\n", url).c_str(), stdout);
      std::fflush(stdout);
    });
  } else {
    result = RunWindow(windowOptions, bridge, files);
  }
  // No hand-over may arrive while the rest is torn down.
  lock.reset();
  return result;
}

}  // namespace orvo::shell
